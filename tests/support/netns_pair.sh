# Shell helpers for the end-to-end scripts that need two hosts: two network namespaces joined by a veth pair,
# 198.18.0.1/24 on veth0 in $local_ns and 198.18.0.2/24 on veth1 in $peer_ns (a benchmarking range, so no
# real host is ever addressed). Source this file; it defines functions and the
# as_nobody command prefix only.

# Exits the script with 77 (skipped) unless it may make namespaces.
netns_require() {
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root for network namespaces"; exit 77; }
    ip netns list >/dev/null 2>&1 || { echo "SKIP: ip netns is not available"; exit 77; }
}

# netns_pair_up PREFIX: makes the pair, named PREFIX<pid>a and PREFIX<pid>b so parallel runs do not meet.
# The caller's EXIT trap calls netns_pair_down.
netns_pair_up() {
    local_ns=$1$$a peer_ns=$1$$b
    # Names with this shell's id that exist already were left by a killed run with the same id.
    ip netns del "$local_ns" 2>/dev/null || true
    ip netns del "$peer_ns" 2>/dev/null || true
    ip netns add "$local_ns"
    ip netns add "$peer_ns"
    ip link add veth0 netns "$local_ns" type veth peer name veth1 netns "$peer_ns"
    ip -n "$local_ns" addr add 198.18.0.1/24 dev veth0
    ip -n "$peer_ns" addr add 198.18.0.2/24 dev veth1
    local ns
    for ns in "$local_ns" "$peer_ns"; do ip -n "$ns" link set lo up; done
    ip -n "$local_ns" link set veth0 up
    ip -n "$peer_ns" link set veth1 up
}

netns_pair_down() {
    [ -z "${local_ns:-}" ] || ip netns del "$local_ns" 2>/dev/null || true
    [ -z "${peer_ns:-}" ] || ip netns del "$peer_ns" 2>/dev/null || true
}

# netns_pair_trickle: UDP datagrams of 100 bytes (IP total length 128) from 198.18.0.2:40000 in $peer_ns to
# 198.18.0.1:9, every 50 ms until killed, so that a capture sees them whenever it starts; its pid in $sender,
# which the caller's EXIT trap kills.
netns_pair_trickle() {
    ip netns exec "$peer_ns" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("198.18.0.2", 40000))
while True:
    s.sendto(b"x" * 100, ("198.18.0.1", 9))
    time.sleep(0.05)
' &
    sender=$!
}

# True when the machine can run a program as an unprivileged user holding a file capability.
can_run_unprivileged() { command -v setcap >/dev/null && command -v setpriv >/dev/null; }

# "${as_nobody[@]}" CMD...: runs CMD as nobody with no groups and no inheritable capabilities, so only a file
# capability of CMD's program can grant it a right. An array, not a function, so that ip netns exec runs it.
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
