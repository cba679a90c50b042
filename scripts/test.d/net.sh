#!/usr/bin/env bash
# Network part: a short fuzz run of the DNS query name decoder (about 20 s).
set -euo pipefail
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_query_name

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# Seeds: a plain name, one with a compression pointer, a label past the end, a whole DNS query datagram.
printf '\x02ab\x03cde\x00' >"$corpus/name"
printf '\x03abc\xc0\x0c\x00' >"$corpus/pointer"
printf '\x3fab' >"$corpus/short"
printf '\x45\x00\x00\x2d\x00\x00\x00\x00\x40\x11\x00\x00\xc6\x12\x00\x02\xc6\x12\x00\x01\x9c\x40\x00\x35\x00\x19\x00\x00\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x02ab\x03cde\x00' \
    >"$corpus/datagram"
build/fuzz/bin/fuzz_query_name -max_total_time=20 -max_len=1600 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
