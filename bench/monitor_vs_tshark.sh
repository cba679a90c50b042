#!/usr/bin/env bash
# The packet monitor replaying generated captures (1 million packets over 100, 10 000 and 100 000 flows)
# with ravelink-monitor --print-table, beside tshark -q -z conv,ip (a flow table too) and
# tcpdump -r FILE -w /dev/null (the bare read of the file, the floor), on the same files in the same run.
# Each figure is the best wall time of its runs and the peak memory (maximum resident set) of that tool.
#   bench/monitor_vs_tshark.sh [PACKETS] [RUNS]      (after cmake --build --preset release)
# Installs tshark, tcpdump and time when they are missing (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-1000000}
runs=${2:-3}
source bench/timing.sh
bench_setup ravelink-monitor make_flow_capture
scripts/deps.sh tshark tcpdump time

# A copy of the monitor with its own settings file (defaults: no filters, no name or port lookups).
cp "$bin/ravelink-monitor" "$work/ravelink-monitor"

# best_of CMD...: prints "SECONDS KILOBYTES" of the fastest run.
best_of() {
    local best="" line
    for _ in $(seq "$runs"); do
        line=$(/usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -n 1)
        if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
            best=$line
        fi
    done
    echo "$best"
}

printf '%-8s %-34s %9s %9s %10s\n' flows tool seconds "ns/pkt" "peak MB"
declare -A t m
for flows in 100 10000 100000; do
    file=$work/flows$flows.pcap
    "$bin/make_flow_capture" "$file" "$packets" "$flows"
    read -r t[monitor,$flows] m[monitor,$flows] < <(best_of "$work/ravelink-monitor" --adapter "file:$file" --print-table)
    read -r t[tshark,$flows] m[tshark,$flows] < <(best_of tshark -q -z conv,ip -r "$file")
    read -r t[tcpdump,$flows] m[tcpdump,$flows] < <(best_of tcpdump -r "$file" -w /dev/null)
    for tool in monitor tshark tcpdump; do
        case $tool in
        monitor) name="ravelink-monitor --print-table" ;;
        tshark) name="tshark -q -z conv,ip" ;;
        tcpdump) name="tcpdump -r FILE -w /dev/null (floor)" ;;
        esac
        awk -v f="$flows" -v n="$name" -v s="${t[$tool,$flows]}" -v k="${m[$tool,$flows]}" -v p="$packets" \
            'BEGIN { printf "%-8s %-34s %9.2f %9.0f %10.1f\n", f, n, s, s * 1e9 / p, k / 1024 }'
    done
    rm -f "$file"
done

awk -v p="$packets" \
    -v m100="${t[monitor,100]}" -v m10k="${t[monitor,10000]}" -v m100k="${t[monitor,100000]}" \
    -v s10k="${t[tshark,10000]}" -v d10k="${t[tcpdump,10000]}" \
    -v mm100k="${m[monitor,100000]}" -v sm100k="${m[tshark,100000]}" 'BEGIN {
    printf "\n%s packets per file\n", p;
    r1 = s10k / m10k;   printf "tshark / monitor at 10 000 flows:             %6.2f   (goal >= 10)   %s\n", r1, (r1 >= 10 ? "met" : "NOT met");
    r2 = m100k / m100;  printf "monitor 100 000 flows / 100 flows per packet: %6.2f   (goal <= 1.5)  %s\n", r2, (r2 <= 1.5 ? "met" : "NOT met");
    r3 = mm100k / sm100k; printf "monitor / tshark peak memory, 100 000 flows:  %6.2f   (goal <= 0.2)  %s\n", r3, (r3 <= 0.2 ? "met" : "NOT met");
    r4 = m10k / d10k;   printf "monitor / tcpdump bare read, 10 000 flows:    %6.2f   (aim  <= 2)    %s\n", r4, (r4 <= 2 ? "met" : "not met");
}'
