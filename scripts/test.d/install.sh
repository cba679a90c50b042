#!/usr/bin/env bash
# The install step end to end: install into a prefix with a blank in its path, check the Run value and the
# autostart entry, start the program the way the desktop would, then uninstall.
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config"
mkdir -p "$HOME" "$tmp/from/img"

# A stand-in program that records how it was started; the real ravelink-reg does the registering.
cp build/release/bin/ravelink-reg "$tmp/from/"
cat >"$tmp/from/ravelink-patch" <<'PROG'
#!/bin/sh
echo "started: $*" >"$(dirname "$0")/started"
PROG
chmod +x "$tmp/from/ravelink-patch"
echo png >"$tmp/from/img/a.png"
printf '#!/bin/sh\n' >"$tmp/from/some_tests" && chmod +x "$tmp/from/some_tests"

prefix="$tmp/opt dir/ravelink"
scripts/install.sh --from "$tmp/from" --prefix "$prefix" --data-dir "$tmp/data"

fail() { echo "install.sh: $*" >&2; exit 1; }
[ -x "$prefix/ravelink-patch" ] && [ -f "$prefix/img/a.png" ] || fail "program files missing"
[ ! -e "$prefix/some_tests" ] || fail "a test program was installed"
"$prefix/ravelink-reg" --data-dir "$tmp/data" query 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' \
    /v "Ravelink Acceleration Patch" | grep -qF "\"Z:${prefix//\//\\}\\ravelink-patch\" --data-dir \"$tmp/data\"" ||
    fail "Run value not registered"

entry=$(ls "$XDG_CONFIG_HOME"/autostart/ravelink-run-*.desktop)
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "\"$prefix/ravelink-patch\" --data-dir $tmp/data" ] || fail "Exec is: $exec_line"
# Start it as the desktop would (this Exec needs no unescaping beyond the shell's own quoting).
eval "$exec_line"
grep -qx "started: --data-dir $tmp/data" "$prefix/started" || fail "the autostart command did not start the program"

scripts/install.sh --uninstall --prefix "$prefix" --data-dir "$tmp/data"
[ -z "$(ls -A "$XDG_CONFIG_HOME/autostart")" ] || fail "autostart entry left after uninstall"
[ -f "$prefix/started" ] && [ ! -e "$prefix/ravelink-patch" ] || fail "uninstall removed too little or too much"
echo "install step: ok"
