#!/usr/bin/env bash
# Smoke runs of the lookup benchmark and of the program lookups under a live capture on the release build
# (figures only; nothing is asserted about them).
set -euo pipefail
cd "$(dirname "$0")/../.."

echo "== lookup benchmark (smoke run)"
build/release/bin/bench_config_lookups --benchmark_min_time=0.01 | tail -5

echo "== program lookups under a live capture (smoke run; skipped without root or CAP_NET_RAW)"
build/release/bin/monitor_owners_live_bench 1000 1
