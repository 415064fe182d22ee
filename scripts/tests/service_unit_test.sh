#!/usr/bin/env bash
# service_unit_test.sh: packaging/kaleidan.service runs the client as an account of its own in the sandbox the
# README promises, with systemd alone restarting it; README.md shows the file as it stands; and systemd takes
# the unit without a word (systemd-analyze verify, where systemd is installed: skipped, saying so, elsewhere).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
unit="$source_dir/packaging/kaleidan.service"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The README's copy: the indented block after the line that names the file, without its indent.
awk '
  shown && /^$/ { blank++; next }
  shown && /^    / { while (blank > 0) { print ""; blank-- } print substr($0, 5); next }
  shown { exit }
  index($0, "The unit as it stands in `packaging/kaleidan.service`:") { shown = 1; blank = -1 }
' "$source_dir/README.md" >"$work/readme.service"
[ -s "$work/readme.service" ] || fail "README.md shows no copy of packaging/kaleidan.service"
diff -u "$work/readme.service" "$unit" >"$work/diff" || {
  cat "$work/diff"
  fail "README.md's copy of the unit is not packaging/kaleidan.service"
}

# What the README promises of it.
for line in User=kaleidan Group=kaleidan-operators UMask=0007 NoNewPrivileges=yes ProtectSystem=strict \
  ReadWritePaths=/var/lib/kaleidan ProtectHome=yes PrivateTmp=yes Environment=KALEIDAN_ROOT=/var/lib/kaleidan \
  Environment=QT_QPA_PLATFORM=offscreen Restart=on-failure WorkingDirectory=/opt/kaleidan \
  AssertPathExists=/opt/kaleidan/NoCrazy.txt; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks $line"
done
[ "$(grep -c '^User=' "$unit")" = 1 ] || fail "the unit names its account more than once"
# Settings that would break the client: setgid folders of a shared root, the joystick's devices, Qt's
# compiled regular expressions, the cameras' network, its own restarted copy outliving a killed group.
for key in RestrictSUIDSGID PrivateDevices ProtectClock MemoryDenyWriteExecute PrivateNetwork IPAddressDeny \
  KillMode DynamicUser; do
  if grep -q "^$key=" "$unit"; then fail "the unit sets $key="; fi
done

if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "SKIP: systemd-analyze is not installed, so the unit's syntax is left unchecked"
  exit 77
fi
# verify wants the program to exist: the install folder moves to a stand-in. The account need not exist.
mkdir -p "$work/opt/kaleidan" "$work/good" "$work/broken"
printf '#!/bin/sh\n' >"$work/opt/kaleidan/Kaleidan"
chmod 755 "$work/opt/kaleidan/Kaleidan"
sed "s|/opt/kaleidan|$work/opt/kaleidan|g" "$unit" >"$work/good/kaleidan.service"
# verify's status stays 0 for a key it ignores: every word it says counts.
verify() {
  local status=0
  systemd-analyze verify --man=no "$1" >"$work/verify.out" 2>&1 || status=$?
  [ "$status" = 0 ] && [ ! -s "$work/verify.out" ]
}
verify "$work/good/kaleidan.service" || {
  cat "$work/verify.out"
  fail "systemd-analyze verify finds fault with the unit"
}
# Its silence means something only where it speaks of a fault: a misspelt key and a missing program.
sed 's/^Restart=on-failure/Restart=on-falure/' "$work/good/kaleidan.service" >"$work/broken/kaleidan.service"
if verify "$work/broken/kaleidan.service"; then fail "systemd-analyze verify is silent on a bad Restart= value"; fi
sed "s|^ExecStart=.*|ExecStart=$work/missing/Kaleidan|" "$work/good/kaleidan.service" >"$work/broken/kaleidan.service"
if verify "$work/broken/kaleidan.service"; then fail "systemd-analyze verify is silent on a missing program"; fi
echo "the unit passes systemd-analyze verify"
