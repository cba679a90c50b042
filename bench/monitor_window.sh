#!/usr/bin/env bash
# The packet monitor's window against its command line, in the same run: replaying 1 million packets
# (10 000 flows) with the window open in a browser, beside ravelink-monitor --print-table on the same file;
# then the page's frame times while a capture of 1 million packets over 100 000 flows runs with its 100 000
# rows in the table (the page scrolled now and then).
#   bench/monitor_window.sh [PACKETS] [RUNS]      (after cmake --build --preset release)
# Uses Debian's chromium and playwright-core from tests/e2e (tests/e2e/setup.sh installs it when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-1000000}
runs=${2:-3}
source bench/timing.sh
bench_setup ravelink-monitor make_flow_capture
[ -d tests/e2e/node_modules/playwright-core ] || tests/e2e/setup.sh

# A copy of the monitor with its own settings file: rows stay for an hour, so the table keeps them all.
cp "$bin/ravelink-monitor" "$work/ravelink-monitor"
printf '[MAIN PROGRAM]\r\nidleseconds=3600\r\n' >"$work/ravelink-monitor.ini"
"$bin/make_flow_capture" "$work/flows10k.pcap" "$packets" 10000
"$bin/make_flow_capture" "$work/flows100k.pcap" "$packets" 100000
node bench/monitor_window.mjs "$work/ravelink-monitor" "$work/flows10k.pcap" "$work/flows100k.pcap" "$packets" "$runs"
