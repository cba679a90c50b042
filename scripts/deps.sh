#!/usr/bin/env bash
# Installs Debian packages that are not on the machine yet, through sudo when not root.
#
#   scripts/deps.sh              what the build and the tests need: the list below and scripts/deps.d/*.txt
#   scripts/deps.sh PACKAGE...   those packages only (the benchmarks' references, npm for the browser tests)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ $# -gt 0 ]; then
    pkgs=("$@")
else
    pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3
          libgtest-dev libgmock-dev googletest libbenchmark-dev)
    # Further packages per subsystem, one per line, comments allowed.
    for list in "$here"/deps.d/*.txt; do
        [ -e "$list" ] || continue
        while read -r p _; do
            case "$p" in '' | '#'*) ;; *) pkgs+=("$p") ;; esac
        done <"$list"
    done
fi

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
