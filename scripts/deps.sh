#!/usr/bin/env bash
# Installs what the build and the tests need and is not on the machine yet (Debian).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config python3
      libgtest-dev libgmock-dev googletest libbenchmark-dev)
# Further packages per subsystem, one per line, comments allowed.
for list in "$here"/deps.d/*.txt; do
    [ -e "$list" ] || continue
    while read -r p _; do
        case "$p" in ''|'#'*) ;; *) pkgs+=("$p") ;; esac
    done <"$list"
done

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
