#!/usr/bin/env bash
# Registers a download client as its Windows installer would: the uninstall key
# HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Ravelink with "UninstallString" naming an
# uninstaller in the client's folder. Start, "&Run Ravelink" and the run-client option then start the
# "Ravelink.exe" of that folder.
#
#   scripts/register_client.sh [--data-dir DIR] [--reg PROGRAM] FOLDER
#   scripts/register_client.sh [--data-dir DIR] [--reg PROGRAM] --remove
#
# FOLDER      the client's folder; it should hold an executable Ravelink.exe (a program or a #! script)
# --data-dir  the program's data directory (default: the program's own default)
# --reg       the ravelink-reg to use (default build/release/bin/ravelink-reg, built first when missing)
# --remove    deletes the registration again
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

reg=""
data_dir=""
folder=""
remove=0
while [ $# -gt 0 ]; do
    case "$1" in
        --data-dir) data_dir=$2; shift 2 ;;
        --reg) reg=$2; shift 2 ;;
        --remove) remove=1; shift ;;
        -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
        -*) echo "register_client.sh: unknown option $1" >&2; exit 2 ;;
        *) folder=$1; shift ;;
    esac
done
if [ "$remove" -eq 0 ] && [ -z "$folder" ]; then
    sed -n '7,8p' "$0" >&2
    exit 2
fi

if [ -z "$reg" ]; then
    reg="$root/build/release/bin/ravelink-reg"
    if [ ! -x "$reg" ]; then
        (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target ravelink-reg >/dev/null)
    fi
fi
reg_args=()
[ -n "$data_dir" ] && reg_args=(--data-dir "$data_dir")
key='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Ravelink'

if [ "$remove" -eq 1 ]; then
    "$reg" "${reg_args[@]}" delete "$key" /f >/dev/null
    echo "The client's registration is removed."
    exit 0
fi

[ -d "$folder" ] || { echo "register_client.sh: $folder is not a folder" >&2; exit 1; }
folder=$(realpath "$folder")
case "$folder" in
    *\\*) echo "register_client.sh: a folder name with a backslash cannot be written as a Windows path" >&2; exit 1 ;;
esac
client="$folder/Ravelink.exe"
if [ ! -f "$client" ] || [ ! -x "$client" ]; then
    echo "register_client.sh: warning: $client is missing or not executable; Start will say so" >&2
else
    # What Start can run: a Linux program or a #! script (or a format binfmt_misc hands to an interpreter).
    head=$(head -c 4 "$client" | od -An -c | tr -d ' ')
    case "$head" in
        177ELF*|\#!*) ;;
        *) echo "register_client.sh: warning: $client is neither a Linux program nor a #! script (a Windows" \
                "program?); unless this system runs such files itself, Start will say it cannot start it" >&2 ;;
    esac
fi
# The Windows form of the path: Z:\ is the Linux root.
windows_folder="Z:${folder//\//\\}"
uninstall="$windows_folder\\uninst.exe"
# The program reads at most 255 characters of it, and starts paths of at most 259.
if [ ${#uninstall} -gt 255 ] || [ $((${#windows_folder} + 13)) -gt 259 ]; then
    echo "register_client.sh: the folder's path is too long for the client's registration" >&2
    exit 1
fi
"$reg" "${reg_args[@]}" add "$key" /v DisplayName /t REG_SZ /d Ravelink /f >/dev/null
"$reg" "${reg_args[@]}" add "$key" /v UninstallString /t REG_SZ /d "$uninstall" /f >/dev/null
echo "Registered: Start runs $windows_folder\\Ravelink.exe ($folder/Ravelink.exe)"
