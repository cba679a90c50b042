#!/usr/bin/env bash
# IPv6 end to end in network namespaces of the test's own: the peer end of a veth pair runs a small DNS
# responder (www.test.example -> CNAME edge.test.example -> AAAA of the peer) and a TCP server. A client
# on the local end asks the responder over IPv6, then connects to the address it got and reads. The
# watcher (ravelink-patch --show-names) must print the name. Two ravelink-monitors capture with IPv6, host
# names and programs on, in a mount namespace whose hosts file names the peer and whose resolv.conf names
# the responder, which never answers a reverse lookup: so each monitor ends while lookups still wait, and
# must end cleanly. The one with names from DNS answers must print the client's row with the answer's
# name; the one with host names alone, the hosts file's name (the reverse lookup's). Both show the
# client's program name and process id.
#   names_programs_e2e.sh MONITOR PATCH      exit 77: skipped
set -euo pipefail
monitor=$(readlink -f "$1")
patch=$(readlink -f "$2")

source "$(dirname "$0")/../../support/netns_pair.sh"
source "$(dirname "$0")/../../support/packet_socket_wait.sh"
netns_require
command -v python3 >/dev/null || { echo "SKIP: python3 runs the test's responder and client"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do { kill -KILL "$p" && wait "$p"; } 2>/dev/null || true; done
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rln
ip -n "$local_ns" addr add fd00:198:18::1/64 dev veth0 nodad
ip -n "$peer_ns" addr add fd00:198:18::2/64 dev veth1 nodad

# The peer: DNS on [fd00:198:18::2]:53, and 64 KB to whoever connects to port 8080. Reverse lookups
# (PTR questions) are written down and never answered.
ip netns exec "$peer_ns" python3 -c '
import socket, struct, sys, threading
def serve_tcp():
    t = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    t.bind(("fd00:198:18::2", 8080)); t.listen(8)
    while True:
        c, _ = t.accept(); c.sendall(b"d" * 65536); c.close()
threading.Thread(target=serve_tcp, daemon=True).start()
u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
u.bind(("fd00:198:18::2", 53))
address = socket.inet_pton(socket.AF_INET6, "fd00:198:18::2")
while True:
    query, client = u.recvfrom(512)
    end = 12
    while query[end]: end += 1 + query[end]
    question = query[12:end + 5]
    if query[end + 1:end + 3] == b"\x00\x0c":
        with open(sys.argv[1], "a") as log: log.write(query[12:end].hex() + "\n")
        continue
    edge = b"\x04edge\xc0\x10"  # edge + the question name from its second label (test.example)
    answer = (b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 60, len(edge)) + edge +
              b"\xc0" + bytes([12 + len(question) + 12]) + struct.pack(">HHIH", 28, 1, 60, 16) + address)
    u.sendto(query[:2] + b"\x81\x80\x00\x01\x00\x02\x00\x00\x00\x00" + question + answer, client)
' "$work/reverse-questions" &
pids+=($!)

# The watcher, on the local end.
mkdir -p "$work/data"
ip netns exec "$local_ns" env RAVELINK_DATA_DIR="$work/data" "$patch" --display=none --show-names \
    >"$work/names" 2>"$work/names.err" &
watcher_pid=$!
pids+=($watcher_pid)

# The monitors, each a copy beside its own settings file: host names on, with and without names from DNS
# answers. Reverse lookups read this hosts file, then ask the responder (for up to 30 s, longer than the
# run), as the system's resolver is set up in their mount namespace.
chmod 755 "$work"
mkdir "$work/etc" "$work/answers" "$work/reverse"
printf '127.0.0.1 localhost\n::1 localhost\nfd00:198:18::2 peer.hosts.test.example\n' >"$work/etc/hosts"
printf 'nameserver fd00:198:18::2\noptions timeout:30 attempts:1\n' >"$work/etc/resolv.conf"
printf '[MAIN PROGRAM]\nnsresolve=1\ndnsnames=1\n' >"$work/answers/ravelink-monitor.ini"
printf '[MAIN PROGRAM]\nnsresolve=1\n' >"$work/reverse/ravelink-monitor.ini"
monitor_pids=()
for run in answers reverse; do
    cp "$monitor" "$work/$run/ravelink-monitor"
    # unshare and bash exec in place: the monitor keeps the process id that packet_wait_capturing watches.
    ip netns exec "$local_ns" unshare --mount bash -c \
        'mount --bind "$1/etc/hosts" /etc/hosts && mount --bind "$1/etc/resolv.conf" /etc/resolv.conf &&
         exec "$1/$2/ravelink-monitor" --adapter veth0 --ipv6 --programs --duration 8 --print-table' \
        - "$work" "$run" >"$work/$run/table" 2>"$work/$run/table.err" &
    monitor_pids+=($!)
    pids+=($!)
