#!/usr/bin/env bash
# ravelink-monitor exporting its flows as IPFIX to Debian's nfcapd on loopback: a capture the test writes is
# replayed with --export; nfdump then reads back every flow of the printed table with its bytes and packets,
# and tshark decodes every message the collector received without a malformed packet or a warning. Once to
# an IPv4 collector; once with --ipv6 on a capture that also holds IPv6 flows (their records in the IPv6
# template); and, where this machine has IPv6 loopback, that once more to an IPv6 collector. Then the exit
# statuses: a bad collector in the settings file is refused as a bad --export is (2), records that could not
# be sent are a warning (1), and a bad added switch is said once and kept in the file (0).
#   flow_export_e2e.sh PROGRAM      exit 77: skipped (a tool the test command installs is missing)
set -euo pipefail
source "$(dirname "$0")/../../support/udp_wait.sh"
program=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in nfcapd nfdump tshark python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/deps.sh installs it)"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program with a settings file of its own: default idle time (10 s) and active timeout (60 s).
cp "$program" "$work/ravelink-monitor"
python3 "$here/make_export_capture.py" "$work/flows.pcap" "$work/flows.json"
python3 "$here/make_export_capture.py" --ipv6 "$work/mixed.pcap" "$work/mixed.json"

free_port() { # a UDP port free on the given loopback address now
    python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET, socket.SOCK_DGRAM); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"
}

