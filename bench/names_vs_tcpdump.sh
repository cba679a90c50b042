#!/usr/bin/env bash
# Names per second: the watcher's per-datagram work over a generated DNS capture, beside tcpdump -n -r on
# the same file, each the best wall time of three runs with its output going to /dev/null.
#   bench/names_vs_tcpdump.sh [PACKETS]      (after cmake --build --preset release)
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-300000}
bin=build/release/bin
command -v tcpdump >/dev/null || { echo "tcpdump is not installed (scripts/deps.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" # tcpdump may read as its own user
"$bin/make_dns_capture" "$work/dns.pcap" "$packets"

best_ns() {
    local best=0 start end
    for _ in 1 2 3; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        if [ "$best" -eq 0 ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
    done
    echo "$best"
}

tcpdump_ns=$(best_ns tcpdump -n -r "$work/dns.pcap")
quiet_ns=$(best_ns "$bin/replay_names" "$work/dns.pcap")
shown_ns=$(best_ns "$bin/replay_names" --show-names "$work/dns.pcap")
printed=$(tcpdump -n -r "$work/dns.pcap" 2>/dev/null | wc -l)

awk -v n="$packets" -v lines="$printed" -v t="$tcpdump_ns" -v q="$quiet_ns" -v s="$shown_ns" 'BEGIN {
    rt = n / (t / 1e9); rq = n / (q / 1e9); rs = n / (s / 1e9);
    printf "%-44s %12s %8s\n", "same capture: " n " DNS packets", "names/s", "x tcpdump";
    printf "%-44s %12.0f %8.2f\n", "reference: tcpdump -n -r (" lines " lines)", rt, 1;
    printf "%-44s %12.0f %8.2f\n", "watcher: decode and publish", rq, rq / rt;
    printf "%-44s %12.0f %8.2f\n", "watcher: decode, publish, --show-names", rs, rs / rt;
    printf "goal: >= 5 x tcpdump -> %s\n", (rq / rt >= 5 ? "met" : "NOT met");
}'
