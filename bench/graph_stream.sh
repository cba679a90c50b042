#!/usr/bin/env bash
# What the monitor window's live graph costs the display's event stream during a live capture, beside the
# same stream without it. A veth pair in namespaces of the script's own carries UDP datagrams of 1000 bytes,
# 100 a second, from the peer; `ravelink-monitor --no-browser` captures on the local end, and curl reads
# /events for SECONDS in the same namespace, as a browser's page would. Printed for each program: the stream's
# bytes a second and states a second; the graph control's entry in a state (bytes); the "graph" events a
# second and their bytes a second; the graph's whole cost a second (its entries in the states and its events)
# beside the reference, the same stream with the graph's part taken out.
#   bench/graph_stream.sh [SECONDS] [PROGRAM...]   (root; default build/release/bin/ravelink-monitor)
# Each program runs twice: with the totals' two curves, and with the first row selected (four curves). Several
# programs (a build of another commit, say) run one after the other on the same traffic.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(build/release/bin/ravelink-monitor)
for p in "${programs[@]}"; do [ -x "$p" ] || { echo "$p is missing: cmake --build --preset release first"; exit 1; }; done
source tests/support/netns_pair.sh
netns_require

work=$(mktemp -d)
sender="" monitor=""
cleanup() {
    [ -z "$monitor" ] || { kill -TERM "$monitor" && wait "$monitor"; } 2>/dev/null || true
    [ -z "$sender" ] || { kill "$sender" && wait "$sender"; } 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rlg

ip netns exec "$peer_ns" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
while True:
    for _ in range(5):
        s.sendto(bytes(1000), ("198.18.0.1", 9))
    time.sleep(0.05)
' &
sender=$!

# measure PROGRAM OUT [selected]: the program captures on veth0 and curl keeps what /events sends for SECONDS;
# with "selected", the table's first row (the datagrams' flow) is selected first.
measure() {
    local dir="$work/run$RANDOM"
    mkdir -p "$dir"
    cp "$1" "$dir/ravelink-monitor" # its settings file beside it is this run's own
    ip netns exec "$local_ns" "$dir/ravelink-monitor" --no-browser --data-dir "$dir/data" --adapter veth0 \
        >"$dir/out" 2>"$dir/err" &
    monitor=$!
    local address=""
    for _ in $(seq 100); do
        address=$(grep -m1 '^http://' "$dir/out" || true)
        [ -z "$address" ] || break
        sleep 0.1
    done
    [ -n "$address" ] || { echo "no address from $1:"; cat "$dir/err"; exit 1; }
    local hostport=${address#http://}
    hostport=${hostport%%/*}
    local cookie="Cookie: ravelink_display_${hostport##*:}=${address##*token=}"
    sleep 2 # the capture under way and the table filling, as a person would find it
    if [ "$3" = selected ]; then
        # The first row selected, as a click does: the graph gets its curve beside the totals.
        local list
        list=$({ ip netns exec "$local_ns" curl -sN --max-time 1 -H "$cookie" "http://$hostport/events" || true; } | python3 -c '
import json, sys
state = json.loads(sys.stdin.read().split("data: ", 1)[1].split("\n", 1)[0])
print(next(c["hwnd"] for w in state["windows"] for c in w["children"] if c["kind"] == "listview"))')
        ip netns exec "$local_ns" curl -sf -H "$cookie" -H "Origin: http://$hostport" -H "Content-Type: application/json" \
            -d '{"mode":"only","index":0}' "http://$hostport/api/listview/$list/select" >/dev/null
        sleep 2
    fi
    ip netns exec "$local_ns" curl -sN --max-time "$seconds" -H "$cookie" "http://$hostport/events" >"$2" || true
    kill -TERM "$monitor" && wait "$monitor" || true
    monitor=""
}

printf '%-9s %10s %9s %8s %10s %10s %10s   %s\n' curves "stream B/s" "states/s" "entry B" "events/s" \
    "events B/s" "graph B/s" "reference: the stream without the graph, B/s"
for p in "${programs[@]}"; do
  echo "$p"
  for selection in totals selected; do
    measure "$p" "$work/events" "$selection"
    python3 - "$work/events" "$seconds" "$selection" <<'PY'
import json, sys
path, seconds, label = sys.argv[1], float(sys.argv[2]), sys.argv[3]
blocks = open(path, encoding="utf-8", errors="replace").read().split("\n\n")
blocks = blocks[1:-1]  # the state every new stream gets first, and an event cut by the end
total = states = entries = entry_bytes = events = event_bytes = 0
for block in blocks:
    size = len(block.encode()) + 2
    total += size
    name = data = ""
    for line in block.split("\n"):
        if line.startswith("event: "): name = line[7:]
        elif line.startswith("data: "): data = line[6:]
    if name == "graph":
        events += 1
        event_bytes += size
    elif name == "state":
        states += 1
        for w in json.loads(data).get("windows", []):
            for c in w.get("children", []):
                if c.get("kind") == "graph" and "graph" in c:
                    entries += 1
                    # as sent: "graph":{...} and its comma
                    entry_bytes += len('"graph":,') + len(json.dumps(c["graph"], separators=(",", ":")).encode())
per_entry = entry_bytes / entries if entries else 0
graph = (entry_bytes + event_bytes) / seconds
print(f"{label:<9} {total / seconds:10.0f} {states / seconds:9.1f} {per_entry:8.0f} {events / seconds:10.1f} "
      f"{event_bytes / seconds:10.0f} {graph:10.0f}   {total / seconds - graph:.0f}")
PY
  done
done
