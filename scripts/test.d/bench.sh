#!/usr/bin/env bash
# A smoke run of the lookup benchmark on the release build (figures only; nothing is asserted about them).
set -euo pipefail
cd "$(dirname "$0")/../.."

echo "== lookup benchmark (smoke run)"
build/release/bin/bench_config_lookups --benchmark_min_time=0.01 | tail -5
