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
# Seeds: flags byte, then one record of a UDP packet behind Ethernet; a record claiming more than it holds.
printf '\x80\0\0\0\0\0\0\0\0\x3e\0\0\0\x3e\0\0\0\x14\0\0\0\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\x08\x00\x45\x00\x00\x30\0\0\0\0\x40\x11\0\0\x0a\0\0\x01\x0a\0\0\x02\x03\xe8\x00\x35\0\x1c\0\0abcdefghijklmnopqrst\0\0' \
    >"$work/udp"
printf '\x01\0\0\0\0\0\0\0\0\xff\xff\0\0\x3e\0\0\0\x14\0\0\0\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\xaa\x08\x00\x45\x00\x05\xdc' \
    >"$work/cut"
echo "== fuzzing fuzz_capture_buffer for ${seconds}s"
if ! build/fuzz/bin/fuzz_capture_buffer -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz_capture_buffer found a fault"
    exit 1
fi
grep -E '^stat::number_of_executed_units' "$work/log"
