#!/usr/bin/env bash
# Packets per second read from a capture file through the packet driver (every record walked), beside
# tcpdump -r FILE -w /dev/null (the bare read) on the same file; each the best wall time of three runs.
#   bench/packet_replay_vs_tcpdump.sh [PACKETS]      (after cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-1000000}
scripts/deps.sh tcpdump
source bench/timing.sh
bench_setup make_dns_capture packet_replay
"$bin/make_dns_capture" "$work/capture.pcap" "$packets"

tcpdump_ns=$(best_ns null tcpdump -r "$work/capture.pcap" -w /dev/null)
driver_ns=$(best_ns null "$bin/packet_replay" "$work/capture.pcap")
seen=$("$bin/packet_replay" "$work/capture.pcap")

awk -v n="$packets" -v t="$tcpdump_ns" -v d="$driver_ns" -v seen="$seen" 'BEGIN {
    rt = n / (t / 1e9); rd = n / (d / 1e9);
    printf "%-46s %12s %10s\n", "same capture: " n " packets", "packets/s", "x tcpdump";
    printf "%-46s %12.0f %10.2f\n", "reference: tcpdump -r FILE -w /dev/null", rt, 1;
    printf "%-46s %12.0f %10.2f\n", "packet driver: receive and walk", rd, rd / rt;
    printf "driver saw: %s\n", seen;
}'
