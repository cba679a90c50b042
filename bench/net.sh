#!/usr/bin/env bash
# The network part's benchmarks, each beside its reference measured in the same run:
# the name decoder beside a plain copy, the worker's loop beside a bare recvfrom loop (root: it makes
# network namespaces), and names per second beside tcpdump on the same capture.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target query_name_bench watcher_loop_bench make_dns_capture replay_names >/dev/null
echo "== DecodeQueryName"
build/release/bin/query_name_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo "== worker loop on a real socket; a download watched by the worker"
build/release/bin/watcher_loop_bench
echo "== names per second against tcpdump"
bench/names_vs_tcpdump.sh
