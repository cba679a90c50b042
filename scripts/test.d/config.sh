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
mkdir -p "$work/services" "$work/ini"
printf 'ftp 21/tcp fileserver\n' >"$work/services/1"
printf '  http  80/TCP www # web\r\n# c\n\nalpha 80/udp\nbeta 80/udp' >"$work/services/2"
printf 'echo\t7/tcp\n +80/icmp x\n' >"$work/services/3"
printf 's=k\0[s]\nk=1\n' >"$work/ini/1"
printf 'MAIN PROGRAM=idleseconds\0; c\r\n[MAIN PROGRAM]\r\n idleseconds = "10" \r\n[x]\nk' >"$work/ini/2"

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
