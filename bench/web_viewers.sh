#!/usr/bin/env bash
# web_viewers.sh [OPTION...] [BUILD]: what browser viewers of the live grid cost the client and what reaches them.
# The real client (offscreen, in a fresh system root, with an account made by the build's web_test_root) records
# 16 emulated QV0420 cameras (camsim) to drive D with save_interval 250, as the browser tests do, with both
# servers on. Then, on the plain and on the secure port, for 1, 4 and 16 viewers, bench/web_viewers.py runs a window
# with no viewer and one with the viewers, each viewer doing over HTTP/1.1 what web/live.js does in a browser
# for a 16-tile layout. Prints per window: the new pictures per second that reach each viewer (mean and least),
# every 200 answer per viewer and second, the client's cores that the viewers add (and its own with none), the
# delivery from the picture's arrival at the client to its arrival at the viewer (median, 99th percentile and
# worst, in ms), failed requests, refused connections, logins tried again and the load average.
# With --standard and the video path, last the floors: the kernel's cost of writing frames of the mean size seen to
# 256 loopback streams at 25 a second, a write a frame, in a process of its own: all at once to one reader, to 16
# viewers' readers of 16 cameras each at each camera's own moment, and as the client writes them (the same, in its
# rounds of 20 ms).
# bench/web_viewers.py says exactly what each figure is.
#
#   BUILD            the build folder whose Kaleidan, camsim and web_test_root run (default this tree's build/,
#                    which must be built: cmake --build build --target Kaleidan camsim web_test_root)
#   --seconds N      each measured window (default 20)
#   --warmup N       how long the viewers pull, once all are logged in, before their window (default 5)
#   --viewers "N..." the numbers of viewers (default "1 4 16")
#   --ports "P..."   plain and/or secure (default "plain secure")
#   --connections N  kept connections per viewer (default 2, the most the page holds at once)
#   --standard       16 standard cameras instead: camsim's H.264 at 1920x1080, 25 frames a second, a key frame
#                    every 43 to 58 frames (1.7-2.3 s, camera N's every 42 + N, so that their groups drift apart as
#                    real cameras' do), over RTSP; their viewers as --paths says
#   --paths "P..."   with --standard: jpeg (the tiles pull JPEG pictures, decoded by the client) and/or video (each
#                    viewer holds --tiles live video streams, the frames as sent, as fragmented MP4), parted by
#                    blanks or commas, each measured in the same run, one after the other (default both)
#   --tiles N        video streams per viewer (default 4, the video tiles web/live.js holds: an account's streams);
#                    more than 4 (an account's live streams) and each viewer logs in as several accounts, each
#                    holding 4 of them, as a wall of many cameras would
#   --client-cpus L  runs the client on CPUs L (taskset's list, e.g. 0-3), and with --viewer-cpus the cameras and
#   --viewer-cpus L  viewers (and the floors' readers) on CPUs L, as on other machines (default: all on
#                    the CPUs the script was given)
#   --keep           keeps the temporary folder (the client's log) and names it
#   --help           shows this text
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench-common.sh
source bench/bench-common.sh
source_dir=$(pwd)

usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }

cameras=16
seconds=20
warmup=5
viewers="1 4 16"
ports="plain secure"
connections=2
standard=0
paths="jpeg video"
tiles=4
keep=0
client_cpus=
viewer_cpus=
build=
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds | --warmup | --viewers | --ports | --connections | --paths | --tiles | --client-cpus | --viewer-cpus)
      [ $# -ge 2 ] || { echo "web_viewers: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --seconds) seconds=$2 ;;
        --warmup) warmup=$2 ;;
        --viewers) viewers=$2 ;;
        --ports) ports=$2 ;;
        --connections) connections=$2 ;;
        --paths) paths=${2//,/ } ;;
        --tiles) tiles=$2 ;;
        --client-cpus) client_cpus=$2 ;;
        --viewer-cpus) viewer_cpus=$2 ;;
      esac
      shift 2
      ;;
    --keep) keep=1 && shift ;;
    --standard) standard=1 && shift ;;
    --help | -h) usage && exit 0 ;;
    -*) echo "web_viewers: unknown option \"$1\"" >&2 && usage >&2 && exit 2 ;;
    *)
      [ -z "$build" ] || { echo "web_viewers: one build folder only" >&2; exit 2; }
      build=$1 && shift
      ;;
  esac
done
for value in "$seconds" "$warmup"; do
  if ! [[ "$value" =~ ^[0-9]{1,4}$ ]] || [ "$value" -lt 1 ]; then
    echo "web_viewers: \"$value\" is no number of seconds from 1 to 9999" >&2
    exit 2
  fi
done
for n in $viewers; do
  if ! [[ "$n" =~ ^[0-9]{1,3}$ ]] || [ "$n" -lt 1 ] || [ "$n" -gt 250 ]; then
    echo "web_viewers: \"$n\" is no number of viewers from 1 to 250" >&2
    exit 2
  fi
done
if ! [[ "$connections" =~ ^[0-9]{1,2}$ ]] || [ "$connections" -lt 1 ] || [ "$connections" -gt 16 ]; then
  echo "web_viewers: \"$connections\" is no number of connections from 1 to 16" >&2
  exit 2
