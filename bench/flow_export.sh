#!/usr/bin/env bash
# The packet monitor replaying 1 million packets over 10 000 and 100 000 flows with --export to a real nfcapd
# on loopback, beside the same replay without export, in the same run: the best wall time of each, their
# ratio, and whether the collector received every record (its totals against the printed tables; a new run
# restarts the sequence numbers, which nfcapd counts as a sequence error). Two export settings: the default
# (after a burst of 128 messages, 50 000 messages a second) and exportrate=0 (no pacing); nfcapd has an 8 MB
# socket buffer as docs/monitor.md advises. Then the exporter's share of a profile (perf, call graphs) of the
# 100 000-flow replay, and the records it exports a second.
#   bench/flow_export.sh [PACKETS] [RUNS]      (after cmake --build --preset release)
# Installs nfdump and perf when they are missing (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
packets=${1:-1000000}
runs=${2:-5}
source bench/timing.sh
bench_setup ravelink-monitor make_flow_capture
scripts/deps.sh nfdump linux-perf

# Two copies of the monitor, each with its own settings file: default export settings, and no pacing.
mkdir -p "$work/paced" "$work/unpaced"
cp "$bin/ravelink-monitor" "$work/paced/ravelink-monitor"
cp "$bin/ravelink-monitor" "$work/unpaced/ravelink-monitor"
printf '[FLOW EXPORT]\r\nexportrate=0\r\n' >"$work/unpaced/ravelink-monitor.ini"

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
collector=""
trap '[ -n "$collector" ] && kill "$collector" 2>/dev/null; rm -rf "$work"' EXIT

# seconds CMD...: the wall time of one run, its standard output kept in $work/out.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out" 2>/dev/null
    end=$(date +%s%N)
    awk -v n=$((end - start)) 'BEGIN { printf "%.3f", n / 1e9 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

printf '%-7s %-30s %8s %7s %9s %8s %12s %s\n' flows "replay" seconds ratio records messages "records/s" "collector"
for flows in 10000 100000; do
    file=$work/flows$flows.pcap
    "$bin/make_flow_capture" "$file" "$packets" "$flows"
    for mode in paced unpaced; do
        rm -rf "$work/flows" && mkdir "$work/flows"
        nfcapd -w "$work/flows" -b 127.0.0.1 -p "$port" -B 8388608 >"$work/nfcapd.log" 2>&1 &
        collector=$!
        sleep 1
        base="" with=""
        # Interleaved, so that the machine's load falls on both alike.
        for _ in $(seq "$runs"); do
            base=$(min "$(seconds "$work/$mode/ravelink-monitor" --adapter "file:$file" --print-table)" "$base")
            with=$(min "$(seconds "$work/$mode/ravelink-monitor" --adapter "file:$file" --print-table \
                --export "127.0.0.1:$port")" "$with")
        done
        # Every export run's table, record count and collector totals are the same: check the last one's.
        read -r records messages < <(tail -n 1 "$work/out" | awk '{ print $2, $6 }')
        table_bytes=$(awk -F'\t' 'NR > 1 && NF == 8 { b += $6 } END { printf "%.0f\n", b }' "$work/out")
        table_packets=$(grep -a '^All packets:' "$work/out" | awk '{ print $3 }')
        sleep 1
        kill -TERM "$collector"
        wait "$collector" || true
        collector=""
        got=$(grep -o 'Flows: [0-9]*, Packets: [0-9]*, Bytes: [0-9]*' "$work/nfcapd.log" |
            awk '{ gsub(",", ""); f += $2; p += $4; b += $6 } END { printf "%.0f %.0f %.0f\n", f, p, b }')
        want="$((records * runs)) $((table_packets * runs)) $((table_bytes * runs))"
        verdict="all $((records * runs)) records of $runs runs, totals equal the tables"
        [ "$got" = "$want" ] || verdict="LOST: collector (flows packets bytes) $got, tables $want"
        [ "$mode" = paced ] && label="no export" || label="no export (again)"
        printf '%-7s %-30s %8.3f %7s %9s %8s %12s %s\n' "$flows" "$label" "$base" "" "" "" "" ""
        [ "$mode" = paced ] && label="--export (default: paced)" || label="--export (exportrate=0)"
        [ "$flows/$mode" = 100000/unpaced ] && unpaced_seconds=$with
        printf '%-7s %-30s %8.3f %6.2fx %9s %8s %12.0f %s\n' "$flows" "$label" "$with" \
            "$(awk -v a="$with" -v b="$base" 'BEGIN { print a / b }')" "$records" "$messages" \
            "$(awk -v r="$records" -v s="$with" 'BEGIN { print r / s }')" "$verdict"
    done
    [ "$flows" = 100000 ] || rm -f "$file"
done

# The exporter's share of the work: samples whose call chain passes through the exporter or the table's
# export hook, of all the program's samples, in an unpaced 100 000-flow replay (a paced one sleeps).
if perf record -q -F 4000 --call-graph dwarf,16384 -o "$work/perf.data" "$work/unpaced/ravelink-monitor" \
    --adapter "file:$work/flows100000.pcap" --print-table --export "127.0.0.1:$port" >/dev/null 2>&1; then
    perf script -i "$work/perf.data" -F comm,ip,sym 2>/dev/null | awk '
        /^[^ \t]/ { if (n) { total++; hit += export } n = 1; export = 0; next }
        /IpfixExporter::|IpfixEncoder::|UdpSender::|CTrafficList::ExportRow|CTrafficList::SweepFlows/ { export = 1 }
        END { if (n) { total++; hit += export }
              printf "%.4f %d\n", hit / total, total }' >"$work/share"
    read -r share samples <"$work/share"
    awk -v f="$share" -v n="$samples" -v s="$unpaced_seconds" 'BEGIN {
        printf "exporter share of the 100 000-flow replay profile: %.1f%% of %d samples\n", 100 * f, n
        if (f > 0) printf "the exporter alone: %.0f records a second (100 000 records in %.1f%% of %.3f s)\n", 100000 / (f * s), 100 * f, s }'
else
    echo "perf cannot record here (kernel.perf_event_paranoid, or no perf): no profile share"
fi
