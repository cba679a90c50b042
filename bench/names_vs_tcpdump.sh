#!/usr/bin/env bash
# Names per second: the watcher's per-datagram work over a generated DNS capture, beside tcpdump -n -r on
# the same file, each the best wall time of three runs with its output going to /dev/null; the names
# printed with --show-names go to a file and to a pipe.
#   bench/names_vs_tcpdump.sh [PACKETS]      (after cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-300000}
scripts/deps.sh tcpdump
source bench/timing.sh
bench_setup make_dns_capture replay_names
"$bin/make_dns_capture" "$work/dns.pcap" "$packets"

tcpdump_ns=$(best_ns null tcpdump -n -r "$work/dns.pcap")
quiet_ns=$(best_ns null "$bin/replay_names" "$work/dns.pcap")
file_ns=$(best_ns "$work/names.txt" "$bin/replay_names" --show-names "$work/dns.pcap")
pipe_ns=$(best_ns pipe "$bin/replay_names" --show-names "$work/dns.pcap")
printed=$(tcpdump -n -r "$work/dns.pcap" 2>/dev/null | wc -l)
shown=$(wc -l <"$work/names.txt")

awk -v n="$packets" -v lines="$printed" -v shown="$shown" -v t="$tcpdump_ns" -v q="$quiet_ns" \
    -v f="$file_ns" -v p="$pipe_ns" 'BEGIN {
    rt = n / (t / 1e9); rq = n / (q / 1e9); rf = n / (f / 1e9); rp = n / (p / 1e9);
    printf "%-50s %12s %8s\n", "same capture: " n " DNS packets", "names/s", "x tcpdump";
    printf "%-50s %12.0f %8.2f\n", "reference: tcpdump -n -r (" lines " lines)", rt, 1;
    printf "%-50s %12.0f %8.2f\n", "watcher: decode and publish", rq, rq / rt;
    printf "%-50s %12.0f %8.2f\n", "watcher: --show-names to a file (" shown " lines)", rf, rf / rt;
    printf "%-50s %12.0f %8.2f\n", "watcher: --show-names to a pipe", rp, rp / rt;
    printf "goal: printing to a file or a pipe >= 10 x tcpdump -> %s\n", (rf / rt >= 10 && rp / rt >= 10 ? "met" : "NOT met");
}'
