#!/usr/bin/env bash
# The soak run beside CI (not part of the test command): every fuzz target for a while, the registry kill
# test many times, and the whole test run several times while a CPU-bound job keeps the machine busy. It
# prints what it ran and what came of it, and exits non-zero when anything failed.
#
#   scripts/soak.sh [--seconds N] [--execs N] [--kills N] [--rounds N] [--presets "release asan tsan"]
#                   [--extras all|none] [--only fuzz|kill|suite]
#
#   --seconds N   time per fuzz target at most (default 600; their other settings are in scripts/fuzz.sh)
#   --execs N     executions per fuzz target at most, the goal of a full soak (default 10000000)
#   --kills N     runs of the registry kill test, each killing a writer 30 times (default 1000)
#   --rounds N    runs of the test suites (default 3)
#   --presets P   the suites of each round: release runs everything, asan everything, tsan the threaded
#                 suites, as the test command does (default "release asan tsan")
#   --extras E    all: each round also runs scripts/test.d/*.sh (the browser tests, the short fuzz runs,
#                 the install step...) as the test command does; none: only the suites (default all)
#   --only PART   run one part only
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600 execs=10000000 kills=1000 rounds=3 presets="release asan tsan" extras=all only=""
while [ $# -gt 0 ]; do
    case $1 in
    --seconds) seconds=$2 ;;
    --execs) execs=$2 ;;
    --kills) kills=$2 ;;
    --rounds) rounds=$2 ;;
    --presets) presets=$2 ;;
    --extras) extras=$2 ;;
    --only) only=$2 ;;
    -h | --help)
        sed -n '2,/^set /s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
    *)
        echo "soak.sh: unknown option $1 (see --help)" >&2
        exit 2
        ;;
    esac
    shift 2
done
case $only in "" | fuzz | kill | suite) ;; *) echo "soak.sh: --only fuzz, kill or suite" >&2 && exit 2 ;; esac
case $extras in all | none) ;; *) echo "soak.sh: --extras all or none" >&2 && exit 2 ;; esac

scripts/deps.sh
jobs=$(nproc)
work=$(mktemp -d)
burners=()
stop_burners() {
    [ ${#burners[@]} -eq 0 ] || kill "${burners[@]}" 2>/dev/null || true
    burners=()
}
cleanup() {
    stop_burners
    rm -rf "$work"
}
trap cleanup EXIT
summary=()
failed=0
note() {
    summary+=("$1")
    echo "== $1"
}

# kept LOG NAME: keeps a failing part's whole output as soak-findings/NAME.log and prints that path.
kept() {
    mkdir -p soak-findings
    cp "$1" "soak-findings/$2.log"
    echo "soak-findings/$2.log"
}

if [ -z "$only" ] || [ "$only" = fuzz ]; then
    scripts/fuzz.sh --build
    for target in $(scripts/fuzz.sh --list); do
        status=0
        scripts/fuzz.sh --runs "$execs" --findings soak-findings "$target" "$seconds" 2>&1 |
            tee "$work/$target.log" || status=$?
        done_execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
        if [ "$status" -ne 0 ]; then
            note "fuzz $target: FOUND A FAULT after ${done_execs:-?} executions (inputs in soak-findings/)"
            failed=1
        else
            goal="goal of $execs reached"
            [ "${done_execs:-0}" -ge "$execs" ] || goal="short of the goal of $execs"
            note "fuzz $target: ${done_execs:-?} executions without a finding ($goal)"
        fi
    done
fi

if [ -z "$only" ] || [ "$only" = kill ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs" --target registry_process_tests registry_test_writer
    echo "== registry kill test, $kills runs"
    if build/release/bin/registry_process_tests --gtest_filter='Processes.KilledWriter*' \
        --gtest_repeat="$kills" --gtest_brief=1 >"$work/kill.log" 2>&1; then
        note "registry kill test: $kills runs passed ($((kills * 30)) writers killed)"
    else
        tail -n 40 "$work/kill.log"
        note "registry kill test: FAILED ($(grep -c '^\[  FAILED  \]' "$work/kill.log" || true) failure lines)"
        failed=1
    fi
fi

if [ -z "$only" ] || [ "$only" = suite ]; then
    for preset in $presets; do
        cmake --preset "$preset" >/dev/null
        cmake --build --preset "$preset" -j "$jobs"
    done
    # One busy loop per core for the whole time, as a loaded CI machine has.
    for _ in $(seq "$jobs"); do
        (while :; do :; done) &
        burners+=($!)
    done
    for round in $(seq "$rounds"); do
        for preset in $presets; do
            label=()
            [ "$preset" = tsan ] && label=(-L threaded)
            start=$SECONDS
            if ctest --preset "$preset" -j "$jobs" "${label[@]}" >"$work/ctest.log" 2>&1; then
                note "round $round, $preset: $(grep -E 'tests passed' "$work/ctest.log") in $((SECONDS - start))s"
            else
                grep -E '\((Failed|Timeout|Subprocess aborted|Exception)\)|tests passed' "$work/ctest.log" || true
                log=$(kept "$work/ctest.log" "round$round-$preset")
                note "round $round, $preset: FAILED: $(grep -E 'tests passed' "$work/ctest.log") (its output in $log)"
                failed=1
            fi
        done
        if [ "$extras" = all ]; then
            for extra in scripts/test.d/*.sh; do
                [ -e "$extra" ] || continue
                start=$SECONDS
                if bash "$extra" >"$work/extra.log" 2>&1; then
                    # node's test runner counts its tests at the end ("# pass 28"); say them
                    counts=$(grep -E '^# (pass|fail|skipped) ' "$work/extra.log" | tr -d '#' | paste -sd, - || true)
                    note "round $round, $extra: passed in $((SECONDS - start))s${counts:+ (tests:$counts)}"
                else
                    tail -n 40 "$work/extra.log"
                    log=$(kept "$work/extra.log" "round$round-$(basename "$extra" .sh)")
                    note "round $round, $extra: FAILED (its output in $log)"
                    failed=1
                fi
            done
        fi
    done
    stop_burners
fi

echo
echo "Soak summary ($(date -u +%Y-%m-%dT%H:%MZ), $jobs cores):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
