#!/usr/bin/env bash
# Builds one libFuzzer target of tests/fuzz (the fuzz preset) and runs it from a copy of its committed seeds,
# with the settings of its row below. The test command runs every target for its default time, the soak for
# longer; both come through here, so this table is the only place a target's settings are written.
#
#   scripts/fuzz.sh [--runs N] [--findings DIR] [--built] TARGET [SECONDS]
#   scripts/fuzz.sh --list       the targets, one a line
#   scripts/fuzz.sh --build      builds every target (before running them one by one)
#
#   SECONDS         how long at most (default: the target's row; RAVELINK_FUZZ_SECONDS replaces that default)
#   --runs N        stop after N executions too
#   --findings DIR  where a fault's inputs and the fuzzer's output go (default fuzz-findings)
#   --built         skip the build: the caller built every target (runs side by side share one build)
#
# It prints the fuzzer's final figures (stat:: lines) and exits 1 when the target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

# max_len: the longest input tried, in bytes; rss_mb: the memory limit; seconds: the test command's run;
# seeds: the folder of committed seeds under tests/fuzz/corpus.
#
# target               max_len  rss_mb  seconds  seeds                 why this length
table='
fuzz_capture_buffer    8192     2048    20       fuzz_capture_buffer   a receive buffer of several capture records
fuzz_dns_answers       8192     2048    20       fuzz_dns_answers      a few dozen responses of a few hundred bytes
fuzz_http_request      36864    2048    20       fuzz_http_request     a head and a body at their limits, and past them
fuzz_ini_reader        4096     2048    25       fuzz_ini_reader       an INI file of a few dozen lines
fuzz_query_name        1600     2048    20       fuzz_query_name       the watcher receive buffer (the target ignores more)
fuzz_registry_hive     4096     2048    20       fuzz_registry_hive    a hive of a few keys and values
fuzz_services_line     4096     2048    25       fuzz_services_line    a services file of a few dozen lines
'

die() {
    echo "fuzz.sh: $*" >&2
    exit 2
}

targets() { awk 'NF { print $1 }' <<<"$table"; }

# Every target source has a row and every row a source, so that no target is left out of the runs.
check_table() {
    local sources rows
    sources=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//' | sort)
    rows=$(targets | sort)
    [ "$sources" = "$rows" ] ||
        die "the table and tests/fuzz/fuzz_*.cpp disagree (rows: ${rows//$'\n'/ }; sources: ${sources//$'\n'/ })"
}

build() {
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(nproc)" --target "$@"
}

runs="" findings=fuzz-findings built=""
while [ $# -gt 0 ]; do
    case $1 in
    --list)
        check_table
        targets
        exit 0
        ;;
    --build)
        check_table
        # shellcheck disable=SC2046
        build $(targets)
        exit 0
        ;;
    --runs) [ $# -ge 2 ] || die "--runs needs a number"; runs=$2; shift 2 ;;
    --findings) [ $# -ge 2 ] || die "--findings needs a folder"; findings=$2; shift 2 ;;
    --built) built=1; shift ;;
    -h | --help)
        sed -n '2,/^set /s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) break ;;
    esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    die "usage: scripts/fuzz.sh [--runs N] [--findings DIR] [--built] TARGET [SECONDS]"
fi
target=$1
check_table
read -r _ max_len rss_mb default_seconds seeds _ < <(awk -v t="$target" '$1 == t' <<<"$table") ||
    die "no target $target (scripts/fuzz.sh --list names them)"
seconds=${2:-${RAVELINK_FUZZ_SECONDS:-$default_seconds}}
[[ $seconds =~ ^[0-9]+$ ]] || die "SECONDS is a whole number, not $seconds"
[ -z "$runs" ] || [[ $runs =~ ^[0-9]+$ ]] || die "--runs takes a whole number, not $runs"
[ -d "tests/fuzz/corpus/$seeds" ] || die "the seeds folder tests/fuzz/corpus/$seeds is missing"

[ -n "$built" ] || build "$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The committed seeds are copied: the fuzzer adds what it finds to its corpus folder.
mkdir "$work/corpus"
cp -r "tests/fuzz/corpus/$seeds/." "$work/corpus/"

limits=(-max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss_mb")
[ -z "$runs" ] || limits+=(-runs="$runs")
echo "== fuzzing $target for at most ${seconds}s${runs:+ or $runs executions} (max_len $max_len, rss ${rss_mb} MB)"
status=0
build/fuzz/bin/"$target" "${limits[@]}" -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/corpus" \
    >"$work/log" 2>&1 || status=$?
grep -E '^stat::' "$work/log" || true
if [ "$status" -ne 0 ]; then
    tail -n 60 "$work/log"
    mkdir -p "$findings"
    cp "$work/log" "$findings/$target.log"
    cp "$work/$target"-* "$findings/" 2>/dev/null || true
    echo "$target found a fault; its inputs and output are in $findings/"
    exit 1
fi