fi
for port in $ports; do
  case "$port" in plain | secure) ;; *) echo "web_viewers: \"$port\" is neither plain nor secure" >&2 && exit 2 ;; esac
done
for path in $paths; do
  case "$path" in jpeg | video) ;; *) echo "web_viewers: \"$path\" is neither jpeg nor video" >&2 && exit 2 ;; esac
done
if ! [[ "$tiles" =~ ^[0-9]{1,2}$ ]] || [ "$tiles" -lt 1 ] || [ "$tiles" -gt 16 ]; then
  echo "web_viewers: \"$tiles\" is no number of tiles from 1 to 16" >&2
  exit 2
fi
for cpus in "$client_cpus" "$viewer_cpus"; do
  if [ -n "$cpus" ] && ! [[ "$cpus" =~ ^[0-9]{1,4}(-[0-9]{1,4})?(,[0-9]{1,4}(-[0-9]{1,4})?){0,31}$ ]]; then
    echo "web_viewers: \"$cpus\" is no list of CPUs (as 0-3 or 0,2,4-7)" >&2
    exit 2
  fi
done
# The client, and the cameras and viewers, each on their CPUs where given.
on_client_cpus=()
on_viewer_cpus=()
[ -z "$client_cpus" ] || on_client_cpus=(taskset -c "$client_cpus")
[ -z "$viewer_cpus" ] || on_viewer_cpus=(taskset -c "$viewer_cpus")
[ "$standard" = 1 ] || paths=jpeg
build=${build:-$source_dir/build}
[ -d "$build" ] || { echo "web_viewers: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
for program in programs/Kaleidan camsim/camsim web/web_test_root; do
  [ -x "$build/$program" ] || { echo "web_viewers: $build has no $program" >&2; exit 2; }
done
for folder in web images; do
  [ -d "$build/programs/$folder" ] || { echo "web_viewers: $build has no programs/$folder" >&2; exit 2; }
done
command -v openssl >/dev/null || { echo "web_viewers: needs openssl" >&2; exit 2; }

work=$(mktemp -d)
root=$work/root
app=$work/app
client_pid=
camsim_pid=
cleanup() {
  [ -z "$client_pid" ] || stop_pid "$client_pid" 40
  [ -z "$camsim_pid" ] || stop_pid "$camsim_pid" 5
  if [ "$keep" = 1 ]; then echo "web_viewers: kept $work"; else rm -rf -- "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# free_port: a port of 127.0.0.1 that nothing holds now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A password of this run alone, never on a command line; the cheap password texts of the browser tests.
password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
key_password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
mkdir -m 0700 -- "$root"
# An account per viewer, as a site's people have: one account holds only a bounded share of a server. A viewer
# of more video tiles than an account's 4 live streams has several.
most=$(printf '%s\n' $viewers | sort -n | tail -n 1)
accounts=$((most * ((tiles + 3) / 4)))
for n in $(seq 1 "$accounts"); do printf 'bench%s\t%s\t2\n' "$n" "$password"; done |
  KALEIDAN_ROOT=$root "$build/web/web_test_root" "$root"

http_port=$(free_port)
ssl_port=$(free_port)
# Standard cameras: one RTSP port on each camera's address.
rtsp_port=$(free_port)
data="$root/ProgramData/Video Application"
mkdir -p -- "$data"
{
  printf '%s\r\n' '[common]' "cameras=$cameras"
  for k in $(seq 1 "$cameras"); do
    if [ "$standard" = 1 ]; then
      printf '%s\r\n' "[camera$k]" "url=rtsp://127.0.1.$k:$rtsp_port/main" 'disk=D'
    else
      printf '%s\r\n' "[camera$k]" "ip=127.0.1.$k" 'model=4' 'disk=D' 'save_mode=0' 'save_interval=250'
    fi
  done
  # The shared machine's disk may be short of the default reserve: keep every recorded minute.
  printf '%s\r\n' '[storage]' 'free_space_disk_=0' 'trigger_=0'
  printf '%s\r\n' '[httpserver]' 'enabled=1' "http_port=$http_port" "ssl_port=$ssl_port" "ssl_pwd=$key_password"
} >"$data/Kaleidan.ini"
chmod 600 -- "$data/Kaleidan.ini"

# The application folder: the build's pages and pictures, and a self-signed certificate for 127.0.0.1.
mkdir -p -- "$app"
ln -s -- "$build/programs/web" "$app/web"
ln -s -- "$build/programs/images" "$app/images"
touch -- "$app/NoCrazy.txt"
mkdir -m 0700 -- "$app/cert"
printf '%s\n' "$key_password" | openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha256 -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout "$app/cert/key.pem" -out "$app/cert/cert.pem" \
  -passout stdin 2>/dev/null
cp -- "$app/cert/cert.pem" "$app/cert/root.pem"

export KALEIDAN_ROOT=$root QT_QPA_PLATFORM=offscreen
# Other runs on the machine may hold the usual camera ports: each attempt takes a port offset of its own.
addresses=()
for k in $(seq 1 "$cameras"); do
  if [ "$standard" = 1 ]; then
    addresses+=("rtsp:127.0.1.$k:$rtsp_port=h264,1920x1080,fps=25,key=$((42 + k)),sub=none,auth=none")
  else
    addresses+=("127.0.1.$k=420")
  fi
done
for _ in 1 2 3 4 5; do
  export KALEIDAN_CAMERA_PORT_OFFSET=$((20000 + RANDOM % 40000))
  rm -f -- "$work/camsim.sock"
  "${on_viewer_cpus[@]}" "$build/camsim/camsim" --control "$work/camsim.sock" "${addresses[@]}" >"$work/camsim.log" 2>&1 &
  camsim_pid=$!
  # Standard cameras encode their seconds of scene first.
  for _ in $(seq 1 1200); do
    [ "$(grep -c ' ready' "$work/camsim.log" || true)" -ge "$cameras" ] && break
    kill -0 "$camsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$camsim_pid" 2>/dev/null && break
  wait "$camsim_pid" 2>/dev/null || true
  camsim_pid=
done
[ -n "$camsim_pid" ] || { echo "web_viewers: camsim did not start:" >&2 && cat "$work/camsim.log" >&2 && exit 1; }

(cd "$app" && exec "${on_client_cpus[@]}" "$build/programs/Kaleidan") >"$work/client.log" 2>&1 &
client_pid=$!
# The servers listen, and every camera has a picture (the pages' camera list says so).
listening() { python3 - "$1" <<'EOF'
import socket, sys
try:
    socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
except OSError:
    sys.exit(1)
EOF
}
ready=0
for _ in $(seq 1 600); do
  kill -0 "$client_pid" 2>/dev/null || break
  if listening "$http_port" && listening "$ssl_port"; then ready=1 && break; fi
  sleep 0.1
done
if [ "$ready" != 1 ]; then
  echo "web_viewers: the client's servers never listened:" >&2
  tail -n 30 "$work/client.log" >&2
  exit 1
fi
# The cameras attach and record a while before the first window.
sleep 15

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
if [ "$standard" = 1 ]; then
  echo "browser viewers of the live grid: $cameras emulated standard cameras (H.264 1920x1080, 25 frames a second);"
  echo "jpeg: each viewer pulling half-size pictures for 16 tiles (a 100 ms pause each) over at most $connections kept"
  echo "connections; mp4: each viewer holding $tiles live video streams (fragmented MP4), one connection each;"
else
  echo "browser viewers of the live grid: $cameras emulated QV0420 cameras recording (save_interval 250), each"
  echo "viewer pulling half-size pictures for 16 tiles (a 100 ms pause each) over at most $connections kept connections;"
fi
echo "+cores: the client's added over a window without viewers (idle); srv: its server threads' own (connections, video sending)"
echo "windows of $seconds s after $warmup s of pulling; delivery (ms): jpeg the viewer's arrival minus X-Frame-Time, mp4 the client's arrival to the written socket"
printf '%-10s %3s  %6s %6s %7s  %6s %6s %6s  %7s %7s %7s  %5s %5s %3s  %s\n' port n "fps" "least" "answ/s" \
  "+cores" "idle" "srv" median p99 worst fails refus lgn load
for port in $ports; do
  options=(--port "$http_port")
  [ "$port" = plain ] || options=(--port "$ssl_port" --tls --ca "$app/cert/cert.pem")
  for path in $paths; do
    kind=()
    [ "$path" = jpeg ] || kind=(--video --tiles "$tiles" --log "$data/kdlog.dat")
    WEB_VIEWERS_PASSWORD=$password "${on_viewer_cpus[@]}" python3 "$source_dir/bench/web_viewers.py" --pid "$client_pid" --user bench \
      --accounts "$accounts" --viewers "$viewers" --seconds "$seconds" --warmup "$warmup" --connections "$connections" \
      "${options[@]}" "${kind[@]}" --json "$work/rows.json"
  done
done
if [ -s "$work/rows.json" ] && grep -q frame_bytes_mean "$work/rows.json"; then
  # The floors: what the kernel alone takes to write the same frames to 256 loopback streams (16 viewers of 16
  # cameras), one write a frame; all at once to one reader, at each camera's moment and in the client's rounds to
  # 16 viewers; the writer on the client's CPUs, the readers on the viewers'.
  frame_bytes=$(python3 -c 'import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
sizes = [row["frame_bytes_mean"] for row in rows if row.get("frame_bytes_mean")]
print(int(sum(sizes) / len(sizes)))' "$work/rows.json")
  readers_on=()
  [ -z "$viewer_cpus" ] || readers_on=(--floor-reader-cpus "$viewer_cpus")
  "${on_client_cpus[@]}" python3 "$source_dir/bench/web_viewers.py" --floor 256 "$frame_bytes" --floor-readers 16 \
    --seconds "$seconds" "${readers_on[@]}"
fi
echo "load average: $load_start before the first window, $(cut -d' ' -f1-3 /proc/loadavg) after the last" \
  "($(nproc) cores)"
kill -0 "$client_pid" 2>/dev/null || { echo "web_viewers: the client ended during the run" >&2 && exit 1; }
