#!/usr/bin/env bash
# Network part: a short fuzz run of the DNS query name decoder (about 20 s).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_query_name

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# Seeds (a plain name, a compression pointer, a label past the end, a whole DNS query datagram) are copied:
# the fuzzer adds what it finds to its corpus folder.
cp tests/fuzz/corpus/fuzz_query_name/* "$corpus/"
build/fuzz/bin/fuzz_query_name -max_total_time=20 -max_len=1600 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12
