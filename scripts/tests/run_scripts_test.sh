#!/usr/bin/env bash
# run_scripts_test.sh: the run scripts of the client, the set-up tool and the launcher start the emulator with
# the cameras the root's Kaleidan.ini names (the first run's three without one), keep the caller's
# KALEIDAN_CAMERA_PORT_OFFSET for the emulator and the program, refuse one that is no port offset, and say
# nothing stale. Stand-ins for camsim and the programs record what they were given.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- output:"
  cat "$work/out" 2>/dev/null || true
  exit 1
}

build="$work/build"
mkdir -p "$build/camsim" "$build/programs/images"
# camsim: its arguments and offset on record, one ready line a camera, then it waits to be ended.
cat >"$build/camsim/camsim" <<'SH'
#!/usr/bin/env bash
printf '%s\n' "$*" >"$KALEIDAN_ROOT/camsim.args"
printf '%s\n' "$KALEIDAN_CAMERA_PORT_OFFSET" >"$KALEIDAN_ROOT/camsim.offset"
for camera in "$@"; do
  case "$camera" in 127.*) echo "camera ${camera%%=*} ready" ;; esac
done
trap 'exit 0' TERM
while :; do sleep 0.1; done
SH
# A program: its name, offset and broadcast address on record; it ends at once.
for program in Kaleidan Camseeder Procwarden; do
  cat >"$build/programs/$program" <<SH
#!/usr/bin/env bash
printf '%s %s %s\n' $program "\$KALEIDAN_CAMERA_PORT_OFFSET" "\${KALEIDAN_CAMERA_BROADCAST:-none}" >>"\$KALEIDAN_ROOT/programs.log"
SH
done
chmod +x "$build/camsim/camsim" "$build/programs/"*

export DISPLAY=:stand-in
unset KALEIDAN_CAMSIM_TRANSCRIPT QT_QPA_PLATFORM
export KALEIDAN_CAMERA_PORT_OFFSET=23456

# run SCRIPT ROOT: runs the script on ROOT; its output in $work/out.
run() {
  export KALEIDAN_ROOT=$2
  timeout 120 "$source_dir/scripts/$1" "$build" >"$work/out" 2>&1 </dev/null || fail "$1 failed"
}

echo "case: without Kaleidan.ini the set-up tool finds the first run's three cameras"
root="$work/first"
run run-camseeder "$root"
[ "$(cat "$root/camsim.args")" = "--control $root/camsim.sock 127.0.1.1=430 127.0.1.2=420 127.0.1.3=860" ] ||
  fail "camsim started with: $(cat "$root/camsim.args")"
[ "$(cat "$root/camsim.offset")" = 23456 ] || fail "camsim's offset: $(cat "$root/camsim.offset")"
[ "$(cat "$root/programs.log")" = "Camseeder 23456 127.0.0.1" ] || fail "the tool ran as: $(cat "$root/programs.log")"

echo "case: the cameras the set-up tool left in Kaleidan.ini, for each program"
for script in run-client run-camseeder run-procwarden; do
  root="$work/$script"
  mkdir -p "$root/ProgramData/Video Application"
  printf '%s\r\n' '[common]' 'cameras=6' '[camera1]' 'ip=127.0.1.9' 'mac=02-00-00-00-00-09' 'model=5' \
    '[camera2]' 'ip=127.0.1.2' 'model=4' '[camera3]' 'ip=127.0.1.3' 'mac=02-00-00-00-00-03' 'model=8' \
    '[camera4]' 'ip=127.0.1.3' 'mac=02-00-00-00-00-03' 'model=8' '[httpserver]' 'ssl_pwd=stand-in-password' \
    >"$root/ProgramData/Video Application/Kaleidan.ini"
  run "$script" "$root"
  [ "$(cat "$root/camsim.args")" = \
    "--control $root/camsim.sock 127.0.1.9=430,mac=02-00-00-00-00-09 127.0.1.2=420 127.0.1.3=860,mac=02-00-00-00-00-03" ] ||
    fail "$script: camsim started with: $(cat "$root/camsim.args")"
  [ "$(cat "$root/camsim.offset")" = 23456 ] || fail "$script: camsim's offset: $(cat "$root/camsim.offset")"
  grep -q "^[A-Za-z]* 23456 " "$root/programs.log" || fail "$script: the program ran as: $(cat "$root/programs.log")"
  if grep -q "not there yet" "$work/out"; then fail "$script says what is long done"; fi
  if [ "$script" = run-client ]; then
    grep -q "http://127.0.1.9:23536/ shows one" "$work/out" || fail "run-client names no camera page at the offset"
  fi
done

echo "case: an offset that is no port offset is refused"
for offset in 10000x 70000 -1; do
  export KALEIDAN_CAMERA_PORT_OFFSET=$offset
  status=0
  KALEIDAN_ROOT="$work/refused" "$source_dir/scripts/run-client" "$build" >"$work/out" 2>&1 </dev/null || status=$?
  [ "$status" -eq 2 ] || fail "offset $offset: status $status"
  grep -q "is no number from 0 to 64000" "$work/out" || fail "offset $offset: no word why"
  [ ! -e "$work/refused/camsim.args" ] || fail "offset $offset: camsim started"
done

echo "case: scripts/run names the programs it runs"
status=0
"$source_dir/scripts/run" kaleidoscope >"$work/out" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q "camseeder, reelsmith, procwarden, vzk" "$work/out" || fail "an unknown program: $status"
echo "PASS"
