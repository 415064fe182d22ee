#!/usr/bin/env bash
# run_second_start_test.sh BUILD: scripts/run-client while another program holds the client's single-instance
# guard on its root (the set-up tool, which takes the same one) starts neither the cameras nor a log follower,
# lets the new client refuse, and ends with it.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
holder=
cleanup() {
  # The set-up tool writes its settings as it ends: the folder goes once it has ended (30 s at most).
  if [ -n "$holder" ] && kill "$holder" 2>/dev/null; then
    (sleep 30 && kill -KILL "$holder") >/dev/null 2>&1 &
    local watchdog=$!
    wait "$holder" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  fi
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
mkdir -p "$KALEIDAN_ROOT" "$work/tool"
# The set-up tool in loopback mode (nothing on the PC's network changes), left running with its window.
(
  cd "$work/tool"
  KALEIDAN_CAMERA_BROADCAST=127.0.0.1 KALEIDAN_CAMERA_PORT_OFFSET=47000 HOME=$work exec "$build/programs/Camseeder"
) >"$work/tool.out" 2>&1 &
holder=$!
root=$KALEIDAN_ROOT
source "$source_dir/scripts/run-common.sh"
for _ in $(seq 1 300); do
  client_running && break
  kill -0 "$holder" 2>/dev/null || break
  sleep 0.1
done
client_running || fail "the set-up tool did not take the guard: $(cat "$work/tool.out")"

# Generous for a loaded machine: the refusal box closes itself after a few seconds.
status=0
timeout 240 "$source_dir/scripts/run-client" "$build" >"$work/out" 2>&1 </dev/null || status=$?
[ "$status" -ne 124 ] || fail "run-client did not end after the refusal (it follows the other client)"
# The refused client fails, and the script with it.
[ "$status" -eq 1 ] || fail "run-client ended with status $status, not the refused start's 1"
grep -q "a client already runs" "$work/out" || fail "no word that a client already runs"
grep -q "Application already started" "$work/out" || fail "the new client did not refuse"
[ ! -e "$KALEIDAN_ROOT/camsim.log" ] || fail "the cameras were started for the refused client"
kill -0 "$holder" 2>/dev/null || fail "the set-up tool was disturbed"
echo "PASS"
