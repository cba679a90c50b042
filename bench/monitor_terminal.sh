#!/usr/bin/env bash
# The packet monitor's terminal view and its kernel filter on a live capture, each beside its reference in the
# same run. A veth pair in namespaces of the script's own carries about 100 000 packets a second from the
# peer (tcpreplay looping a generated capture), and the monitor captures on the local end:
#   1. 10 000 flows: --top in a detached tmux session of 100x30, refreshed once a second, beside --print-table
#      on the same traffic;
#   2. 100 flows of which one is taken by --filter 'udp port 1025' (1 % of the packets), beside the same
#      capture unfiltered, and the floor under both: the same command with no traffic.
# Each run lasts SECONDS (--duration); the runs of a pair are interleaved so that the machine's load falls on
# both alike. Printed for each: the mean wall time of a run, the monitor's CPU over the whole run (user+sys of
# the process) and a second while it captures (median of RUNS, and their range), the packets a second that
# reached the local end, and the kernel's drops that the monitor reported (all runs). The goals are judged on
# the CPU a second: the whole run adds the start and the end.
#   bench/monitor_terminal.sh [SECONDS] [RUNS]      (root; after cmake --build --preset release)
# Installs tcpreplay and tmux when they are missing (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# Single runs differ by a fifth on a shared 2-core VM: the medians of 7 runs of 10 s hold to a few percent.
seconds=${1:-10}
runs=${2:-7}
[ "$seconds" -ge 3 ] || { echo "SECONDS: at least 3 (the CPU a second is taken from 1.5 s to SECONDS - 0.5)"; exit 2; }
rate=100000
source bench/timing.sh
source tests/support/netns_pair.sh
netns_require
bench_setup ravelink-monitor make_flow_capture
scripts/deps.sh tcpreplay tmux

session="rlbench$$"
sender=""
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null || true
    [ -z "$sender" ] || { kill -INT "$sender" && wait "$sender"; } 2>/dev/null || true
    netns_pair_down
    rm -rf "$work"
}
trap cleanup EXIT
netns_pair_up rlb

# Copies of the monitor, each with its own settings file: a filter given on the command line is kept there,
# and must not reach the unfiltered runs.
mkdir -p "$work/plain" "$work/filtered"
cp "$bin/ravelink-monitor" "$work/plain/ravelink-monitor"
cp "$bin/ravelink-monitor" "$work/filtered/ravelink-monitor"
# 10 packets of each of 10 000 flows, and 1000 of each of 100; looped, so every flow lives through a run.
"$bin/make_flow_capture" "$work/flows10000.pcap" 100000 10000
"$bin/make_flow_capture" "$work/flows100.pcap" 100000 100
# Flow 1 is UDP from port 1025 (make_flow_capture: port 1024 + flow, flow % 3 == 0 is TCP).
filter='udp port 1025'

