#!/usr/bin/env bash
# station.sh [SECONDS [WARMUP]]: what a whole station spends per recorded frame. The real client records 16
# emulated QV0420 cameras (1600 x 1200) on loopback, every frame (save_interval 0) to drive C of a fresh
# system root, with its grid shown on a virtual screen (Xvfb; offscreen when there is none). After WARMUP
# seconds (default 20) it measures SECONDS (default 60): the frames recorded per second (from the archive's
# descriptors, which trail the recording by about a second at both ends), the client's cores and CPU per
# recorded frame (utime + stime from /proc/<pid>/stat). Once the client has ended, the raw full-size
# TurboJPEG decode of up to 300 of the frames it recorded is measured (bench_archive's
# BM_RecordedFrameDecode), and the ratio of the two printed with the load average.
#   STATION_PERF=FILE   also records a profile of the client during the measurement (perf record -g -p)
#                       and prints its shares by part (bench/station_shares.sh)
#   STATION_BUILD=DIR   runs the programs of that build folder (a copy kept for a before/after comparison)
#                       instead of building this tree's
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench-common.sh
source bench/bench-common.sh
seconds=${1:-60}
warmup=${2:-20}
cameras=16
if [ -n "${STATION_BUILD:-}" ]; then
  build=$(cd "$STATION_BUILD" && pwd)
else
  scripts/build default Kaleidan camsim bench_archive >/dev/null
  build=$(pwd)/build
fi

work=$(mktemp -d)
root=$work/root
client_pid=
camsim_pid=
xvfb_pid=
cleanup() {
  [ -n "$client_pid" ] && stop_pid "$client_pid" 40
  [ -n "$camsim_pid" ] && stop_pid "$camsim_pid" 5
  [ -n "$xvfb_pid" ] && stop_pid "$xvfb_pid" 5
  rm -rf "$work"
}
trap cleanup EXIT

# The settings: 16 cameras of model 4 (QV0420) at 127.0.1.1 ... 127.0.1.16, every frame recorded to C.
data="$root/ProgramData/Video Application"
mkdir -p "$data" "$root/C"
{
  printf '%s\r\n' '[common]' "cameras=$cameras"
  for k in $(seq 1 "$cameras"); do
    printf '%s\r\n' "[camera$k]" "ip=127.0.1.$k" 'model=4' 'disk=C' 'save_mode=0' 'save_interval=0'
  done
} >"$data/Kaleidan.ini"
chmod 600 "$data/Kaleidan.ini"
export KALEIDAN_ROOT=$root

# Other runs on the machine may hold the usual camera ports: each attempt takes a port offset of its own.
addresses=()
for k in $(seq 1 "$cameras"); do addresses+=("127.0.1.$k=420"); done
for _ in 1 2 3 4 5; do
  export KALEIDAN_CAMERA_PORT_OFFSET=$((20000 + RANDOM % 40000))
  "$build/camsim/camsim" --control "$work/camsim.sock" "${addresses[@]}" >"$work/camsim.log" 2>&1 &
  camsim_pid=$!
  for _ in $(seq 1 200); do
    [ "$(grep -c ' ready' "$work/camsim.log" || true)" -ge "$cameras" ] && break
    kill -0 "$camsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$camsim_pid" 2>/dev/null && break
  wait "$camsim_pid" 2>/dev/null || true
  camsim_pid=
  rm -f "$work/camsim.sock"
done
[ -n "$camsim_pid" ] || { cat "$work/camsim.log"; exit 1; }

screen="offscreen"
if command -v Xvfb >/dev/null; then
  display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$display"
  unset QT_QPA_PLATFORM
  screen="Xvfb :$display 1920x1200"
else
  export QT_QPA_PLATFORM=offscreen
fi

(cd "$build/programs" && exec ./Kaleidan) >"$work/client.log" 2>&1 &
client_pid=$!

# recorded: "camera frames" lines of every camera's frames described on disk now (1 header byte, 13 a frame).
recorded() {
  find "$root/C" -name descriptor2.dat -printf '%s %P\n' 2>/dev/null |
    awk '{ if (match($0, /\/camera\/[0-9]+\//)) { c = substr($0, RSTART + 8, RLENGTH - 9); n[c] += ($1 - 1) / 13 } }
         END { for (c in n) print c, n[c] }'
}
cpu_ticks() { sed 's/.*) //' "/proc/$client_pid/stat" | awk '{ print $12 + $13 }'; }

sleep "$warmup"
kill -0 "$client_pid" 2>/dev/null || { echo "station: the client ended"; cat "$work/client.log"; exit 1; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
recorded >"$work/before"
ticks_before=$(cpu_ticks)
start=$(date +%s.%N)
if [ -n "${STATION_PERF:-}" ]; then
  perf record -g -p "$client_pid" -o "$STATION_PERF" -- sleep "$seconds" >/dev/null 2>&1
else
  sleep "$seconds"
fi
ticks_after=$(cpu_ticks)
end=$(date +%s.%N)
recorded >"$work/after"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
stop_pid "$client_pid" 40
client_pid=

decode_ms=$(KD_STATION_ARCHIVE="$root/C" "$build/bench/bench_archive" --benchmark_filter='^BM_RecordedFrameDecode' \
  2>/dev/null | awk '$1 ~ /^BM_RecordedFrameDecode/ { print $4 }')

awk -v start="$start" -v end="$end" -v ticks=$((ticks_after - ticks_before)) -v hz="$(getconf CLK_TCK)" \
  -v cores="$(nproc)" -v cameras="$cameras" -v decode="${decode_ms:-0}" -v screen="$screen" \
  -v load_before="$load_before" -v load_after="$load_after" '
  BEGIN { seconds = end - start }
  FNR == NR { before[$1] = $2; next }
  { per = ($2 - before[$1]) / seconds; total += per; if (min == "" || per < min) min = per; if (per > max) max = per; seen++ }
  END {
    cpu = ticks / hz
    frames = total * seconds
    per_frame = 0
    if (frames > 0) per_frame = cpu * 1000 / frames
    printf "station: %d cameras QV0420 1600x1200, every frame recorded, grid on %s, %.0f s measured\n", cameras, screen, seconds
    printf "frames recorded a second: %.1f, per camera %.1f (cameras recording %d, slowest %.1f, fastest %.1f)\n",
      total, total / cameras, seen, min, max
    printf "client: %.2f of %d cores, %.2f ms CPU per recorded frame\n", cpu / seconds, cores, per_frame
    printf "raw full-size decode of the recorded frames: %.2f ms a frame\n", decode
    if (decode > 0 && per_frame > 0) printf "CPU per recorded frame / raw decode: %.2f\n", per_frame / decode
    printf "load average: %s before, %s after\n", load_before, load_after
  }' "$work/before" "$work/after"
if [ -n "${STATION_PERF:-}" ]; then
  echo "profile of the client by part:"
  bench/station_shares.sh "$STATION_PERF"
fi
