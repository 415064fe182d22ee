#!/usr/bin/env bash
# service_unit_test.sh: packaging/kaleidan.service runs the client as an account of its own in the sandbox the
# README promises, with systemd alone restarting it, on the ports packaging/kaleidan.socket holds for it;
# packaging/kaleidan-console.service runs it with its console in an operator's desktop session; README.md shows
# each file as it stands, and other ports in a drop-in that an upgrade keeps; and systemd takes the units and that
# drop-in without a word (systemd-analyze verify, the user unit in the user manager's scope, where systemd is
# installed: skipped, saying so, elsewhere).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packaging="$source_dir/packaging"
unit="$packaging/kaleidan.service"
socket="$packaging/kaleidan.socket"
console="$packaging/kaleidan-console.service"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The README's copy of each file: the indented block after the line that names it, without its indent.
for file in "$unit" "$socket" "$console"; do
  name=$(basename "$file")
  awk -v marker="as it stands in \`packaging/$name\`:" '
    shown && /^$/ { blank++; next }
    shown && /^    / { while (blank > 0) { print ""; blank-- } print substr($0, 5); next }
    shown { exit }
    index($0, marker) { shown = 1; blank = -1 }
  ' "$source_dir/README.md" >"$work/readme.$name"
  [ -s "$work/readme.$name" ] || fail "README.md shows no copy of packaging/$name"
  diff -u "$work/readme.$name" "$file" >"$work/diff" || {
    cat "$work/diff"
    fail "README.md's copy of packaging/$name is not the file"
  }
done

# has FILE LINE...: each line stands in the file as it is.
has() {
  local file=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$file" || fail "$(basename "$file") lacks $line"
  done
}
# What the README promises of them.
has "$unit" User=kaleidan Group=kaleidan-operators UMask=0007 NoNewPrivileges=yes ProtectSystem=strict \
  ReadWritePaths=/var/lib/kaleidan ProtectHome=yes PrivateTmp=yes Environment=KALEIDAN_ROOT=/var/lib/kaleidan \
  Environment=QT_QPA_PLATFORM=offscreen Restart=on-failure WorkingDirectory=/opt/kaleidan \
  RuntimeDirectory=kaleidan RuntimeDirectoryMode=0700 Environment=XDG_RUNTIME_DIR=/run/kaleidan \
  AssertPathExists=/opt/kaleidan/NoCrazy.txt Type=notify RestartPreventExitStatus=78 Sockets=kaleidan.socket \
  Requires=kaleidan.socket Also=kaleidan.socket StartLimitIntervalSec=0
[ "$(grep -c '^User=' "$unit")" = 1 ] || fail "the unit names its account more than once"
has "$socket" ListenStream=4250 ListenStream=4253 WantedBy=sockets.target TriggerLimitIntervalSec=2s \
  TriggerLimitBurst=200
[ "$(grep -c '^ListenStream=' "$socket")" = 2 ] || fail "the socket unit holds other ports than the servers' two"
# Other ports go into a drop-in, which the upgrade's copy of the unit leaves alone: the unit's own ports emptied
# first, then the servers' two. A whole copy edited in /etc would be replaced by that copy.
awk '
  /^    systemctl edit kaleidan.socket$/ { shown = 1; next }
  shown && /^    # in the editor:$/ { editor = 1; next }
  editor && /^$/ { exit }
  editor { print substr($0, 5) }
' "$source_dir/README.md" >"$work/dropin.conf"
awk 'NR == 1 && $0 != "[Socket]" { bad = 1 }
  NR == 2 && $0 != "ListenStream=" { bad = 1 }
  NR > 2 && $0 !~ /^ListenStream=[0-9]+$/ { bad = 1 }
  END { exit bad || NR != 4 }' "$work/dropin.conf" ||
  fail "README.md shows no drop-in that empties the socket unit's ports and sets two: $(cat "$work/dropin.conf")"
if grep -q 'edit --full kaleidan.socket' "$source_dir/README.md"; then
  fail "README.md has ports changed in a whole copy of the socket unit, which an upgrade replaces"
