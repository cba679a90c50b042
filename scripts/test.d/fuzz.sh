#!/usr/bin/env bash
# Every libFuzzer target for its default time (scripts/fuzz.sh holds the targets and their settings).
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/fuzz.sh --build
for target in $(scripts/fuzz.sh --list); do
    scripts/fuzz.sh "$target"
done
