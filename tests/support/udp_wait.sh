# Waits on a UDP socket by what ss shows of it, instead of sleeping and hoping. Source it; ss is iproute2's.
#   udp_wait_bound PORT [NAMESPACE]     a socket is bound to PORT
#   udp_wait_drained PORT [NAMESPACE]   that socket has read every datagram queued for it
# Each gives up after 10 s with status 1.

_udp_sockets() {
    if [ -n "${2:-}" ]; then
        ip netns exec "$2" ss -Hunl "sport = :$1"
    else
        ss -Hunl "sport = :$1"
    fi
}

udp_wait_bound() {
    local _
    for _ in $(seq 100); do
        [ -n "$(_udp_sockets "$@")" ] && return 0
        sleep 0.1
    done
    echo "udp_wait_bound: nothing bound to UDP port $1 after 10 s" >&2
    return 1
}

udp_wait_drained() {
    local _
    for _ in $(seq 100); do
        [ "$(_udp_sockets "$@" | awk '{ print $2 }')" = 0 ] && return 0
        sleep 0.1
    done
    echo "udp_wait_drained: UDP port $1 still has datagrams queued after 10 s" >&2
    return 1
}
