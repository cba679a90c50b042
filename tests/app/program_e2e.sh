#!/usr/bin/env bash
# The program as a person runs it headless: it starts, keeps running with its restart timer armed, and
# SIGTERM or SIGINT end it with status 0, the settings file beside it written back with all fifteen keys; a
# value changed in that file is read at the next start.
#   program_e2e.sh PROGRAM
set -euo pipefail
program=$(readlink -f "$1")
work=$(mktemp -d)
cp "$program" "$work/ravelink-patch" # a folder of its own, so the settings file is this test's alone
trap 'rm -rf "$work"' EXIT
export RAVELINK_DATA_DIR="$work/data"
fail() { echo "FAIL: $*"; exit 1; }

"$work/ravelink-patch" --help | grep -q -- "--display=none" || fail "--help does not list the options"
"$work/ravelink-patch" --bogus >/dev/null 2>&1 && fail "an unknown option was accepted"

run_and_end() {
    local signal=$1
    "$work/ravelink-patch" --display=none >"$work/out" 2>"$work/err" &
    local pid=$!
    sleep 1
    kill -0 "$pid" 2>/dev/null || { cat "$work/err"; fail "the program did not keep running"; }
    kill "-$signal" "$pid"
    local status=0
    wait "$pid" || status=$?
    [ "$status" -eq 0 ] || { cat "$work/err"; fail "exit status $status after SIG$signal"; }
}

run_and_end TERM
ini="$work/ravelink-patch.ini"
[ -f "$ini" ] || fail "no settings file beside the program"
keys=$(grep -cE '^[a-z]+=' "$ini")
[ "$keys" -eq 15 ] || { cat "$ini"; fail "$keys keys in the settings file, not 15"; }
for section in "MAIN PROGRAM" "PACKET FILTERS" "CONNECTION PARAMETERS"; do
    grep -qF "[$section]" "$ini" || fail "section [$section] missing"
done

sed -i 's/^idleseconds=.*/idleseconds=33/' "$ini"
run_and_end INT
grep -qx 'idleseconds=33' "$ini" || { cat "$ini"; fail "the changed value was not read at the next start"; }
echo "ok: runs, ends with status 0 on SIGTERM and SIGINT, settings written back and read again"