# run_round NAME FAMILY LOOPBACK CAPTURE [OPTION...]: CAPTURE.pcap replayed, CAPTURE.json what it holds.
run_round() {
    local name=$1 family=$2 address=$3 capture=$work/$4 round=$work/$1
    shift 4
    mkdir -p "$round/flows"
    local port tap
    port=$(free_port "$address")
    tap=$(free_port 127.0.0.1)
    # Every datagram nfcapd receives is repeated to a recorder that writes them into a capture for tshark.
    python3 - "$tap" "$round/messages.pcap" <<'PY' &
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
out = open(sys.argv[2], "wb")
out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
while True:
    data, peer = s.recvfrom(65536)
    if data == b"end":
        break
    udp = struct.pack("!HHHH", 4739, 4739, 8 + len(data), 0) + data  # tshark knows 4739 as IPFIX
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    frame = b"\x02\0\0\0\0\x01\x02\0\0\0\0\x02\x08\x00" + ip + udp
    out.write(struct.pack("<IIII", 0, 0, len(frame), len(frame)) + frame)
out.close()
PY
    local recorder=$!
    pids+=("$recorder")
    udp_wait_bound "$tap"
    local six=""
    [ "$family" = ipv6 ] && six=-6
    nfcapd $six -w "$round/flows" -b "$address" -p "$port" -R "127.0.0.1/$tap" -B 8388608 >"$round/nfcapd.log" 2>&1 &
    local collector=$!
    pids+=("$collector")
    udp_wait_bound "$port"

    local target="$address:$port"
    [ "$family" = ipv6 ] && target="[$address]:$port"
    "$work/ravelink-monitor" --adapter "file:$capture.pcap" --print-table --export "$target" "$@" \
        >"$round/table" 2>"$round/err" || { echo "FAIL: exit status $?"; cat "$round/err"; return 1; }
    local last records messages
    last=$(tail -n 1 "$round/table")
    [[ "$last" =~ ^Exported\ ([0-9]+)\ flow\ records\ in\ ([0-9]+)\ IPFIX\ messages\ to\ (.*)$ ]] || {
        echo "FAIL: no export line: $last"; return 1; }
    records=${BASH_REMATCH[1]} messages=${BASH_REMATCH[2]}
    [ "${BASH_REMATCH[3]}" = "$target" ] || { echo "FAIL: exported to ${BASH_REMATCH[3]}"; return 1; }

    udp_wait_drained "$port" # nfcapd has read the last datagrams
    kill -TERM "$collector"
    wait "$collector" || true
    python3 -c 'import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"end", ("127.0.0.1", int(sys.argv[1])))' "$tap"
    wait "$recorder"
    grep -q "Sequence Errors: 0" "$round/nfcapd.log" || { echo "FAIL: collector saw sequence errors"; cat "$round/nfcapd.log"; return 1; }

    nfdump -R "$round/flows" -q -N -o 'fmt:%pr|%sa|%sp|%da|%dp|%pkt|%byt' >"$round/nfdump" 2>"$round/nfdump.err" || {
        echo "FAIL: nfdump"; cat "$round/nfdump.err"; return 1; }
    # The table, the collector's flows and what the capture holds, flow by flow.
    python3 - "$capture.json" "$round/table" "$round/nfdump" "$records" <<'PY' || return 1
import json, sys
expected = json.load(open(sys.argv[1]))
names = {"TCP": 6, "UDP": 17, "ICMP": 1}
table = {}
for line in open(sys.argv[2]).read().splitlines()[1:]:
    cells = line.split("\t")
    if len(cells) != 8:
        continue
    key = "%d %s %s %s %s" % (names[cells[4]], cells[0], cells[1], cells[2], cells[3])
    table[key] = int(cells[5])
collected, records = {}, 0
for line in open(sys.argv[3]):
    f = [x.strip() for x in line.split("|")]
    if len(f) != 7:
        continue
    proto = names.get(f[0], None) or int(f[0])
    # nfdump shows an ICMP flow's type and code in place of its ports
    key = "%d %s %s %s %s" % (proto, f[1], f[2], f[3], f[4]) if proto != 1 else "1 %s %s" % (f[1], f[3])
    b, p = collected.get(key, (0, 0))
    collected[key] = (b + int(f[6]), p + int(f[5]))
    records += 1
fail = []
for key, (b, p) in expected.items():
    if table.get(key) != b:
        fail.append("table: %s has %s bytes, the capture %d" % (key, table.get(key), b))
    ckey = key if not key.startswith("1 ") else "1 %s %s" % (key.split()[1], key.split()[3])
    if collected.get(ckey) != (b, p):
        fail.append("collector: %s has %s, the capture (%d bytes, %d packets)" % (key, collected.get(ckey), b, p))
if len(table) != len(expected):
    fail.append("table has %d rows, the capture %d flows" % (len(table), len(expected)))
if records != int(sys.argv[4]):
    fail.append("collector holds %d records, the monitor exported %s" % (records, sys.argv[4]))
# The flow idle for 40 s and the one of 150 s arrive as more than one record each.
if records < len(expected) + 1 + 2:
    fail.append("only %d records for %d flows: idle and active timeouts did not split" % (records, len(expected)))
tb, eb = sum(table.values()), sum(b for b, _ in expected.values())
cb, cp = sum(b for b, _ in collected.values()), sum(p for _, p in collected.values())
ep = sum(p for _, p in expected.values())
if not (tb == eb == cb and cp == ep):
    fail.append("totals: table %d bytes, collector %d bytes %d packets, capture %d bytes %d packets" % (tb, cb, cp, eb, ep))
for f in fail[:20]:
    print("FAIL:", f)
print("%d flows, %d records, %d bytes, %d packets: table, collector and capture agree" % (len(expected), records, cb, cp) if not fail else "")
sys.exit(1 if fail else 0)
PY

    # tshark: every message decodes as IPFIX, none malformed, no warning.
    local decoded
    decoded=$(tshark -r "$round/messages.pcap" -Y cflow -T fields -e frame.number 2>/dev/null | wc -l)
    [ "$decoded" -eq "$messages" ] || { echo "FAIL: tshark decoded $decoded IPFIX messages of $messages"; return 1; }
    tshark -r "$round/messages.pcap" -V >"$round/decoded" 2>"$round/tshark.err"
    if grep -qiE 'malformed|expert info \((warning|error)' "$round/decoded"; then
        grep -iE -m5 -B3 'malformed|expert info \((warning|error)' "$round/decoded"
        echo "FAIL: tshark reports a malformed message or a warning"; return 1
    fi
    # What tshark reads in the records adds up to what the collector stored.
    local sums
    sums=$(tshark -r "$round/messages.pcap" -Y cflow -T fields -e cflow.octets -e cflow.packets 2>/dev/null |
        tr '\t' '\n' | paste - - | tr ',' ' ' |
        awk '{ n = NF / 2; for (i = 1; i <= n; i++) { b += $i; p += $(i + n); r++ } } END { print r, b, p }')
    local expected_sums
    expected_sums=$(awk -F'|' 'NF == 7 { r++; p += $6; b += $7 } END { print r, b, p }' "$round/nfdump")
    [ "$sums" = "$expected_sums" ] || { echo "FAIL: tshark read (records bytes packets) $sums, nfdump $expected_sums"; return 1; }
    # The IPv6 flows' records are the IPv6 template's: as many IPv6 sources in the messages as at the collector.
    local v6sent v6stored
    v6sent=$(tshark -r "$round/messages.pcap" -Y cflow -T fields -e cflow.srcaddrv6 2>/dev/null | tr ',' '\n' | grep -c . || true)
    v6stored=$(awk -F'|' 'NF == 7 && $2 ~ /:/' "$round/nfdump" | wc -l)
    [ "$v6sent" -eq "$v6stored" ] || { echo "FAIL: $v6sent IPv6 records sent, $v6stored at the collector"; return 1; }
    if grep -q -- --ipv6 <<<"$*"; then
        [ "$v6sent" -gt 0 ] || { echo "FAIL: no IPv6 record with --ipv6"; return 1; }
    fi
    echo "ok: $name, $family collector: $records records in $messages messages; tshark decoded every message cleanly ($sums), $v6sent of them IPv6"
}

