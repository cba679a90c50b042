# Waits until a process captures, instead of sleeping and hoping. Source it.
#   packet_wait_capturing PID [THREAD]
# PID holds a packet socket that is hooked to traffic (R is 1 in /proc/PID/net/packet, which lists the
# packet sockets of PID's network namespace; matched to PID's own by the socket inodes of /proc/PID/fd) and,
# when THREAD is given, runs a thread of that name: the thread that receives, started once its socket is
# set up (a capture library may make and close sockets while it sets one up). Gives up after 30 s, or as
# soon as PID has ended, with status 1 and a line saying why.

_packet_running_inodes() {
    awk 'NR > 1 && $6 == 1 { print $9 }' "/proc/$1/net/packet" 2>/dev/null | sort
}

_packet_socket_inodes() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        readlink "$fd" 2>/dev/null || true
    done | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p' | sort
}

_packet_has_thread() {
    cat /proc/"$1"/task/*/comm 2>/dev/null | grep -qxF "$2"
}

packet_wait_capturing() {
    local pid=$1 thread=${2:-} _
    for _ in $(seq 300); do
        if ! kill -0 "$pid" 2>/dev/null || grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null; then
            echo "packet_wait_capturing: process $pid ended before it captured" >&2
            return 1
        fi
        if [ -z "$thread" ] || _packet_has_thread "$pid" "$thread"; then
            if [ -n "$(comm -12 <(_packet_running_inodes "$pid") <(_packet_socket_inodes "$pid"))" ]; then
                return 0
            fi
        fi
        sleep 0.1
    done
    echo "packet_wait_capturing: process $pid holds no capturing packet socket${thread:+ and no thread \"$thread\"} after 30 s" >&2
    return 1
}
