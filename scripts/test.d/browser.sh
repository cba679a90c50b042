#!/usr/bin/env bash
# Browser tests of the display: playwright-core from the committed lock file drives Debian's chromium against
# the release build; screenshots are kept in tests/e2e/artifacts. Then a short run of the display benchmark.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v npm >/dev/null; then
    # Debian's nodejs comes without npm; a node from elsewhere brings its own.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
cmake --build --preset release -j "$(nproc)" --target ravelink-patch ravelink-reg ravelink-monitor display_probe bench_display >/dev/null

(cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
(cd tests/e2e && timeout 420 node --test --test-concurrency=1)

echo "== display benchmark (short run)"
build/release/bin/bench_display --clicks 300 --starts 3
