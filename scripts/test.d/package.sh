#!/usr/bin/env bash
# The Debian package end to end, as root (skipped otherwise): build it and check it with lintian, install it
# with apt-get, check its files, rights, manual pages and menu entry, run the installed programs as an
# unprivileged user (the menu's command capturing with the package's capability, a replay, a live capture, the
# run-at-login command the documentation gives), then purge it and check that nothing of it is left while the
# user's data is.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
say() { echo "package step: [${SECONDS}s] $*"; }
fail() { say "FAIL: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
    say "SKIP: installing a package needs root (run it as root, as CI does)"
    exit 0
fi
if dpkg-query -W -f='${Status}' ravelink 2>/dev/null | grep -q 'install ok installed'; then
    say "SKIP: ravelink is installed on this machine; the step would replace it (apt-get purge ravelink first)"
    exit 0
fi

source tests/support/netns_pair.sh
source tests/support/packet_socket_wait.sh
tmp=$(mktemp -d)
chmod 755 "$tmp" # apt's download user reads the package from here
installed=0
pid=""
sender=""
cleanup() {
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
    [ -z "$sender" ] || kill "$sender" 2>/dev/null || true
    netns_pair_down
    if [ "$installed" -eq 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ravelink >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

# Build and check.
scripts/package.sh --output "$tmp" >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log"; fail "scripts/package.sh failed"; }
debs=("$tmp"/ravelink_*_"$(dpkg --print-architecture)".deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no ravelink_VERSION_ARCH.deb in $(ls "$tmp")"
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "ravelink_${version}_$(dpkg --print-architecture).deb" ] || fail "package named $deb"
grep -q "^project(ravelink VERSION $version " CMakeLists.txt || fail "version $version is not the project's"
dpkg-deb -f "$deb" Depends | grep -q 'libpcap' || fail "the dependencies were not computed from the programs"
lintian --fail-on error,warning "$deb" >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian found errors or warnings"; }
say "ok: $(basename "$deb") built, lintian clean"

# Install. A machine that leaves manual pages and documentation out of packages would fail the checks below.
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    -o Dpkg::Options::=--path-include=/usr/share/man/man1/ravelink-* \
    -o Dpkg::Options::=--path-include=/usr/share/doc/ravelink/* "$deb" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "apt-get install failed"; }
dpkg -L ravelink >"$tmp/files"

for f in /usr/bin/ravelink-patch /usr/bin/ravelink-monitor /usr/bin/ravelink-reg; do
    [ -x "$f" ] || fail "$f is missing"
done
for f in /usr/share/ravelink/services /usr/share/ravelink/img/background.jpg /usr/share/ravelink/img/start_normal.gif \
    /etc/ravelink/ravelink-patch.ini /etc/ravelink/ravelink-monitor.ini \
    /usr/share/applications/ravelink-patch.desktop /usr/share/icons/hicolor/48x48/apps/ravelink-patch.png \
    /usr/share/doc/ravelink/README.md /usr/share/doc/ravelink/copyright /usr/share/doc/ravelink/changelog.gz; do
    [ -f "$f" ] || fail "$f is missing"
done
conffiles=$(dpkg-query -W -f='${Conffiles}' ravelink)
for f in /etc/ravelink/ravelink-patch.ini /etc/ravelink/ravelink-monitor.ini; do
    grep -qF " $f " <<<"$conffiles" || fail "$f is not a configuration file"
done
grep -qx 'License: Expat' /usr/share/doc/ravelink/copyright &&
    grep -qF ' Permission is hereby granted, free of charge' /usr/share/doc/ravelink/copyright ||
    fail "the copyright file does not carry LICENSE"
setid=$(xargs -d '\n' -a "$tmp/files" sh -c 'find "$@" -maxdepth 0 -type f -perm /6000' sh)
[ -z "$setid" ] || fail "setuid or setgid: $setid"
for page in ravelink-patch ravelink-monitor ravelink-reg; do
    man -w "$page" >/dev/null || fail "man -w $page finds no page"
done
/usr/bin/ravelink-monitor --help >"$tmp/help" && grep -q '^Usage: ravelink-monitor' "$tmp/help" || fail "ravelink-monitor --help"
say "ok: $(wc -l <"$tmp/files") paths installed, conffiles, copyright, manual pages, --help"

caps=1
for f in /usr/bin/ravelink-monitor /usr/bin/ravelink-patch; do
    if ! getcap "$f" | grep -q 'cap_net_raw=ep$'; then
        grep -q "could not be given the capability cap_net_raw" "$tmp/install.log" ||
            fail "$f has no cap_net_raw, and the install said nothing of it"
        caps=0
    fi
done
[ -z "$(getcap /usr/bin/ravelink-reg)" ] || fail "ravelink-reg has a capability"
if [ "$caps" -eq 1 ]; then
    say "ok: cap_net_raw on ravelink-monitor and ravelink-patch"
else
    say "note: this file system keeps no file capabilities (the install said so); captures as a user skipped"
fi

# An unprivileged user with a home of its own, no groups and no inheritable capabilities: only the programs'
# file capabilities can grant it a right.
home="$tmp/home"
mkdir -p "$home" && chown nobody:nogroup "$home"
as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all
    env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8)
data="$home/.config/ravelink"
netns_pair_up rlp

# The menu's command, as the user, in the test's namespace: with the capability its watcher captures.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/ravelink-patch.desktop)
[ "$exec_line" = ravelink-patch ] || fail "the menu entry runs '$exec_line'"
ip netns exec "$local_ns" "${as_user[@]}" "$exec_line" --display=none >"$tmp/patch.out" 2>"$tmp/patch.err" &
pid=$!
if [ "$caps" -eq 1 ]; then
    packet_wait_capturing "$pid" watcher || { cat "$tmp/patch.err"; fail "the installed ravelink-patch does not capture"; }
else
    deadline=$((SECONDS + 60))
    until grep -q "running without a display" "$tmp/patch.err"; do
        kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] || { cat "$tmp/patch.err"; fail "ravelink-patch did not start"; }
        sleep 0.05
    done
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { cat "$tmp/patch.err"; fail "ravelink-patch ended with status $status"; }
cmp -s "$data/store/usr/bin/ravelink-patch.ini" /etc/ravelink/ravelink-patch.ini ||
    fail "the user's settings are not the defaults, in the user's store"
[ -z "$(dpkg --verify ravelink)" ] || { dpkg --verify ravelink; fail "running the programs changed the package's files"; }
[ ! -e /usr/bin/ravelink-patch.ini ] && [ "$(ls /etc/ravelink)" = $'ravelink-monitor.ini\nravelink-patch.ini' ] ||
    fail "a file was written beside the programs or among the defaults"
say "ok: the menu's command runs as a user$([ "$caps" -eq 0 ] || echo ' and captures'); its settings went to the user's store"

# A replay as the user, after the administrator changed a default: it is read, with the installed services.
python3 - "$tmp/small.pcap" <<'PY'
import struct, sys
frame = (b'\x02' * 6 + b'\x04' * 6 + b'\x08\x00'
         + struct.pack('!BBHHHBBH4s4s', 0x45, 0, 48, 0, 0, 64, 17, 0, bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2]))
         + struct.pack('!HHHH', 40000, 53, 28, 0) + b'q' * 20)
with open(sys.argv[1], 'wb') as f:
    f.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
    for i in range(3):
        f.write(struct.pack('<IIII', 1700000000 + i, 0, len(frame), len(frame)) + frame)
PY
chmod 644 "$tmp/small.pcap"
replay() {
    "${as_user[@]}" /usr/bin/ravelink-monitor --adapter "file:$tmp/small.pcap" --print-table >"$tmp/replay.out" \
        2>"$tmp/replay.err" || { cat "$tmp/replay.err"; fail "the replay ended with status $?"; }
    tail -n 1 "$tmp/replay.out" | grep -q '^All packets: 3 ' || { cat "$tmp/replay.out"; fail "the replay counted wrong"; }
    grep -P '^10\.0\.0\.1\t40000\t10\.0\.0\.2\t' "$tmp/replay.out" | cut -f4
}
sed -i 's/^portresolve=0$/portresolve=1/' /etc/ravelink/ravelink-monitor.ini
[ "$(replay)" = domain ] || fail "the administrator's default or the installed services were not read"
grep -qx 'portresolve=1' "$data/store/usr/bin/ravelink-monitor.ini" || fail "the user's copy lacks the default"
sed -i 's/^portresolve=1$/portresolve=0/' "$data/store/usr/bin/ravelink-monitor.ini"
[ "$(replay)" = 53 ] || fail "the user's own setting did not win over the default"
say "ok: a replay as a user reads the administrator's default, the installed services and then the user's copy"

# A live capture as the user, with only the package's capability: the flow shows in a printed table.
if [ "$caps" -eq 1 ]; then
    netns_pair_trickle
    ip netns exec "$local_ns" "${as_user[@]}" /usr/bin/ravelink-monitor --adapter veth0 --print-every 1 \
        >"$tmp/live.out" 2>"$tmp/live.err" &
    pid=$!
    deadline=$((SECONDS + 60))
    until grep -qP '^198\.18\.0\.2\t40000\t198\.18\.0\.1\t9\tUDP\t' "$tmp/live.out"; do
        kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] ||
            { cat "$tmp/live.out" "$tmp/live.err"; fail "the live capture as a user missed the flow"; }
        sleep 0.1
    done
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || { cat "$tmp/live.err"; fail "the live capture ended with status $status"; }
    say "ok: a live capture as a user, without sudo"
fi

# The run-at-login command of the documentation, as the user.
"${as_user[@]}" ravelink-reg add 'HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' \
    /v 'Ravelink Acceleration Patch' /d '"Z:\usr\bin\ravelink-patch"' >/dev/null
grep -qx 'Exec=/usr/bin/ravelink-patch' "$home"/.config/autostart/ravelink-run-*.desktop ||
    fail "the run-at-login command made no autostart entry for /usr/bin/ravelink-patch"
say "ok: the documented run-at-login command registers /usr/bin/ravelink-patch"

# Purge: nothing of the package is left, the user's data is, and the purge said where it lives.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ravelink >"$tmp/purge.log" 2>&1 ||
    { cat "$tmp/purge.log"; fail "apt-get purge failed"; }
installed=0
grep -q "each user's data stays" "$tmp/purge.log" || { cat "$tmp/purge.log"; fail "purge did not say where the data lives"; }
left=0
while IFS= read -r path; do
    # Folders the system shares (/usr/bin, /usr/share/man/man1...) stay, with others' files or owners.
    if [ -e "$path" ] && { [ ! -d "$path" ] || [ -z "$(ls -A "$path")" ]; } && ! dpkg -S "$path" >/dev/null 2>&1; then
        echo "left behind: $path" >&2
        left=1
    fi
done <"$tmp/files"
for dir in /etc/ravelink /usr/share/ravelink /usr/share/doc/ravelink; do
    [ ! -e "$dir" ] || { echo "left behind: $dir" >&2; left=1; }
done
[ "$left" -eq 0 ] || fail "the purge left files of the package"
[ -f "$data/HKCU.reg" ] && [ -f "$data/store/usr/bin/ravelink-monitor.ini" ] || fail "the purge removed a user's data"
say "ok: purged; nothing of the package is left, the user's data is"
