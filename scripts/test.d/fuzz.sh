#!/usr/bin/env bash
# Packet monitor engine: a brief libFuzzer run of the capture record walker and the traffic table with the
# packet log on.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${RAVELINK_FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target fuzz_capture_buffer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The committed seeds are copied: the fuzzer adds what it finds to its corpus folder.
cp -r tests/fuzz/corpus/fuzz_capture_buffer "$work/corpus"
echo "== fuzzing fuzz_capture_buffer for ${seconds}s"
if ! build/fuzz/bin/fuzz_capture_buffer -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work/corpus" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz_capture_buffer found a fault"
    exit 1
fi
grep -E '^stat::number_of_executed_units' "$work/log"
