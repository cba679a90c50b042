#!/usr/bin/env bash
# No #include points up a layer. Every source folder stands on a floor of the table below: a file may
# include the headers of its own folder and of folders on lower floors, never those of another folder on
# its own floor or of a higher one. The platform's floors lie below the program's, so platform code never
# includes program headers (app, accel, tray, res, monitor); tests and benchmarks stand on top. The
# libraries' link dependencies in the CMakeLists follow the same floors. Reads the sources only, no build.
set -euo pipefail
cd "$(dirname "$0")/../.."

# floor  folders
export FLOORS='
0  platform/kernel
1  platform/user platform/registry platform/profile platform/net
2  platform/comctl platform/shell
3  platform/framework platform/display
4  platform/notifier
5  res accel tray monitor/address
6  monitor/config monitor/export
7  monitor/engine
8  monitor/host app
9  tests
10 bench
'

# A row naming a folder that is gone is an error too, so the table never outlives the tree.
for folder in $(awk 'NF { $1 = ""; print }' <<<"$FLOORS"); do
    [ -d "$folder" ] || { echo "layers: $folder is in the table of scripts/test.d/layers.sh but not in the tree"; exit 1; }
done

sources=$(find . \( -path ./build -o -path './.*' -o -name node_modules \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.cc' -o -name '*.c' -o -name '*.h' -o -name '*.hpp' -o -name '*.inc' \) -print |
    sed 's|^\./||' | sort)
[ -n "$sources" ] || { echo "layers: no sources found"; exit 1; }

# The input: first the list of source files (to resolve an include relative to its file's folder, as the
# compiler tries first), then "file:line:text" of every quoted include.
{
    echo "$sources"
    echo "--"
    # shellcheck disable=SC2086
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $sources || true
} | awk '
function folder_of(path,    i, best) {
    best = ""
    for (i = 1; i <= nfolders; i++)
        if (index(path, folders[i] "/") == 1 && length(folders[i]) > length(best))
            best = folders[i]
    return best
}
function rule(    i, f, line) {
    print "layers: a file may include its own folder and the folders on lower floors only:"
    for (f = 0; f <= maxfloor; f++) {
        line = "  floor " f ":"
        for (i = 1; i <= nfolders; i++)
            if (floor[folders[i]] == f)
                line = line " " folders[i]
        print line
    }
    printf "  (floors 0 to %d are the platform: platform code never includes%s)\n", pmax, program
}
BEGIN {
    n = split(ENVIRON["FLOORS"], rows, "\n")
    for (r = 1; r <= n; r++) {
        ncells = split(rows[r], cell, " ")
        for (c = 2; c <= ncells; c++) {
            folders[++nfolders] = cell[c]
            floor[cell[c]] = cell[1] + 0
        }
        if (ncells > 1 && cell[1] + 0 > maxfloor)
            maxfloor = cell[1] + 0
    }
    # The platform lies below the program, and the tests and benchmarks above both.
    pmax = -1; qmin = maxfloor + 1
    for (i = 1; i <= nfolders; i++) {
        f = folders[i]
        if (index(f, "platform/") == 1) {
            if (floor[f] > pmax) pmax = floor[f]
        } else {
            if (floor[f] < qmin) qmin = floor[f]
            if (f != "tests" && f != "bench") program = program " " f
        }
    }
    if (qmin <= pmax) {
        print "layers: the table puts a program folder on a platform floor"
        tablebad = 1
        exit 2
    }
    listing = 1
}
listing && $0 == "--" { listing = 0; next }
listing {
    known[$0] = 1
    files++
    if (folder_of($0) == "")
        unplaced[++nunplaced] = $0
    next
}
{
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    lineno = rest; sub(/:.*/, "", lineno)
    target = rest; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
    dir = file; if (!sub(/\/[^\/]*$/, "", dir)) dir = ""
    if (dir != "" && ((dir "/" target) in known))
        target = dir "/" target
    from = folder_of(file); to = folder_of(target)
    includes++
    if (from == "" || to == "" || to == from || floor[to] < floor[from])
        next
    printf "%s:%s: includes %s (%s, floor %d) from %s (floor %d)\n", file, lineno, target, to, floor[to], from, floor[from]
    bad++
}
END {
    if (tablebad)
        exit 2
    for (i = 1; i <= nunplaced; i++)
        printf "%s: its folder has no floor in scripts/test.d/layers.sh; add the folder to the table there\n", unplaced[i]
    if (bad || nunplaced) {
        rule()
        printf "layers: FAILED: includes pointing up a floor: %d; files on no floor: %d\n", bad, nunplaced
        exit 1
    }
    rule()
    printf "layers: %d quoted includes in %d files, none points up a floor\n", includes, files
}'
