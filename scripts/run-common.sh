# Sourced by the run scripts (run-client, run-camseeder, run-procwarden, run-reelsmith, run-vzk), from the
# repository folder: the system root, the cameras' ports and the emulator that every run shares.

# run_root: the system root KALEIDAN_ROOT (default build/run-root), made when missing (0700), absolute and exported;
# sets root and data (its data folder).
run_root() {
  root=${KALEIDAN_ROOT:-build/run-root}
  # A root made here is this account's alone, as the programs make one; an administrator's stays as it is.
  [ -d "$root" ] || { mkdir -p -- "$(dirname -- "$root")" && { mkdir -m 0700 -- "$root" 2>/dev/null || [ -d "$root" ]; }; }
  root=$(cd "$root" && pwd)
  export KALEIDAN_ROOT=$root
  data="$root/ProgramData/Video Application"
}

# camera_ports: the cameras' ports (69 and 80) move up by KALEIDAN_CAMERA_PORT_OFFSET, 10000 unless the caller
# set one, so that no root is needed, and runs on one machine with offsets of their own never answer each
# other's discovery.
camera_ports() {
  export KALEIDAN_CAMERA_PORT_OFFSET=${KALEIDAN_CAMERA_PORT_OFFSET:-10000}
  if ! [[ "$KALEIDAN_CAMERA_PORT_OFFSET" =~ ^[0-9]{1,5}$ ]] || [ "$KALEIDAN_CAMERA_PORT_OFFSET" -gt 64000 ]; then
    echo "run: KALEIDAN_CAMERA_PORT_OFFSET=\"$KALEIDAN_CAMERA_PORT_OFFSET\" is no number from 0 to 64000" >&2
    exit 2
  fi
}

# The client's single-instance guard (which the set-up tool takes too) is a read lock on one byte of the root
# folder: NamedMutex::Offset("Global\Kaleidan_vorn"), which platform/namedmutex's test holds to this number.
client_byte=587087389250702300

# client_lock: the kernel's line for the client's guard on $root (procfs's format), as an extended regex.
client_lock() {
  local inode
  inode=$(stat -c %i "$root") || return 1
  echo "OFDLCK +ADVISORY +READ +-?[0-9]+ +[0-9a-f]+:[0-9a-f]+:${inode} ${client_byte} ${client_byte}\$"
}

# client_running: whether a process holds the client's guard on $root (the lock table, without taking it).
client_running() {
  local lock
  lock=$(client_lock) && grep -qE "$lock" /proc/locks
}

# client_pids: the processes that hold the client's guard on $root, one a line: the lock table names none for
# such a lock, each holder's descriptor lists it.
client_pids() {
  local lock
  lock=$(client_lock) || return 0
  grep -lE "$lock" /proc/[0-9]*/fdinfo/* 2>/dev/null | cut -d/ -f3 | sort -u
}

# start_cameras BUILD WHO: starts camsim of the build folder BUILD in the background with the cameras of
# scripts/run-cameras (those the root's Kaleidan.ini names), its log camsim.log in the root; await_cameras
# waits until each answers, stop_cameras ends it. KALEIDAN_CAMSIM_TRANSCRIPT=1 keeps camsim's record of every exchange in
# the root's camsim-transcript.jsonl, any other value names the file (bench/run_first_picture); off by
# default, as it grows with every frame. WHO prefixes the script's own lines.
camsim_pid=
start_cameras() {
  local build=$1 who=$2 listed
  listed=$(scripts/run-cameras "$root")
  mapfile -t cameras <<<"$listed"
  local transcript=()
  case "${KALEIDAN_CAMSIM_TRANSCRIPT:-}" in
    "") ;;
    1) transcript=(--transcript "$root/camsim-transcript.jsonl") ;;
    *) transcript=(--transcript "$KALEIDAN_CAMSIM_TRANSCRIPT") ;;
  esac
  rm -f "$root/camsim.sock"
  echo "$who: camsim ${cameras[*]} (ports moved up by KALEIDAN_CAMERA_PORT_OFFSET=$KALEIDAN_CAMERA_PORT_OFFSET)"
  "$build/camsim/camsim" --control "$root/camsim.sock" "${transcript[@]}" "${cameras[@]}" >"$root/camsim.log" 2>&1 &
  camsim_pid=$!
}

await_cameras() {
  local who=$1
  for _ in $(seq 1 200); do
    if ! kill -0 "$camsim_pid" 2>/dev/null; then
      echo "$who: camsim ended at once:"
      cat "$root/camsim.log"
      exit 1
    fi
    [ "$(grep -c ' ready' "$root/camsim.log" || true)" -ge ${#cameras[@]} ] && break
    sleep 0.1
  done
  cat "$root/camsim.log"
}

stop_cameras() {
  if [ -n "$camsim_pid" ]; then
    kill -TERM "$camsim_pid" 2>/dev/null || true
    wait "$camsim_pid" 2>/dev/null || true
    camsim_pid=
  fi
}

# camera_page: the first camera's page, "http://ADDRESS:PORT/".
camera_page() {
  local first=${cameras[0]%%=*}
  echo "http://$first:$((80 + 10#$KALEIDAN_CAMERA_PORT_OFFSET))/"
}
