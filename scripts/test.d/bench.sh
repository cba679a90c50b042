#!/usr/bin/env bash
# Brief libFuzzer runs of the services file reader and the INI reader, and a smoke run of the lookup
# benchmark (figures only; nothing is asserted about them).
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${RAVELINK_FUZZ_SECONDS:-25}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_services_line fuzz_ini_reader

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The committed seeds are copied: the fuzzer adds what it finds to its corpus folder.
cp -r tests/fuzz/corpus/fuzz_services_line "$work/services"
cp -r tests/fuzz/corpus/fuzz_ini_reader "$work/ini"
for target in fuzz_services_line:services fuzz_ini_reader:ini; do
    name=${target%%:*}
    corpus=$work/${target##*:}
    echo "== fuzzing $name for ${seconds}s"
    if ! build/fuzz/bin/"$name" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        echo "$name found a fault"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$work/$name.log"
done

echo "== lookup benchmark (smoke run)"
build/release/bin/bench_config_lookups --benchmark_min_time=0.01 | tail -5
