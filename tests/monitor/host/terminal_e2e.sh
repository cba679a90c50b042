#!/usr/bin/env bash
# The monitor in a terminal, as a person runs it: --top in tmux on a live capture in namespaces of the
# test's own (rows in rate order with their 2, 10 and 40 s rates, the graph's line, the totals, each key:
# the programs' view and one program's flows, the pairs, a resize to 60x20 and back, q with status 0 and the
# settings written), then --print-every 1 on the same traffic (a block each second, the totals growing).
#   terminal_e2e.sh MONITOR      exit 77: skipped
set -euo pipefail
monitor=$(readlink -f "$1")

source "$(dirname "$0")/../../support/netns_pair.sh"
source "$(dirname "$0")/../../support/udp_wait.sh"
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

# Two UDP flows from the peer: one of about 1 MB/s, one of about 10 kB/s, taken by a sink on the local end
# that answers the light one (a conversation both ways).
ip netns exec "$local_ns" python3 -c '
import socket, select
s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for i, x in enumerate(s): x.bind(("198.18.0.1", 5001 + i))
while True:
    for x in select.select(s, [], [])[0]:
        data, peer = x.recvfrom(65536)
        if x is s[1]: x.sendto(b"r" * 50, peer)' &
pids+=($!)
# Bound before the first datagram: a flow is looked up once, at its first packet.
udp_wait_bound 5001 "$local_ns"
udp_wait_bound 5002 "$local_ns"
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

# A terminal without UTF-8: the graph in plain characters.
tmux new-session -d -s "$session" -x 100 -y 30 \
    "LC_ALL=C ip netns exec $local_ns $work/ravelink-monitor --adapter veth0 --top --programs; echo \"EXIT=\$?\" > $work/status; sleep 60"
wait_screen '^ravelink-monitor  veth0  filter: none  Capturing  sort: 2 s rate'
# Both flows with their rates: the heavy one first.
wait_screen '198\.18\.0\.2:[0-9]+ +198\.18\.0\.1:5002 +UDP'
screen | sed -n 3p | grep -qE '^Source +Destination +Proto +Program +Bytes +2 s +10 s +40 s$' ||
    fail "no rates columns"
first=$(screen | sed -n 4p)
[[ "$first" == *"198.18.0.1:5001"* ]] || fail "the busiest flow is not first: $first"
screen | grep -qE '^All packets: [0-9]+     Total bytes: [0-9]+     Rate: ' || fail "no totals line"
# The graph's line under the header: the latest second, the peak, then a mark a second in plain characters.
wait_screen '^Total [0-9.]+ [kMG]?B/s +peak [0-9.]+ [kMG]?B/s +[ .,:=+*#-]*[#]'
screen | sed -n 2p | grep -q '^Total ' || fail "the graph is not under the header"
LC_ALL=C screen | sed -n 2p | grep -q '[^ -~]' && fail "a character a plain terminal lacks in the graph"
# The 2 s rate of the heavy flow once a slot has ended: about 1 MB/s.
wait_screen '198\.18\.0\.1:5001 +UDP .* [0-9.]+[kM] +[0-9.]+[kM]? +[0-9.]+[kM]?$'
echo "ok: live rows in rate order with their three rates, the graph and the totals"

# The programs: the sink's line, its flows on Enter, back with Esc and P.
tmux send-keys -t "$session" P
wait_screen '^> python3 \([0-9]+\) +[0-9]+ '
wait_screen 'Program +Flows +Sent +Recv +2 s'
tmux send-keys -t "$session" Enter
wait_screen 'flows of python3 \([0-9]+\)'
wait_screen '198\.18\.0\.1:5001 +UDP +python3'
tmux send-keys -t "$session" Escape
wait_screen 'Capturing  sort: 2 s rate  programs'
tmux send-keys -t "$session" P
wait_screen 'Source +Destination +Proto +Program'
echo "ok: P shows a line per program, Enter its flows, Esc and P go back"

# The pairs: the light conversation's two rows are one line.
wait_screen '198\.18\.0\.1:5002 +198\.18\.0\.2:[0-9]+ +UDP'
[ "$(screen | grep -c ':5002 ')" -eq 2 ] || fail "the flows do not show both directions of 5002"
tmux send-keys -t "$session" a
wait_screen 'Host A +Host B +Proto +Bytes +Snd/s +Rcv/s +2 s'
[ "$(screen | grep -c ':5002 ')" -eq 1 ] || fail "the pairs do not join both directions of 5002"
screen | grep -qE '^198\.18\.0\.1:5002 +198\.18\.0\.2:[0-9]+ +UDP' || fail "the pair is not this machine's end first"
tmux send-keys -t "$session" a
wait_screen 'Source +Destination +Proto +Program'
echo "ok: a joins both directions of a conversation and goes back"

tmux send-keys -t "$session" s
wait_screen 'sort: bytes'
tmux send-keys -t "$session" p
wait_screen 'PAUSED'
tmux send-keys -t "$session" p t
wait_screen 'dropping TCP'
screen | grep -q PAUSED && fail "p did not resume"
tmux send-keys -t "$session" '?'
wait_screen '^s  sort by rate'
screen | grep -q '^P  one line per program' || fail "? does not show P"
screen | grep -q '^a  both directions' || fail "? does not show a"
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
wait_screen 'Source +Destination +Proto +Program +Bytes +2 s +10 s +40 s'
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
