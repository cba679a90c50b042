#!/usr/bin/env bash
# The monitor in a terminal, as a person runs it: --top in tmux on a live capture in namespaces of the
# test's own (rows in rate order, the totals, each key, a resize to 60x20 and back, q with status 0 and the
# settings written), then --print-every 1 on the same traffic (a block each second, the totals growing).
#   terminal_e2e.sh MONITOR      exit 77: skipped
set -euo pipefail
monitor=$(readlink -f "$1")

source "$(dirname "$0")/../../support/netns_pair.sh"
netns_require
command -v tmux >/dev/null || { echo "SKIP: tmux runs the terminal"; exit 77; }
command -v python3 >/dev/null || { echo "SKIP: python3 sends the test's traffic"; exit 77; }

work=$(mktemp -d)
session="rltop$$"
pids=()
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null || true
    local p
    for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null || true; done
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rtv
# The program runs from the test's folder, so its settings file is the test's own.
cp "$monitor" "$work/ravelink-monitor"
chmod 755 "$work"

# Two UDP flows from the peer: one of about 1 MB/s, one of about 10 kB/s, taken by a sink on the local end.
ip netns exec "$local_ns" python3 -c '
import socket, select
s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for i, x in enumerate(s): x.bind(("198.18.0.1", 5001 + i))
while True:
    for x in select.select(s, [], [])[0]: x.recv(65536)' &
pids+=($!)
ip netns exec "$peer_ns" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
heavy, light = b"h" * 1000, b"l" * 100
while True:
    for _ in range(10): s.sendto(heavy, ("198.18.0.1", 5001))
    s.sendto(light, ("198.18.0.1", 5002))
    time.sleep(0.01)' &
pids+=($!)

screen() { tmux capture-pane -p -t "$session"; }
# Waits until the screen shows a line matching the pattern.
wait_screen() {
    local deadline=$((SECONDS + 20))
    until screen | grep -qE -- "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: the screen never showed '$1'"; screen; exit 1; }
        sleep 0.1
    done
}
fail() { echo "FAIL: $1"; screen; exit 1; }

tmux new-session -d -s "$session" -x 100 -y 30 \
    "ip netns exec $local_ns $work/ravelink-monitor --adapter veth0 --top; echo \"EXIT=\$?\" > $work/status; sleep 60"
wait_screen '^ravelink-monitor  veth0  filter: none  Capturing'
# Both flows with their rates: the heavy one first.
wait_screen '198\.18\.0\.2:[0-9]+ +198\.18\.0\.1:5002 .*B/s'
first=$(screen | sed -n 3p)
[[ "$first" == *"198.18.0.1:5001"* ]] || fail "the busiest flow is not first: $first"
screen | grep -qE '^All packets: [0-9]+     Total bytes: [0-9]+     Rate: ' || fail "no totals line"
echo "ok: live rows in rate order with the totals"

tmux send-keys -t "$session" s
wait_screen 'sort: bytes'
tmux send-keys -t "$session" p
wait_screen 'PAUSED'
tmux send-keys -t "$session" p t
wait_screen 'dropping TCP'
screen | grep -q PAUSED && fail "p did not resume"
tmux send-keys -t "$session" '?'
wait_screen '^s  sort by rate'
tmux send-keys -t "$session" '?' /
wait_screen '^filter: _'
tmux send-keys -t "$session" 'port and' Enter
wait_screen '^filter refused: .*syntax error'
tmux send-keys -t "$session" /
for _ in $(seq 10); do tmux send-keys -t "$session" BSpace; done
tmux send-keys -t "$session" 'udp port 5001' Enter
wait_screen 'filter: udp port 5001  Capturing'
echo "ok: s, p, t, ?, / with a wrong filter and a good one"

tmux resize-window -t "$session" -x 60 -y 20
wait_screen '^ravelink-monitor  veth0  filter: udp port 5001'
[ "$(screen | wc -l)" -le 20 ] || fail "more lines than the terminal has"
screen | awk 'length($0) > 60 { bad = 1 } END { exit bad }' || fail "a line wider than the terminal"
tmux resize-window -t "$session" -x 100 -y 30
wait_screen 'Source +Destination +Proto +Bytes +Rate'
echo "ok: fits 60x20 and grows back"

tmux send-keys -t "$session" q
deadline=$((SECONDS + 20))
until [ -s "$work/status" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "q did not end the monitor"
    sleep 0.1
done
[ "$(cat "$work/status")" = "EXIT=0" ] || fail "q ended with $(cat "$work/status")"
screen | grep -q 'ravelink-monitor  veth0' && fail "the terminal still shows the table after q"
grep -qx 'filter=udp port 5001' "$work/ravelink-monitor.ini" || { cat "$work/ravelink-monitor.ini"; fail "the filter is not kept"; }
grep -qx 'filtertcp=1' "$work/ravelink-monitor.ini" || { cat "$work/ravelink-monitor.ini"; fail "Drop TCP is not kept"; }
echo "ok: q ends with status 0, leaves the terminal and keeps the settings"

# For scripts: a block a second, the busiest row first, the totals growing.
ip netns exec "$local_ns" "$work/ravelink-monitor" --adapter veth0 --print-every 1 --top-rows 1 --duration 3.5 \
    --filter 'udp' >"$work/blocks" 2>"$work/err" || { cat "$work/err"; fail "--print-every ended badly"; }
python3 - "$work/blocks" <<'PY'
import re, sys
blocks = [b for b in open(sys.argv[1]).read().split("\n\n") if b]
assert len(blocks) >= 3, f"{len(blocks)} blocks"
totals = []
for b in blocks:
    lines = b.split("\n")
    assert lines[0].startswith("Source\tSrc port\tDestination"), lines[0]
    assert len(lines) == 3, lines  # headings, one row, the counter
    assert lines[1].split("\t")[2:4] == ["198.18.0.1", "5001"], lines[1]
    totals.append(int(re.match(r"All packets: (\d+)", lines[2]).group(1)))
assert totals == sorted(totals) and totals[-1] > totals[0], totals
print(f"ok: {len(blocks)} blocks, the busiest row first, packets {totals}")
PY
