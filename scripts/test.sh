#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: release build, then address+undefined sanitizers,
# then the thread sanitizer on the threaded suites, then the steps of scripts/test.d (browser tests, every
# fuzz target briefly, the install step, the layer check, the docs' links, the Debian package, benchmark
# smoke runs).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
# run_preset PRESET TARGET [CTEST ARGS]: TARGET "all" builds everything.
run_preset() {
    local preset=$1 target=$2; shift 2
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs" --target "$target"
    ctest --preset "$preset" -j "$jobs" "$@"
}

run_preset release all
run_preset asan all
# The suites with threads of their own also run under ThreadSanitizer; only what they need is built.
run_preset tsan threaded_tests -L threaded

for extra in scripts/test.d/*.sh; do
    [ -e "$extra" ] || continue
    echo "== $extra"
    bash "$extra"
done
echo "All tests passed."