# cpu_of OUT SECONDS CMD...: runs CMD and writes three figures to OUT: its CPU over the whole run (user+sys of
# the process, from wait4), its CPU a second while it captures, from 1.5 s after its start to 0.5 s before
# its --duration ends (the threads' run time in /proc/PID/task/*/schedstat, in ns: the ticks of
# /proc/PID/stat are too coarse for a figure of a few ms a second), and its wall time. Ends with CMD's status. A file, so that
# the command in tmux runs it too. With --own-session first, CMD runs in a session of its own, as a command
# in a tmux window does: the scheduler groups a session's processes (autogroups), and one that shares the
# sender's group is scheduled otherwise (its capture thread blocked some 15 % less often here).
cat >"$work/cpu_of.py" <<'PY'
import glob, os, sys, time
own_session = sys.argv[1] == "--own-session"
out, duration, command = sys.argv[1 + own_session], float(sys.argv[2 + own_session]), sys.argv[3 + own_session:]
def run_ns(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(path).read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total
start = time.monotonic()
pid = os.fork()
if pid == 0:
    if own_session:
        os.setsid()
    os.execvp(command[0], command)
time.sleep(1.5)
t0, c0 = time.monotonic(), run_ns(pid)
time.sleep(max(0.5, start + duration - 0.5 - time.monotonic()))
t1, c1 = time.monotonic(), run_ns(pid)
_, status, usage = os.wait4(pid, 0)
with open(out, "w") as f:
    f.write("%.4f %.5f %.3f\n" % (usage.ru_utime + usage.ru_stime, (c1 - c0) / 1e9 / (t1 - t0),
                                  time.monotonic() - start))
sys.exit(os.waitstatus_to_exitcode(status))
PY
# Debian's python3 itself: a wrapper in front of it (pyenv's) would only lengthen the runs.
cpu_of=("$(command -v /usr/bin/python3 || command -v python3)" "$work/cpu_of.py")

rx_packets() { ip netns exec "$local_ns" cat /sys/class/net/veth0/statistics/rx_packets; }

# start_sender FILE: loops FILE from the peer at $rate packets a second until stop_sender; returns once the
# local end receives.
start_sender() {
    ip netns exec "$peer_ns" tcpreplay -q -i veth1 -K --pps="$rate" --pps-multi=100 -T nano --loop=0 "$1" \
        >"$work/sender.out" 2>&1 &
    sender=$!
    local before deadline=$((SECONDS + 30))
    before=$(rx_packets)
    until [ "$(rx_packets)" -gt $((before + rate / 10)) ]; do
        kill -0 "$sender" 2>/dev/null || { cat "$work/sender.out"; echo "tcpreplay ended"; exit 1; }
        [ "$SECONDS" -lt "$deadline" ] || { echo "no traffic on veth0 after 30 s"; exit 1; }
        sleep 0.1
    done
}
stop_sender() {
    kill -INT "$sender" 2>/dev/null || true
    wait "$sender" 2>/dev/null || true
    sender=""
}

# The result of one run, appended to $work/MODE: CPU seconds of the run, CPU seconds a second while it
# captures, the wall time, packets a second on veth0, the kernel's drops.
record() {
    local mode=$1 rx0=$2 rx1=$3 t0=$4 t1=$5 lost
    lost=$(sed -n 's/.*the capture lost \([0-9]*\) packets.*/\1/p' "$work/err" | tail -n 1)
    echo "$(cat "$work/cpu") $(awk -v p=$((rx1 - rx0)) -v n=$((t1 - t0)) 'BEGIN { printf "%.0f", p / (n / 1e9) }')" \
        "${lost:-0}" >>"$work/$mode"
}

# print_table MODE DIR ARGS...: one --print-table run of the copy in DIR.
print_table() {
    local mode=$1 dir=$2 rx0 t0
    shift 2
    rx0=$(rx_packets) t0=$(date +%s%N)
    "${cpu_of[@]}" --own-session "$work/cpu" "$seconds" ip netns exec "$local_ns" "$dir/ravelink-monitor" --adapter veth0 \
        --print-table --duration "$seconds" "$@" >"$work/$mode.table" 2>"$work/err" ||
        { cat "$work/err"; echo "--print-table ended badly"; exit 1; }
    record "$mode" "$rx0" "$(rx_packets)" "$t0" "$(date +%s%N)"
}

# top: one --top run in a terminal of 100x30; it ends by --duration, as q would end it.
top() {
    local rx0 t0 deadline
    rm -f "$work/status"
    rx0=$(rx_packets) t0=$(date +%s%N)
    tmux new-session -d -s "$session" -x 100 -y 30 \
        "${cpu_of[*]} $work/cpu $seconds ip netns exec $local_ns $work/plain/ravelink-monitor \
         --adapter veth0 --top --duration $seconds 2>$work/err; echo \$? >$work/status"
    deadline=$((SECONDS + seconds + 30))
    until [ -s "$work/status" ]; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "--top did not end after its --duration"; exit 1; }
        # The screen near the end of the run, to show that it drew the table: read only once the CPU a
        # second is taken, since each read starts a tmux client beside the monitor on a busy machine.
        if [ $(($(date +%s%N) - t0)) -gt $((seconds * 1000000000 - 400000000)) ]; then
            tmux capture-pane -p -t "$session" >"$work/screen.new" 2>/dev/null &&
                grep -q '^All packets:' "$work/screen.new" && mv "$work/screen.new" "$work/screen"
        fi
        sleep 0.1
    done
    [ "$(cat "$work/status")" = 0 ] || { cat "$work/err"; echo "--top ended with $(cat "$work/status")"; exit 1; }
    record top "$rx0" "$(rx_packets)" "$t0" "$(date +%s%N)"
}

