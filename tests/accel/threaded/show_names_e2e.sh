#!/usr/bin/env bash
# The program in a network namespace of its own: DNS queries sent to its address from the other
# end of a veth pair must come out on standard output, one name per line, and SIGTERM must end it.
# Then the same with the program run as an unprivileged user holding only the capability to open packet
# sockets (a file capability, as the README tells a user to grant), and once without it.
#   show_names_e2e.sh PROGRAM [ARGS...]      exit 77: skipped
set -euo pipefail
program=$(readlink -f "$1")
shift

source "$(dirname "$0")/../../support/netns_pair.sh"
netns_require

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rle

# A DNS query for the given labels, sent from the peer to 198.18.0.1:53.
query() {
    local msg='\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00' label
    for label in "$@"; do msg+=$(printf '\\x%02x' "${#label}")$label; done
    msg+='\x00\x00\x01\x00\x01'
    ip netns exec "$peer_ns" bash -c "printf '$msg' > /dev/udp/198.18.0.1/53"
}

# The same, sent over IPv6 to the program's interface.
query6() {
    local msg='\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00' label
    for label in "$@"; do msg+=$(printf '\\x%02x' "${#label}")$label; done
    msg+='\x00\x00\x1c\x00\x01'
    ip netns exec "$peer_ns" bash -c "printf '$msg' > /dev/udp/fd00:198:18::1/53"
}

# Starts the program ($@ is the command) and waits until it shows a probe name.
start() {
    : >"$work/out"
    ip netns exec "$local_ns" "$@" >"$work/out" 2>"$work/err" &
    pid=$!
    # The socket opens some time after the start: probe until the probe name comes out.
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
        query probe ready
        sleep 0.1
        grep -qx 'probe.ready' "$work/out" && return 0
        kill -0 "$pid" 2>/dev/null || break
    done
    echo "FAIL: the program shows no names"; cat "$work/err"; return 1
}

stop() {
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; cat "$work/err"; return 1; }
}

# Each name must come out; a name is looked for until a deadline, not after a fixed pause.
check_names() {
    query www example com
    query ab cde
    query $'ctl\x1b[2J'
    local want deadline=$((SECONDS + 30))
    for want in 'www.example.com' 'ab.cde' 'ctl\027[2J'; do
        until grep -qxF "$want" "$work/out"; do
            [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: '$want' not shown"; cat "$work/out"; return 1; }
            sleep 0.05
        done
    done
}

start "$program" "$@"
check_names
stop
echo "ok: names shown as root, SIGTERM ends the program"

# A query sent over IPv6 to the interface's IPv6 address is shown as the IPv4 ones are.
ip -n "$local_ns" addr add fd00:198:18::1/64 dev veth0 nodad
ip -n "$peer_ns" addr add fd00:198:18::2/64 dev veth1 nodad
start "$program" "$@"
deadline=$((SECONDS + 30))
until grep -qxF 'six.example.net' "$work/out"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: the IPv6 query's name not shown"; cat "$work/out"; exit 1; }
    query6 six example net
    sleep 0.2
done
echo "ok: a query over IPv6 shown"

# A 200 MB download over IPv6 on the same interface (merged by the kernel into packets far over the
# receive buffer), with queries over both versions during it: names asked after it still come out.
ip netns exec "$local_ns" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("fd00:198:18::1", 5003)); s.listen(1)
open(sys.argv[1], "w").close()
c, _ = s.accept(); n = 0
while True:
    b = c.recv(1 << 20)
    if not b: break
    n += len(b)
print(n)' "$work/listening" >"$work/received" &
receiver=$!
until [ -e "$work/listening" ]; do sleep 0.05; done
ip netns exec "$peer_ns" python3 -c '
import socket
s = socket.create_connection(("fd00:198:18::1", 5003))
chunk = b"d" * (1 << 20)
for _ in range(200): s.sendall(chunk)
s.close()' &
sender=$!
during=0
while kill -0 "$sender" 2>/dev/null; do
    during=$((during + 1))
    query during$during v4
    query6 during$during v6
    sleep 0.1
done
wait "$sender"
wait "$receiver"
[ "$(cat "$work/received")" -eq $((200 << 20)) ] || { echo "FAIL: the download did not arrive whole"; exit 1; }
kill -0 "$pid" || { echo "FAIL: the program ended during the download"; cat "$work/err"; exit 1; }
query after download four
query6 after download six
deadline=$((SECONDS + 30))
for want in after.download.four after.download.six; do
    until grep -qxF "$want" "$work/out"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: '$want' not shown after the download"; cat "$work/out"; exit 1; }
        sleep 0.05
    done
done
shown=$(grep -c '^during' "$work/out" || true)
stop
echo "ok: names shown after a 200 MB IPv6 download ($shown of $((2 * during)) asked during it shown)"

# Unprivileged, with the capability granted to a copy of the program.
if can_run_unprivileged; then
    chmod 755 "$work"
    cp "$program" "$work/prog"
    if setcap cap_net_raw+ep "$work/prog" 2>/dev/null; then
        mkdir -p "$work/data" && chown nobody "$work/data"
        start "${as_nobody[@]}" env RAVELINK_DATA_DIR="$work/data" "$work/prog" "$@"
        check_names
        stop
        echo "ok: names shown by an unprivileged user with cap_net_raw"
    else
        echo "note: this file system keeps no file capabilities; unprivileged run skipped"
    fi

    # Without the capability: no names, and standard error says once why, with the command that grants it.
    cp "$program" "$work/bare"
    : >"$work/out"
    ip netns exec "$local_ns" "${as_nobody[@]}" env RAVELINK_DATA_DIR="$work/data" "$work/bare" "$@" \
        >"$work/out" 2>"$work/err" &
    pid=$!
    deadline=$((SECONDS + 30))
    until grep -q 'setcap' "$work/err"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: no word on the missing capability"; cat "$work/err"; exit 1; }
        sleep 0.05
    done
    query www example com
    sleep 0.5
    stop
    [ "$(grep -c "sudo setcap cap_net_raw+ep $work/bare\$" "$work/err")" -eq 1 ] ||
        { echo "FAIL: the missing capability is not told once"; cat "$work/err"; exit 1; }
    [ ! -s "$work/out" ] || { echo "FAIL: names shown without the capability"; cat "$work/out"; exit 1; }
    echo "ok: without cap_net_raw the program says once how to grant it"
fi
