#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: release build, then address+undefined sanitizers,
# then the thread sanitizer on the threaded suites, then the steps of scripts/test.d (browser tests, every
# fuzz target briefly, the install step, the layer check, the docs' links, the Debian package, benchmark
# smoke runs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
run_preset() {
    local preset=$1; shift
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" "$@"
}

run_preset release
run_preset asan
# The suites with threads of their own also run under ThreadSanitizer.
run_preset tsan -L threaded

for extra in scripts/test.d/*.sh; do
    [ -e "$extra" ] || continue
    echo "== $extra"
    bash "$extra"
done
echo "All tests passed."
