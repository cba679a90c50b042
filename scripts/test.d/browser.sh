#!/usr/bin/env bash
# Browser tests of the display: playwright-core from the committed lock file drives Debian's chromium against
# the release build; screenshots are kept in tests/e2e/artifacts. Then a short run of the display benchmark.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --build --preset release -j "$(nproc)" --target ravelink-patch ravelink-reg ravelink-monitor display_probe bench_display >/dev/null

tests/e2e/setup.sh
(cd tests/e2e && timeout 420 node --test --test-concurrency=1)

echo "== display benchmark (short run)"
build/release/bin/bench_display --clicks 300 --starts 3 --changes 100 --flood-mib 16
