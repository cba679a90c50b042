#!/usr/bin/env bash
# Installs the program into a folder of its own and registers it to start at login, as its Windows installer
# would: the per-user Run value "Ravelink Acceleration Patch" gets the installed program's command line, and
# the registry store turns that value into an XDG autostart entry.
#
#   scripts/install.sh [--prefix DIR] [--data-dir DIR] [--from DIR] [--no-run-at-login]
#   scripts/install.sh --uninstall [--prefix DIR] [--data-dir DIR]
#
# --prefix    where the program goes (default ~/.local/opt/ravelink)
# --data-dir  the data directory the installed program is to use (default: the program's own default);
#             when given it is also passed to the program in the Run command
# --from      the built programs (default build/release/bin, built first when missing)
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="${HOME}/.local/opt/ravelink"
from=""
data_dir=""
run_at_login=1
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix=$2; shift 2 ;;
        --data-dir) data_dir=$2; shift 2 ;;
        --from) from=$2; shift 2 ;;
        --no-run-at-login) run_at_login=0; shift ;;
        --uninstall) uninstall=1; shift ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "install.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

run_key='HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
value='Ravelink Acceleration Patch'
prefix=$(realpath -m "$prefix")
manifest="$prefix/.ravelink-installed"
reg_args=()
[ -n "$data_dir" ] && reg_args=(--data-dir "$data_dir")

if [ "$uninstall" -eq 1 ]; then
    if [ -x "$prefix/ravelink-reg" ]; then
        # Removing the value removes the autostart entry with it.
        "$prefix/ravelink-reg" "${reg_args[@]}" delete "$run_key" /v "$value" >/dev/null 2>&1 || true
    fi
    if [ -f "$manifest" ]; then
        # Only what the install put there; the folder goes when nothing else is left in it.
        while IFS= read -r f; do rm -rf -- "${prefix:?}/$f"; done <"$manifest"
        rm -f -- "$manifest"
        rmdir -- "$prefix" 2>/dev/null || true
    fi
    echo "Uninstalled from $prefix"
    exit 0
fi

if [ -z "$from" ]; then
    from=build/release/bin
    if [ ! -x "$from/ravelink-patch" ] || [ ! -x "$from/ravelink-reg" ]; then
        scripts/deps.sh
        cmake --preset release >/dev/null
        cmake --build --preset release -j "$(nproc)"
    fi
fi
for needed in ravelink-patch ravelink-reg; do
    [ -x "$from/$needed" ] || { echo "install.sh: $from/$needed is missing" >&2; exit 1; }
done
case "$prefix$data_dir" in
    *'"'*|*$'\n'*) echo "install.sh: the prefix and data folder cannot hold a quote or a line break" >&2; exit 1 ;;
esac

mkdir -p "$prefix"
: >"$manifest"
# The programs (ravelink-*), the img folder and the data files beside them; not the test and benchmark
# programs that share the build's bin folder.
for f in "$from"/*; do
    name=$(basename "$f")
    if [ -d "$f" ]; then
        [ "$name" = img ] || continue
        rm -rf -- "${prefix:?}/img"
        cp -R -- "$f" "$prefix/img"
    elif [ -x "$f" ]; then
        case "$name" in ravelink-*) ;; *) continue ;; esac
        cp -- "$f" "$prefix/$name.new" && mv -f -- "$prefix/$name.new" "$prefix/$name"
    else
        cp -- "$f" "$prefix/$name"
    fi
    echo "$name" >>"$manifest"
done

if [ "$run_at_login" -eq 1 ]; then
    # The command as Windows would run it: the program's Windows path (Z:\ is the Linux root), quoted. No
    # --no-browser: at login the program shows its dialog, as it does on Windows.
    command="\"Z:${prefix//\//\\}\\ravelink-patch\""
    if [ -n "$data_dir" ]; then
        abs_data=$(realpath -m "$data_dir")
        command="$command --data-dir \"$abs_data\""
    fi
    "$prefix/ravelink-reg" "${reg_args[@]}" add "$run_key" /v "$value" /t REG_SZ /d "$command" >/dev/null
    echo "Registered to start at login: $command"
fi
echo "Installed to $prefix"