run_round ipv4-flows ipv4 127.0.0.1 flows
run_round ipv6-flows ipv4 127.0.0.1 mixed --ipv6
if python3 -c 'import socket; socket.socket(socket.AF_INET6, socket.SOCK_DGRAM).bind(("::1", 0))' 2>/dev/null; then
    run_round ipv6-flows-ipv6-collector ipv6 ::1 mixed --ipv6
else
    echo "note: no IPv6 loopback here; the IPv6 collector round is skipped"
fi

# exit_round NAME STATUS INI [OPTION...]: the program beside INI (a settings file's text) replays the IPv4
# capture; it must end with STATUS and say one line on standard error.
exit_round() {
    local name=$1 want=$2 ini=$3 dir=$work/exit-$1
    shift 3
    mkdir -p "$dir"
    cp "$program" "$dir/ravelink-monitor"
    printf '%b' "$ini" >"$dir/ravelink-monitor.ini"
    local status=0
    "$dir/ravelink-monitor" --adapter "file:$work/flows.pcap" --print-table "$@" >"$dir/out" 2>"$dir/err" || status=$?
    [ "$status" -eq "$want" ] || { echo "FAIL: $name: exit status $status, not $want"; cat "$dir/err"; return 1; }
    [ "$(wc -l <"$dir/err")" -eq 1 ] || { echo "FAIL: $name: not one line on standard error"; cat "$dir/err"; return 1; }
    echo "ok: $name: status $status, $(cat "$dir/err")"
}
for port in 70000 abc -1 0 ''; do
    exit_round "exportport=$port" 2 "[FLOW EXPORT]\r\nexporthost=127.0.0.1\r\nexportport=$port\r\n"
    grep -q "exportport=$port in \[FLOW EXPORT\] is not" "$work/exit-exportport=$port/err" || { echo "FAIL: the line does not name the key"; exit 1; }
    [ ! -s "$work/exit-exportport=$port/out" ] || { echo "FAIL: exportport=$port: a table was printed"; exit 1; }
done
# A broadcast address takes no datagram without SO_BROADCAST: every record is lost.
exit_round unsent 1 "" --export 255.255.255.255:4739
grep -q '^Exported 0 flow records in 0 IPFIX messages to 255.255.255.255:4739$' "$work/exit-unsent/out" || {
    echo "FAIL: unsent: $(tail -n 1 "$work/exit-unsent/out")"; exit 1; }
grep -Eq '^ravelink-monitor: warning: [0-9]+ flow records could not be sent to 255.255.255.255:4739$' "$work/exit-unsent/err" || {
    echo "FAIL: unsent: no warning"; exit 1; }
exit_round ipv6=99999999999 0 "[MAIN PROGRAM]\r\nipv6=99999999999\r\n"
grep -q '^ipv6=99999999999' "$work/exit-ipv6=99999999999/ravelink-monitor.ini" || { echo "FAIL: ipv6 was written back"; exit 1; }
