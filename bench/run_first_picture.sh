#!/usr/bin/env bash
# run_first_picture.sh [RUNS]: on a warm build, how long `scripts/run` takes until each emulated camera
# has delivered its first picture for the live view, and until the client reports its start. Each run uses
# a fresh system root, so the client attaches and configures all three cameras as on a first start; the
# build folder is left warm. Prints one line a run and the machine's load average.
#
# Times are from the start of `scripts/run` (dependency check, no-op build, settings, certificate,
# camsim, client) to camsim's record of the request (its transcript, wall clock): "attach" is the
# loader's first image (its attach check), "picture" the first image after it, which the grid paints at
# its next 25 ms refresh.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
scripts/build default Kaleidan camsim >/dev/null
source scripts/run-common.sh
work=$(mktemp -d)
root=$work/root
run_pid=
stop() {
  # The client holds its guard on its root; ending it ends scripts/run, which ends camsim.
  local pid
  if [ -d "$root" ]; then
    for pid in $(client_pids); do
      kill -TERM "$pid" 2>/dev/null || true
    done
  fi
  [ -n "$run_pid" ] && wait "$run_pid" 2>/dev/null || true
  run_pid=
}
trap 'stop; rm -rf "$work"' EXIT

ms() { date +%s%3N; }
# first_image ADDRESS N: the time of the N-th image request to the camera at ADDRESS, or nothing.
first_image() {
  grep -F "\"camera\":\"$1\"" "$work/transcript.jsonl" 2>/dev/null | grep -F '"file":"image?' |
    sed -n "$2{s/^{\"time_ms\":\([0-9]*\),.*/\1/p}"
}

for run in $(seq 1 "$runs"); do
  rm -rf "$work/root" "$work/transcript.jsonl"
  start=$(ms)
  KALEIDAN_ROOT=$work/root KALEIDAN_CAMSIM_TRANSCRIPT=$work/transcript.jsonl QT_QPA_PLATFORM=offscreen \
    scripts/run >"$work/run.out" 2>&1 </dev/null &
  run_pid=$!
  started=
  deadline=$((start + 120000))
  while [ "$(ms)" -lt "$deadline" ]; do
    if [ -z "$started" ] && grep -qs "started=success" "$work/root/ProgramData/Video Application/kdlog.dat"; then
      started=$(($(ms) - start))
    fi
    [ -n "$started" ] && [ -n "$(first_image 127.0.1.1 2)" ] && [ -n "$(first_image 127.0.1.2 2)" ] &&
      [ -n "$(first_image 127.0.1.3 2)" ] && break
    sleep 0.05
  done
  line="run $run:"
  for address in 127.0.1.1 127.0.1.2 127.0.1.3; do
    attach=$(first_image "$address" 1)
    picture=$(first_image "$address" 2)
    line+=" $address attach ${attach:+$((attach - start)) ms} picture ${picture:+$((picture - start)) ms};"
  done
  echo "$line client started (log) ${started:-?} ms"
  stop
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
