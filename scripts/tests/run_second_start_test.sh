#!/usr/bin/env bash
# run_second_start_test.sh BUILD: scripts/run-client while another client holds the single-instance lock of
# its root starts neither the cameras nor a log follower, lets the new client refuse, and ends with it.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- run-client's output:"
  cat "$work/out" 2>/dev/null || true
  exit 1
}

export KALEIDAN_ROOT=$work/root
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$KALEIDAN_ROOT/run"
lock="$KALEIDAN_ROOT/run/Global_Kaleidan_vorn.lock"
# Another client: a process that holds the lock as the named mutex does (the lock goes with it).
(
  exec 9>"$lock"
  flock 9
  exec sleep 600
) &
holder=$!
inode=
for _ in $(seq 1 300); do
  [ -e "$lock" ] && inode=$(stat -c %i "$lock") && grep -qE ":${inode} " /proc/locks && break
  sleep 0.1
done
grep -qE ":${inode} " /proc/locks || fail "the lock holder did not take the lock"

# Generous for a loaded machine: the refusal box closes itself after a few seconds.
status=0
timeout 240 "$source_dir/scripts/run-client" "$build" >"$work/out" 2>&1 </dev/null || status=$?
[ "$status" -ne 124 ] || fail "run-client did not end after the refusal (it follows the other client)"
# The refused client fails, and the script with it.
[ "$status" -eq 1 ] || fail "run-client ended with status $status, not the refused start's 1"
grep -q "a client already runs" "$work/out" || fail "no word that a client already runs"
grep -q "Application already started" "$work/out" || fail "the new client did not refuse"
[ ! -e "$KALEIDAN_ROOT/camsim.log" ] || fail "the cameras were started for the refused client"
kill -0 "$holder" 2>/dev/null || fail "the other client was disturbed"
echo "PASS"
