#!/usr/bin/env bash
# The program as a person runs it headless: it starts and keeps running until SIGTERM or SIGINT end it with
# status 0, the settings file beside it written back with all fifteen keys; a value changed in that file is
# read at the next start. Waits are for events (the ready line, the end of the process), each with a deadline.
#   program_e2e.sh PROGRAM
set -euo pipefail
program=$(readlink -f "$1")
work=$(mktemp -d)
cp "$program" "$work/ravelink-patch" # a folder of its own, so the settings file is this test's alone
trap 'rm -rf "$work"' EXIT
export RAVELINK_DATA_DIR="$work/data"
fail() { echo "FAIL: $*"; exit 1; }

# Waits until the command succeeds; fails with the message when the deadline passes first.
wait_until() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || { cat "$work/err"; fail "$what"; }
        sleep 0.05
    done
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# The ready line, or the program has already ended (then the check after the wait says so).
started() { grep -q "running without a display" "$work/err" || gone "$pid"; }

"$work/ravelink-patch" --help | grep -q -- "--display=none" || fail "--help does not list the options"
"$work/ravelink-patch" --bogus >/dev/null 2>&1 && fail "an unknown option was accepted"

run_and_end() {
    local signal=$1
    # Emptied here, not by the redirection: the background job may open it only after the first look, which
    # must not find the ready line of the run before.
    : >"$work/err"
    "$work/ravelink-patch" --display=none >"$work/out" 2>>"$work/err" &
    local pid=$!
    wait_until 60 "the program did not say it is running" started
    kill -0 "$pid" 2>/dev/null || { cat "$work/err"; fail "the program did not keep running"; }
    kill "-$signal" "$pid"
    wait_until 60 "SIG$signal did not end the program" gone "$pid"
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
