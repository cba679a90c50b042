#!/usr/bin/env bash
# What the browser tests need beyond scripts/deps.d: npm when there is none (Debian's nodejs comes without
# it; a node from elsewhere brings its own), then playwright-core from the committed lock file. The tests
# drive Debian's chromium, so no browser is downloaded.
set -euo pipefail
cd "$(dirname "$0")"
command -v npm >/dev/null || ../../scripts/deps.sh npm
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
