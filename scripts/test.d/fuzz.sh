#!/usr/bin/env bash
# Every libFuzzer target for its default time (scripts/fuzz.sh holds the targets and their settings), as many
# at once as there are cores; each target's output is printed whole once all have ended.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/fuzz.sh --build
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
scripts/fuzz.sh --list |
    xargs -P "$(nproc)" -I{} bash -c 'scripts/fuzz.sh --built "$1" >"$2/$1.out" 2>&1' _ {} "$out" || status=$?
cat "$out"/*.out
exit "$status"