# median MODE COLUMN: the median of RUNS of a column of $work/MODE (1: CPU of the run, 2: CPU a second).
median() { sort -n -k "$2,$2" "$work/$1" | awk -v k="$2" -v m=$(((runs + 1) / 2)) 'NR == m { print $k }'; }
# summary LABEL MODE FLOWS: medians, the range of the CPU a second, the mean rate and the drops of all runs.
summary() {
    local label=$1 mode=$2 flows=$3
    sort -n -k 2,2 "$work/$mode" | awk -v label="$label" -v flows="$flows" -v run="$(median "$mode" 1)" \
        -v m=$(((runs + 1) / 2)) '
        { each[NR] = $2; wall += $3; pps += $4; lost += $5 }
        NR == m { med = $2 }
        END { printf "%-38s %6s %6.2f %8.3f %8.1f %13s %8.0f %6d\n", label, flows, wall / NR, run, 1000 * med,
              sprintf("%.1f-%.1f", 1000 * each[1], 1000 * each[NR]), pps / NR, lost }'
}
header() {
    printf '%-38s %6s %6s %8s %8s %13s %8s %6s\n' "$1" flows wall "run CPU" "CPU ms/s" "ms/s range" pkts/s lost
}
# ratio A B GOAL WHAT: the medians of A against B, the CPU a second judged by the goal (at most GOAL x).
ratio() {
    awk -v a1="$(median "$1" 1)" -v b1="$(median "$2" 1)" -v a2="$(median "$1" 2)" -v b2="$(median "$2" 2)" \
        -v goal="$3" -v what="$4" 'BEGIN {
        r = a2 / b2
        printf "%s: %.2fx CPU a second while capturing (goal: at most %.1fx) -> %s; %.2fx CPU of the whole run\n",
            what, r, goal, r <= goal ? "met" : "NOT met", a1 / b1 }'
}

echo "== the terminal view at 10 000 flows, ${seconds} s runs, median of $runs"
start_sender "$work/flows10000.pcap"
: >"$work/print" && : >"$work/top"
for _ in $(seq "$runs"); do
    print_table print "$work/plain"
    top
done
stop_sender
flows10k=$(($(wc -l <"$work/print.table") - 2))
header "live capture on veth0"
summary "reference: --print-table" print "$flows10k"
summary "--top (tmux 100x30, once a second)" top "$flows10k"
grep -E '^All packets:' "$work/screen" | sed 's/^/  last screen of --top: /' || echo "  --top drew no totals line"
ratio top print 1.1 "--top against --print-table"

echo
echo "== a kernel filter taking 1 % of the packets (1 flow of 100), ${seconds} s runs, median of $runs"
start_sender "$work/flows100.pcap"
: >"$work/print" && : >"$work/filter"
for _ in $(seq "$runs"); do
    print_table print "$work/plain"
    print_table filter "$work/filtered" --filter "$filter"
done
stop_sender
# The floor under both: the same runs with no traffic (start, a quiet capture, the end).
: >"$work/idle"
for _ in $(seq "$runs"); do print_table idle "$work/plain"; done
taken() { grep -a '^All packets:' "$work/$1.table" | awk '{ print $3 }'; }
header "live capture on veth0, --print-table"
summary "reference: no filter" print "$(($(wc -l <"$work/print.table") - 2))"
summary "--filter '$filter'" filter "$(($(wc -l <"$work/filter.table") - 2))"
summary "floor: no filter, no traffic" idle "$(($(wc -l <"$work/idle.table") - 2))"
awk -v f="$(taken filter)" -v p="$(taken print)" 'BEGIN {
    printf "  packets taken in the last run: %d filtered, %d unfiltered (%.2f%%)\n", f, p, p ? 100 * f / p : 0 }'
ratio filter print 0.2 "--filter against no filter"
