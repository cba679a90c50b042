# Shared by the comparison scripts: source it.

# bench_setup PROGRAM...: $bin is the release build's programs folder, in which every PROGRAM must be built,
# and $work a folder removed on exit that tcpdump can read (it may drop to its own user).
bench_setup() {
    bin=build/release/bin
    local program
    for program in "$@"; do
        [ -x "$bin/$program" ] || {
            echo "$bin/$program is missing: cmake --build --preset release first"
            exit 1
        }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    chmod 755 "$work"
}

# best_ns OUT COMMAND...: the best wall time in nanoseconds of three runs of COMMAND, with its standard output
# going to OUT: null (/dev/null), pipe (through cat) or a file path. Standard error is dropped.
best_ns() {
    local out=$1 best=0 start end
    shift
    for _ in 1 2 3; do
        start=$(date +%s%N)
        case $out in
        null) "$@" >/dev/null 2>&1 ;;
        pipe) "$@" 2>/dev/null | cat >/dev/null ;;
        *) "$@" >"$out" 2>/dev/null ;;
        esac
        end=$(date +%s%N)
        if [ "$best" -eq 0 ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
    done
    echo "$best"
}