done
# Both capture before the client's first packet: each holds its packet socket, hooked to the traffic, and
# runs the thread that receives from it.
packet_wait_capturing "$watcher_pid" watcher ||
    { echo "FAIL: the watcher does not capture"; cat "$work/names.err"; exit 1; }
for i in 0 1; do
    packet_wait_capturing "${monitor_pids[$i]}" capture ||
        { echo "FAIL: a monitor does not capture"; cat "$work"/*/table.err; exit 1; }
done

# The client: asks for www.test.example over IPv6, connects to the answer's address, reads, and holds its
# connection open until its standard input ends (after the monitors have ended), so that the monitor's owner
# lookup finds its socket.
mkfifo "$work/client.in"
ip netns exec "$local_ns" python3 -c '
import os, socket, struct, sys, time
query = b"\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x04test\x07example\x00\x00\x1c\x00\x01"
u = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM); u.settimeout(5)
u.sendto(query, ("fd00:198:18::2", 53))
reply = u.recv(512)
address = socket.inet_ntop(socket.AF_INET6, reply[-16:])
c = socket.create_connection((address, 8080), timeout=5)
got = 0
while got < 65536:
    data = c.recv(65536)
    if not data: break
    got += len(data)
print(os.getpid(), address, got, flush=True)
sys.stdin.read()
' <"$work/client.in" >"$work/client" &
client_runner=$!
pids+=($client_runner)
exec 3>"$work/client.in" # the client's standard input, held open until the monitors have ended
deadline=$((SECONDS + 30))
until [ -n "$(cat "$work/client")" ]; do
    kill -0 "$client_runner" 2>/dev/null || { echo "FAIL: the client ended without a word"; exit 1; }
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: the client has not got its answer and data after 30 s"; exit 1; }
    sleep 0.1
done
read -r client_pid client_address client_bytes <"$work/client"
[ "$client_address" = "fd00:198:18::2" ] && [ "$client_bytes" -eq 65536 ] ||
    { echo "FAIL: the client did not get its answer and data: $(cat "$work/client")"; exit 1; }

for i in 0 1; do
    status=0
    wait "${monitor_pids[$i]}" || status=$?
    [ "$status" -eq 0 ] || { echo "FAIL: a monitor ended with $status"; cat "$work"/*/table.err; exit 1; }
done
exec 3>&- # the client may end now
wait "$client_runner" || { echo "FAIL: the client ended with $?"; exit 1; }

# The watcher printed the name the client asked for.
deadline=$((SECONDS + 10))
until grep -qxF 'www.test.example' "$work/names"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: the watcher did not print the name"; cat "$work/names"; exit 1; }
    sleep 0.1
done
echo "ok: the watcher printed the name asked for over IPv6"

# Each monitor ended while reverse lookups were still waiting for the responder.
[ -s "$work/reverse-questions" ] || { echo "FAIL: no reverse lookup reached the responder"; exit 1; }
echo "ok: both monitors ended cleanly with $(wc -l <"$work/reverse-questions") reverse lookups unanswered"

# The row to the server and the row back: the server's name as the run gives it, and the client's program.
check_rows() { # RUN NAME
    local table="$work/$1/table" name=${2//./\\.} row back program
    head -n 1 "$table" | grep -qP '\tBytes/s\tProgram$' || { echo "FAIL: $1: no Program column"; cat "$table"; exit 1; }
    row=$(grep -P "^fd00:198:18::1\t\d+\t$name\t8080\tTCP\t" "$table" || true)
    [ -n "$row" ] || { echo "FAIL: $1: no row to $2:8080"; cat "$table" "$work/$1/table.err"; exit 1; }
    program=$(echo "$row" | cut -f9)
    [ "$program" = "python3 ($client_pid)" ] || { echo "FAIL: $1: program '$program', not python3 ($client_pid)"; cat "$table"; exit 1; }
    back=$(grep -P "^$name\t8080\tfd00:198:18::1\t\d+\tTCP\t" "$table" || true)
    [ -n "$back" ] || { echo "FAIL: $1: no row back from the server named $2"; cat "$table"; exit 1; }
    [ "$(echo "$back" | cut -f9)" = "python3 ($client_pid)" ] || { echo "FAIL: $1: the row back has no program"; exit 1; }
    echo "ok: $1: the rows show $2 and the client's program: $program"
}
check_rows answers www.test.example
check_rows reverse peer.hosts.test.example