fi
# The console's unit: the operator's own account and display, started with the session, restarted by systemd.
has "$console" UMask=0007 Environment=KALEIDAN_ROOT=/var/lib/kaleidan Restart=on-failure \
  WorkingDirectory=/opt/kaleidan AssertPathExists=/opt/kaleidan/NoCrazy.txt Type=notify \
  RestartPreventExitStatus=78 PartOf=graphical-session.target WantedBy=graphical-session.target
for key in User Group Environment=QT_QPA_PLATFORM Sockets; do
  if grep -q "^$key=" "$console"; then fail "the console's unit sets $key="; fi
done
# Settings that would break the client: setgid folders of a shared root, the joystick's devices, Qt's
# compiled regular expressions, the cameras' network, its own restarted copy outliving a killed group.
for key in RestrictSUIDSGID PrivateDevices ProtectClock MemoryDenyWriteExecute PrivateNetwork IPAddressDeny \
  KillMode DynamicUser; do
  for file in "$unit" "$console"; do
    if grep -q "^$key=" "$file"; then fail "$(basename "$file") sets $key="; fi
  done
done

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed, so the units' syntax is left unchecked"
  exit 77
fi
# verify wants the program to exist: the install folder moves to a stand-in. The account need not exist. The
# user manager's scope wants a runtime folder.
mkdir -p "$work/opt/kaleidan" "$work/good/user" "$work/broken/user" "$work/runtime"
chmod 0700 "$work/runtime"
printf '#!/bin/sh\n' >"$work/opt/kaleidan/Kaleidan"
chmod 755 "$work/opt/kaleidan/Kaleidan"
for file in "$unit" "$socket"; do
  sed "s|/opt/kaleidan|$work/opt/kaleidan|g" "$file" >"$work/good/$(basename "$file")"
done
sed "s|/opt/kaleidan|$work/opt/kaleidan|g" "$console" >"$work/good/user/kaleidan-console.service"
# verify's status stays 0 for a key it ignores: every word it says counts.
verify() {
  local status=0
  XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --man=no "$@" >"$work/verify.out" 2>&1 || status=$?
  [ "$status" = 0 ] && [ ! -s "$work/verify.out" ]
}
verify "$work/good/kaleidan.service" "$work/good/kaleidan.socket" || {
  cat "$work/verify.out"
  fail "systemd-analyze verify finds fault with the unit or its socket"
}
# With the README's drop-in for other ports beside it, as systemctl edit puts it.
mkdir -p "$work/dropin/kaleidan.socket.d"
cp "$work/good/kaleidan.service" "$work/good/kaleidan.socket" "$work/dropin/"
cp "$work/dropin.conf" "$work/dropin/kaleidan.socket.d/override.conf"
verify "$work/dropin/kaleidan.service" "$work/dropin/kaleidan.socket" || {
  cat "$work/verify.out"
  fail "systemd-analyze verify finds fault with the README's drop-in for the socket unit's ports"
}
verify --user "$work/good/user/kaleidan-console.service" || {
  cat "$work/verify.out"
  fail "systemd-analyze verify --user finds fault with the console's unit"
}
# Its silence means something only where it speaks of a fault: a misspelt key, a missing program and a missing
# socket unit, and a misspelt key in the user manager's scope.
cp "$work/good/kaleidan.socket" "$work/broken/"
sed 's/^Restart=on-failure/Restart=on-falure/' "$work/good/kaleidan.service" >"$work/broken/kaleidan.service"
if verify "$work/broken/kaleidan.service"; then fail "systemd-analyze verify is silent on a bad Restart= value"; fi
sed "s|^ExecStart=.*|ExecStart=$work/missing/Kaleidan|" "$work/good/kaleidan.service" >"$work/broken/kaleidan.service"
if verify "$work/broken/kaleidan.service"; then fail "systemd-analyze verify is silent on a missing program"; fi
rm "$work/broken/kaleidan.socket"
cp "$work/good/kaleidan.service" "$work/broken/"
if verify "$work/broken/kaleidan.service"; then fail "systemd-analyze verify is silent on a missing socket unit"; fi
sed 's/^Restart=on-failure/Restart=on-falure/' "$work/good/user/kaleidan-console.service" \
  >"$work/broken/user/kaleidan-console.service"
if verify --user "$work/broken/user/kaleidan-console.service"; then
  fail "systemd-analyze verify --user is silent on a bad Restart= value"
fi
echo "the units pass systemd-analyze verify"
