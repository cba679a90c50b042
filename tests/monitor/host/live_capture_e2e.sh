#!/usr/bin/env bash
# ravelink-monitor capturing live on one end of a veth pair in network namespaces of its own: the UDP flow
# the test sends from the other end must show in the printed table, whose counter counts every packet the
# packet log holds. Then the same as an unprivileged user holding only the capability cap_net_raw, granted
# to a copy of the program as the README tells a user.
#   live_capture_e2e.sh PROGRAM      exit 77: skipped
set -euo pipefail
program=$(readlink -f "$1")

source "$(dirname "$0")/../../support/netns_pair.sh"
source "$(dirname "$0")/../../support/packet_socket_wait.sh"
netns_require
command -v python3 >/dev/null || { echo "SKIP: python3 sends the test traffic"; exit 77; }

work=$(mktemp -d)
sender=""
stopped=""
cleanup() {
    [ -n "$sender" ] && kill "$sender" 2>/dev/null || true
    [ -n "$stopped" ] && kill -KILL "$stopped" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rlm

chmod 755 "$work"
mkdir -m 777 "$work/logs"
cp "$program" "$work/ravelink-monitor"
chmod 755 "$work/ravelink-monitor"

# run CMD...: captures on veth0 for 2.5 seconds with a packet log and checks the table.
run() {
    local log="$work/logs/packets.log"
    rm -f "$log"
    ip netns exec "$local_ns" "$@" --adapter veth0 --duration 2.5 --print-table --log "$log" --log-type 6 \
        >"$work/out" 2>"$work/err" || { echo "FAIL: exit status $?"; cat "$work/err"; return 1; }
    local row
    row=$(grep -P '^198\.18\.0\.2\t40000\t198\.18\.0\.1\t9\tUDP\t' "$work/out" || true)
    [ -n "$row" ] || { echo "FAIL: the UDP flow is not in the table"; cat "$work/out" "$work/err"; return 1; }
    local bytes
    bytes=$(echo "$row" | cut -f6)
    [ "$bytes" -ge 128 ] && [ $((bytes % 128)) -eq 0 ] || { echo "FAIL: bytes $bytes"; return 1; }
    head -n 1 "$work/out" | grep -q '^Source	Src port	Destination' || { echo "FAIL: no header"; return 1; }
    tail -n 1 "$work/out" | grep -q '^All packets: [1-9][0-9]*     Total bytes: [1-9]' || {
        echo "FAIL: no counter line"; cat "$work/out"; return 1; }
    # The capture thread's last buffer is counted as it is logged.
    local counted logged
    counted=$(tail -n 1 "$work/out" | sed -E 's/^All packets: ([0-9]+) .*/\1/')
    logged=$(grep -c '^Proto: ' "$log" || true)
    [ "$counted" = "$logged" ] || { echo "FAIL: the table counts $counted packets, the log holds $logged"; return 1; }
    # A capture that kept up says nothing of losses (the kernel dropped none of a packet every 50 ms).
    if grep -q 'the capture lost' "$work/err"; then echo "FAIL: a loss reported"; cat "$work/err"; return 1; fi
    echo "ok: $counted packets counted, as many logged, no loss reported"
}

netns_pair_trickle
run "$work/ravelink-monitor"
echo "ok: live capture as root shows the flow"

# A monitor that cannot read (stopped) while 50 000 datagrams come: the kernel's buffer fills and drops the
# rest; once it runs again the monitor ends as usual and says how many the capture lost.
ip netns exec "$local_ns" "$work/ravelink-monitor" --adapter veth0 --duration 2 --print-table \
    >"$work/out" 2>"$work/err" &
stopped=$!
packet_wait_capturing "$stopped" capture || { echo "FAIL: the monitor does not capture"; cat "$work/err"; exit 1; }
kill -STOP "$stopped"
ip netns exec "$peer_ns" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for _ in range(50000):
    s.sendto(b"y" * 100, ("198.18.0.1", 9))
'
kill -CONT "$stopped"
wait "$stopped" || { echo "FAIL: exit status $? after losing packets"; cat "$work/err"; exit 1; }
stopped=""
grep -qE "^ravelink-monitor: warning: veth0: the capture lost [1-9][0-9]* packets: the kernel's buffer was full$" \
    "$work/err" || { echo "FAIL: the loss is not reported"; cat "$work/err"; exit 1; }
tail -n 1 "$work/out" | grep -q '^All packets: [1-9]' || { echo "FAIL: no counter line"; cat "$work/out"; exit 1; }
echo "ok: a capture that could not keep up says so: $(grep -o 'lost [0-9]* packets' "$work/err")"

if can_run_unprivileged; then
    if setcap cap_net_raw+ep "$work/ravelink-monitor" 2>/dev/null; then
        mkdir -p "$work/data" && chown nobody "$work/data"
        run "${as_nobody[@]}" env RAVELINK_DATA_DIR="$work/data" "$work/ravelink-monitor"
        echo "ok: live capture by an unprivileged user with only cap_net_raw"
        # Without the capability the open is refused, with an explanation.
        setcap -r "$work/ravelink-monitor"
        if ip netns exec "$local_ns" "${as_nobody[@]}" env RAVELINK_DATA_DIR="$work/data" "$work/ravelink-monitor" \
            --adapter veth0 --duration 1 --print-table >"$work/out" 2>"$work/err"; then
            echo "FAIL: captured without the right to"; exit 1
        fi
        grep -q 'no right to capture' "$work/err" || { echo "FAIL: no explanation"; cat "$work/err"; exit 1; }
        echo "ok: without cap_net_raw the capture is refused with an explanation"
    else
        echo "note: this file system keeps no file capabilities; unprivileged run skipped"
    fi
fi
