#!/usr/bin/env bash
# Builds the Debian package ravelink_VERSION_ARCH.deb from the release build, into the current folder:
#
#   scripts/package.sh && sudo apt install ./ravelink_*.deb
#   scripts/package.sh --output DIR          the package into DIR instead
#
# What goes where is in package/CMakeLists.txt (CMake's install rules); CPack's DEB generator makes the
# package and computes its dependencies from the programs with dpkg-shlibdeps. docs/package.md has the rest.
set -euo pipefail
output=$PWD
while [ $# -gt 0 ]; do
    case "$1" in
        --output) output=$(realpath -m "$2"); shift 2 ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh
# The changelog's date is the last commit's, so the same tree gives the same package.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake --preset release >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' build/release/CMakeCache.txt)
if [ "$prefix" != /usr ]; then
    echo "package.sh: build/release installs to $prefix; a Debian package installs to /usr" >&2
    exit 1
fi
# The programs and what the package holds beside them; not the tests and benchmarks of "all".
cmake --build --preset release --target package_files -j "$(nproc)"

work=$root/build/release/package-out
rm -rf "$work"
(cd build/release && cpack -G DEB -B "$work" >"$work.log" 2>&1) || {
    cat "$work.log" >&2
    echo "package.sh: cpack failed" >&2
    exit 1
}
debs=("$work"/ravelink_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
mkdir -p "$output"
rm -f "$output"/ravelink_*.deb
cp "${debs[@]}" "$output/"
for deb in "${debs[@]}"; do echo "Built $output/$(basename "$deb")"; done
