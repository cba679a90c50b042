#!/usr/bin/env bash
# ravelink-monitor capturing live on one end of a veth pair in network namespaces of its own and exporting
# its flows to nfcapd in the other namespace: the UDP flow the test sends from there arrives at the
# collector with the bytes the printed table shows and the packets sent.
#   flow_export_live_e2e.sh PROGRAM      exit 77: skipped
set -euo pipefail
program=$(readlink -f "$1")

source "$(dirname "$0")/../../support/netns_pair.sh"
source "$(dirname "$0")/../../support/udp_wait.sh"
netns_require
for tool in nfcapd nfdump python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
collector=""
cleanup() {
    [ -n "$collector" ] && kill "$collector" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rlx
cp "$program" "$work/ravelink-monitor"
mkdir "$work/flows"

ip netns exec "$peer_ns" nfcapd -w "$work/flows" -b 198.18.0.2 -p 4739 >"$work/nfcapd.log" 2>&1 &
collector=$!
udp_wait_bound 4739 "$peer_ns"

# The monitor captures for 4 s; 20 datagrams of 100 bytes (IP total length 128) from 198.18.0.2:40000 to
# 198.18.0.1:9 go out from the peer a second in, 50 ms apart.
ip netns exec "$local_ns" "$work/ravelink-monitor" --adapter veth0 --duration 4 --print-table \
    --export 198.18.0.2:4739 >"$work/table" 2>"$work/err" &
monitor=$!
sleep 1
ip netns exec "$peer_ns" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("198.18.0.2", 40000))
for _ in range(20):
    s.sendto(b"x" * 100, ("198.18.0.1", 9))
    time.sleep(0.05)
'
wait "$monitor" || { echo "FAIL: monitor exit status $?"; cat "$work/err"; exit 1; }
row=$(grep -P '^198\.18\.0\.2\t40000\t198\.18\.0\.1\t9\tUDP\t' "$work/table" || true)
[ -n "$row" ] || { echo "FAIL: the UDP flow is not in the table"; cat "$work/table" "$work/err"; exit 1; }
bytes=$(echo "$row" | cut -f6)
[ "$bytes" -eq 2560 ] || { echo "FAIL: the table shows $bytes bytes, 2560 were sent"; exit 1; }
tail -n 1 "$work/table" | grep -qE '^Exported [1-9][0-9]* flow records in [1-9][0-9]* IPFIX messages to 198\.18\.0\.2:4739$' || {
    echo "FAIL: no export line"; tail -n 2 "$work/table"; exit 1; }

udp_wait_drained 4739 "$peer_ns" # nfcapd has read the last datagrams
kill -TERM "$collector"
wait "$collector" || true
collector=""
got=$(nfdump -R "$work/flows" -q -N -A srcip,dstip,srcport,dstport,proto \
    'src ip 198.18.0.2 and src port 40000 and dst ip 198.18.0.1 and dst port 9 and proto udp' \
    -o 'fmt:%pkt %byt' | awk '{ p += $1; b += $2 } END { print p + 0, b + 0 }')
[ "$got" = "20 2560" ] || { echo "FAIL: the collector has (packets bytes) $got for the flow, 20 2560 were sent"; 
    nfdump -R "$work/flows" -q -N; exit 1; }
echo "ok: a live capture in one namespace exported the flow (20 packets, 2560 bytes) to nfcapd in the other"
