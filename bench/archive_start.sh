#!/usr/bin/env bash
# archive_start.sh [OPTION...]: how long the client takes to start when its drive holds a large archive. For 16
# emulated QV0420 cameras recording to drive C, with an archive of every minute of every camera for 0 (empty), 1, 7
# and 30 days, on ext4 in a loop image and on exFAT through FUSE (exfat-fuse on a loop device), it mounts the drive
# afresh for each start (a new loop device that reads its image with direct I/O, so nothing of the drive is in
# any cache), starts camsim and the real client (offscreen, in a fresh system root) with NOTIFY_SOCKET naming a
# datagram socket of its own, and measures from the exec: READY=1 from the client, as systemd receives it, and
# the first frame recorded in the current minute (a byte in its img.dat), of any camera and of every camera.
# Starts are interleaved over the archives; it prints each one's median and range, the growth per minute folder,
# bench_archive's warm-cache scan beside them, and the load average.
#
# The images are made once (each archive checked with the client's own index and reader) and kept for later runs
# in the cache folder; a run's recordings are removed from its image afterwards. Needs root, loop devices,
# /dev/fuse, mkfs.ext4, mkfs.exfat and mount.exfat-fuse: says which are missing and ends with status 2.
#
#   --runs N          starts of each archive (default 3)
#   --days "D..."     the archives, in days (default "0 1 7 30")
#   --fs "F..."       ext4 and/or exfat (default "ext4 exfat")
#   --build DIR       the build folder whose Kaleidan and camsim start; given more than once, the builds' starts
#                     are interleaved, a table each (a before/after comparison); default this tree's build/,
#                     built first
#   --cache DIR       where the images are kept (default /var/tmp/kaleidan-archive-start)
#   --no-warm         leaves out bench_archive's warm-cache scan
#   --remove-images   deletes the cache's images and ends
#   --help            shows this text
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench-common.sh
source bench/bench-common.sh
source_dir=$(pwd)

usage() { sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }

cameras=16
runs=3
days_list="0 1 7 30"
fs_list="ext4 exfat"
builds=()
cache=/var/tmp/kaleidan-archive-start
warm=1
remove_images=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs | --days | --fs | --build | --cache)
      [ $# -ge 2 ] || { echo "archive_start: $1 needs a value" >&2; exit 2; }
      case "$1" in
        --runs) runs=$2 ;;
        --days) days_list=$2 ;;
        --fs) fs_list=$2 ;;
        --build) builds+=("$2") ;;
        --cache) cache=$2 ;;
      esac
      shift 2
      ;;
    --no-warm) warm=0 && shift ;;
    --remove-images) remove_images=1 && shift ;;
    --help | -h) usage && exit 0 ;;
    *) echo "archive_start: unknown option \"$1\"" >&2 && usage >&2 && exit 2 ;;
  esac
done
if ! [[ "$runs" =~ ^[0-9]{1,2}$ ]] || [ "$runs" -lt 1 ]; then
  echo "archive_start: --runs takes 1 to 99" >&2
  exit 2
fi
for days in $days_list; do
  if ! [[ "$days" =~ ^[0-9]{1,3}$ ]] || [ "$days" -gt 366 ]; then
    echo "archive_start: \"$days\" is no number of days from 0 to 366" >&2
    exit 2
  fi
done
for fs in $fs_list; do
  case "$fs" in ext4 | exfat) ;; *) echo "archive_start: \"$fs\" is neither ext4 nor exfat" >&2 && exit 2 ;; esac
done

# The cache is root's alone: nothing in it is taken from another account.
if [ "$remove_images" = 1 ]; then
  [ -d "$cache" ] || exit 0
  rm -f -- "$cache"/*.img "$cache"/*.img.ready "$cache"/*.img.dirty
  rmdir -- "$cache" 2>/dev/null || true
  exit 0
fi

missing=()
[ "$(id -u)" -eq 0 ] || missing+=("root")
[ -r /dev/loop-control ] && [ -w /dev/loop-control ] || missing+=("loop devices (/dev/loop-control)")
for program in losetup mkfs.ext4 mount umount mountpoint; do
  command -v "$program" >/dev/null || missing+=("$program")
done
if [[ " $fs_list " == *" exfat "* ]]; then
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || missing+=("/dev/fuse")
  command -v mkfs.exfat >/dev/null || missing+=("mkfs.exfat (package exfatprogs)")
  command -v mount.exfat-fuse >/dev/null || missing+=("mount.exfat-fuse (package exfat-fuse)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "archive_start: needs what this machine lacks: ${missing[*]}" >&2
  exit 2
fi

# The tool and the warm-cache benchmark come from this tree; the programs from each build folder.
[ -f build/build.ninja ] || cmake --preset default >/dev/null
own=(client_start_tool)
[ "$warm" = 1 ] && own+=(bench_archive)
[ ${#builds[@]} -gt 0 ] || { builds=("$source_dir/build") && own+=(Kaleidan camsim); }
cmake --build build -j3 --target "${own[@]}" >/dev/null
tool=$source_dir/build/bench/client_start_tool
for i in "${!builds[@]}"; do
  builds[i]=$(cd "${builds[i]}" && pwd)
  for program in programs/Kaleidan camsim/camsim; do
    [ -x "${builds[i]}/$program" ] || { echo "archive_start: ${builds[i]} has no $program" >&2; exit 2; }
  done
done

if [ ! -e "$cache" ]; then
  mkdir -p -- "$(dirname -- "$cache")"
  mkdir -m 0700 -- "$cache"
fi
if [ -L "$cache" ] || [ ! -d "$cache" ] || [ "$(stat -c %u "$cache")" != 0 ] || [ $((0$(stat -c %a "$cache") & 022)) != 0 ]; then
  echo "archive_start: $cache is no folder of root's alone; give another with --cache" >&2
  exit 2
fi

# The settings' archive folder below a drive's folder.
base_folders=("Video Storage" 3D91B6E27F044C5A8E3B19A6D0F47C25 camera)
# Images have an apparent size above the client's free-space reserve (20 GB by default), so it deletes nothing;
# only what is written takes room.
image_bytes=$((64 << 30))
layout=v1

work=$(mktemp -d)
loop_dev=
mount_dir=
fuse_pid=
camsim_pid=
tool_pid=


# fuse_daemon DEVICE FOLDER: the exfat-fuse daemon serving that mount (it leaves its caller), found by its arguments.
fuse_daemon() {
  local process args
  for process in /proc/[0-9]*; do
    args=$(tr '\0' ' ' 2>/dev/null <"$process/cmdline") || continue
    case "$args" in
      *mount.exfat-fuse*" $1 $2 ") echo "${process#/proc/}" && return 0 ;;
    esac
  done
  return 1
}

# mount_drive FS IMAGE FOLDER: the image on a new loop device, mounted on FOLDER.
mount_drive() {
  loop_dev=$(losetup --direct-io=on --find --show -- "$2")
  mount_dir=$3
  mkdir -p -- "$mount_dir"
  case "$1" in
    ext4) mount -t ext4 -o noatime -- "$loop_dev" "$mount_dir" ;;
    exfat)
      # As the client runs as root, the drive's folders must not be open to every account.
      timeout 60 mount.exfat-fuse -o noatime,umask=022 "$loop_dev" "$mount_dir" >"$work/exfat-fuse.log" 2>&1
      fuse_pid=$(fuse_daemon "$loop_dev" "$mount_dir") || true
      ;;
  esac
  mountpoint -q -- "$mount_dir" || { echo "archive_start: $2 did not mount" >&2 && return 1; }
}

unmount_drive() {
  if [ -n "$mount_dir" ] && mountpoint -q -- "$mount_dir"; then
    # A FUSE daemon that no longer answers would hold a plain unmount for ever.
    timeout 60 umount -- "$mount_dir" 2>/dev/null || umount -l -- "$mount_dir"
  fi
  if [ -n "$fuse_pid" ]; then
    for _ in $(seq 1 200); do
      kill -0 "$fuse_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$fuse_pid" 2>/dev/null || true
  fi
  [ -z "$loop_dev" ] || losetup -d "$loop_dev" 2>/dev/null || true
  loop_dev=
  mount_dir=
  fuse_pid=
}

cleanup() {
  # The tool ends the client it started.
  [ -z "$tool_pid" ] || stop_pid "$tool_pid" 80
  [ -z "$camsim_pid" ] || stop_pid "$camsim_pid" 5
  unmount_drive
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

image_of() { echo "$cache/$1-${cameras}cameras-$2days-$layout.img"; }

# prune DRIVE DAYS MADE: removes what starts recorded below the drive (every day from MADE, YYYY-MM-DD, on).
prune() {
  local top="$1/${base_folders[0]}"
  if [ "$2" -eq 0 ]; then
    rm -rf -- "$top"
    return
  fi
  local archive="$1/${base_folders[0]}/${base_folders[1]}/${base_folders[2]}" made=${3//-/} day y m d
  while IFS= read -r -d '' day; do
    IFS=/ read -r _ y m d <<<"${day#"$archive"/}"
    if [[ "$y$m$d" =~ ^[0-9]{8}$ ]] && [ "$y$m$d" -ge "$made" ]; then rm -rf -- "$day"; fi
  done < <(find "$archive" -mindepth 4 -maxdepth 4 -type d -print0)
  find "$archive" -mindepth 2 -maxdepth 3 -type d -empty -delete
}

made_day() { sed -n 's/^made=//p' "$1.ready"; }

# make_image FS DAYS: the image of that archive, unless the cache has it.
make_image() {
  local image
  image=$(image_of "$1" "$2")
  [ -f "$image.ready" ] && return 0
  rm -f -- "$image" "$image.ready" "$image.dirty"
  # What an image takes, per day of the archive: ext4 three inodes a minute, exFAT three 4 KiB clusters.
  local per_day=22 need available
  [ "$1" = ext4 ] || per_day=290
  need=$((1 + $2 * per_day / 1000))
  available=$(($(df --output=avail -B1G -- "$cache" | tail -n 1)))
  if [ "$available" -lt $((need + 5)) ]; then
    echo "archive_start: the $1 image of $2 days takes about $need GB; $cache has $available GB free" >&2
    exit 1
  fi
  echo "archive_start: making $image (about $need GB)…"
  truncate -s "$image_bytes" -- "$image"
  case "$1" in
    # Inline data keeps a minute's small files and folder in their inodes: the same inodes as on a drive of
    # real minutes, where every file takes blocks the scan never reads.
    # A 64 MiB journal: what the journal of a large drive would add to the image's size tells nothing of a start.
    ext4) mkfs.ext4 -q -F -O inline_data -J size=64 -E lazy_journal_init=1 -L kd-archive -- "$image" ;;
    # 4 KiB clusters: an hour's folder in two, a minute in three.
    exfat) mkfs.exfat -c 4K -L kd-archive "$image" >/dev/null ;;
  esac
  mount_drive "$1" "$image" "$work/make"
  local last made
  last=$(date -d yesterday +%F)
  made=$(date +%F)
  "$tool" lay-out "$work/make" "$2" "$cameras" "$last"
  "$tool" check "$work/make" "$2" "$cameras" "$last"
  unmount_drive
  echo "made=$made" >"$image.ready"
  echo "archive_start: $image takes $(du -h -- "$image" | cut -f1)"
}

# clean_image FS DAYS: removes what an interrupted start left in the image.
clean_image() {
  local image
  image=$(image_of "$1" "$2")
  [ -f "$image.dirty" ] || return 0
  mount_drive "$1" "$image" "$work/clean"
  prune "$work/clean" "$2" "$(made_day "$image")"
  unmount_drive
  rm -f -- "$image.dirty"
}

# The settings: 16 cameras of model 4 (QV0420) at 127.0.1.1 ... 127.0.1.16, every frame recorded to C.
write_settings() {
  local data="$1/ProgramData/Video Application"
  mkdir -p -- "$data"
  {
    printf '%s\r\n' '[common]' "cameras=$cameras"
    for k in $(seq 1 "$cameras"); do
      printf '%s\r\n' "[camera$k]" "ip=127.0.1.$k" 'model=4' 'disk=C' 'save_mode=0' 'save_interval=0'
    done
  } >"$data/Kaleidan.ini"
  chmod 600 -- "$data/Kaleidan.ini"
}

# start_camsim BUILD: the cameras, on ports of their own (other runs on the machine may hold the usual ones).
start_camsim() {
  local addresses=() k
  for k in $(seq 1 "$cameras"); do addresses+=("127.0.1.$k=420"); done
  for _ in 1 2 3 4 5; do
    export KALEIDAN_CAMERA_PORT_OFFSET=$((20000 + RANDOM % 40000))
    rm -f -- "$work/camsim.sock"
    "$1/camsim/camsim" --control "$work/camsim.sock" "${addresses[@]}" >"$work/camsim.log" 2>&1 &
    camsim_pid=$!
    for _ in $(seq 1 200); do
      [ "$(grep -c ' ready' "$work/camsim.log" || true)" -ge "$cameras" ] && return 0
      kill -0 "$camsim_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_pid "$camsim_pid" 5
    camsim_pid=
  done
  echo "archive_start: camsim did not start:" >&2
  cat "$work/camsim.log" >&2
  return 1
}

# The client's folder: what it loads from its current folder, and NoCrazy.txt so that a fault ends it instead of
# starting it again where the tool does not see it.
app_folder() {
  local app="$work/app$1" entry
  if [ ! -d "$app" ]; then
    mkdir -p -- "$app"
    for entry in images web cert; do
      [ -e "${builds[$1]}/programs/$entry" ] && ln -s -- "${builds[$1]}/programs/$entry" "$app/$entry"
    done
    touch -- "$app/NoCrazy.txt"
  fi
  echo "$app"
}

results=$work/results
dio=
# start_once BUILD_INDEX FS DAYS RUN: one start, its line in $results.
start_once() {
  local build=${builds[$1]} image root=$work/root app out status=0
  image=$(image_of "$2" "$3")
  clean_image "$2" "$3"
  rm -rf -- "$root"
  mkdir -m 0700 -- "$root"
  write_settings "$root"
  export KALEIDAN_ROOT=$root QT_QPA_PLATFORM=offscreen
  mount_drive "$2" "$image" "$root/C"
  dio=$(cat "/sys/block/${loop_dev#/dev/}/loop/dio" 2>/dev/null || echo "?")
  touch -- "$image.dirty"
  start_camsim "$build"
  app=$(app_folder "$1")
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  (cd "$app" && exec "$tool" run "$root/C" "$cameras" 600 "$work/client.log" -- "$build/programs/Kaleidan") \
    >"$work/run.out" 2>"$work/run.err" &
  tool_pid=$!
  wait "$tool_pid" || status=$?
  tool_pid=
  stop_pid "$camsim_pid" 5
  camsim_pid=
  prune "$root/C" "$3" "$(made_day "$image")"
  # The recordings' blocks go back to the host, as holes in the image (exfat-fuse cannot do that; its next
  # recordings take the same clusters).
  [ "$2" != ext4 ] || fstrim -- "$root/C" || true
  unmount_drive
  rm -f -- "$image.dirty"
  out=$(cat "$work/run.out")
  printf '%s %s %s %s %s %s\n' "$1" "$2" "$3" "$4" "$load" "${out:-ready_ms=- any_ms=- every_ms=- cameras=0}" >>"$results"
  echo "archive_start: build $(($1 + 1)) $2 $3 days, start $4: ${out:-no result} (load $load)"
  if [ "$status" != 0 ]; then
    echo "archive_start: that start failed:" >&2
    cat "$work/run.err" >&2
    tail -n 20 "$work/client.log" >&2 || true
  fi
}

for fs in $fs_list; do
  for days in $days_list; do make_image "$fs" "$days"; done
done

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: >"$results"
for run in $(seq 1 "$runs"); do
  for fs in $fs_list; do
    for days in $days_list; do
      for i in "${!builds[@]}"; do start_once "$i" "$fs" "$days" "$run"; done
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

warm_lines=
if [ "$warm" = 1 ]; then
  warm_lines=$("$source_dir/build/bench/bench_archive" --benchmark_filter='^BM_(IndexScan|PlainWalk|PlainWalkToHours)/' \
    --benchmark_format=csv 2>/dev/null | awk -F, -v cameras="$cameras" '
    $1 ~ /^"?BM_/ { name = $1; gsub(/"/, "", name); split(name, part, "/")
      printf "  %s/%s: %.1f ms, %.2f us a minute folder\n", part[1], part[2], $3, $3 * 1000 / (cameras * part[2] * 1440) }')
fi

# The table: per build, file system and archive, the median and range of each figure, in seconds from the exec.
{
  echo
  echo "client start with an archive: $cameras emulated QV0420 cameras recording to drive C, offscreen, $runs starts each"
  echo "(interleaved), the drive attached and mounted afresh for each (loop device with direct I/O: $dio); seconds"
  echo "from the exec, median (range); us/folder: the median's growth over the empty archive per minute folder"
  for i in "${!builds[@]}"; do echo "build $((i + 1)): ${builds[i]}"; done
  awk -v cameras="$cameras" '
    function value(field,   v) { v = field; sub(/^[a-z_]+=/, "", v); return v }
    { key = $1 SUBSEP $2 SUBSEP $3
      if (!(key in seen)) { seen[key] = 1; keys[++nkeys] = key }
      for (f = 0; f < 3; f++) {
        v = value($(6 + f))
        if (v != "-") { n[key, f]++; vals[key, f, n[key, f]] = v / 1000 } else failed[key, f]++
      }
      loads[key] = loads[key] (loads[key] == "" ? "" : " ") $5 }
    function sorted(key, f,   i, j, t) {
      for (i = 1; i <= n[key, f]; i++) s[i] = vals[key, f, i]
      for (i = 2; i <= n[key, f]; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) { t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
    }
    function median(key, f,   m) {
      if (n[key, f] == 0) return ""
      sorted(key, f); m = n[key, f]
      return (m % 2) ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
    }
    function cell(key, f,   text) {
      if (n[key, f] == 0) return sprintf("%-22s", "failed")
      median(key, f)
      text = sprintf("%.2f (%.2f-%.2f)", median(key, f), s[1], s[n[key, f]])
      if (failed[key, f]) text = text " " failed[key, f] "x-"
      return sprintf("%-22s", text)
    }
    END {
      printf "%-5s %-5s %4s %8s  %-22s %-22s %-22s %-8s %s\n", "build", "fs", "days", "folders", "READY=1",
        "first frame, any", "first frame, every", "us/folder", "load"
      for (k = 1; k <= nkeys; k++) {
        split(keys[k], p, SUBSEP); folders = cameras * p[3] * 1440
        growth = "-"
        empty = p[1] SUBSEP p[2] SUBSEP 0
        if (folders > 0 && (empty in seen) && n[keys[k], 0] && n[empty, 0]) {
          growth = sprintf("%.1f", (median(keys[k], 0) - median(empty, 0)) * 1e6 / folders)
        }
        printf "%-5d %-5s %4d %8d  %s %s %s %-8s %s\n", p[1] + 1, p[2], p[3], folders, cell(keys[k], 0),
          cell(keys[k], 1), cell(keys[k], 2), growth, loads[keys[k]]
        # Least squares over the archives of a build and file system.
        g = p[1] SUBSEP p[2]
        for (f = 0; f < 3; f += 2) if (n[keys[k], f]) {
          y = median(keys[k], f); sx[g, f] += folders; sy[g, f] += y; sxx[g, f] += folders * folders
          sxy[g, f] += folders * y; np[g, f]++
        }
        if (!(g in gseen)) { gseen[g] = 1; groups[++ngroups] = g }
      }
      print "growth per minute folder, least squares over the archives (us):"
      for (k = 1; k <= ngroups; k++) {
        split(groups[k], p, SUBSEP); line = sprintf("  build %d %-5s", p[1] + 1, p[2])
        for (f = 0; f < 3; f += 2) {
          d = np[groups[k], f] * sxx[groups[k], f] - sx[groups[k], f] ^ 2
          line = line sprintf("  %s %s", f == 0 ? "READY=1" : "every camera'"'"'s first frame",
            (np[groups[k], f] >= 2 && d > 0) ? sprintf("%.1f", (np[groups[k], f] * sxy[groups[k], f] - sx[groups[k], f] * sy[groups[k], f]) / d * 1e6) : "-")
        }
        print line
      }
    }' "$results"
  if [ -n "$warm_lines" ]; then
    echo "the scan alone, warm cache, on this machine's file system (bench_archive, 16 cameras):"
    echo "$warm_lines"
  fi
  echo "load average: $load_start at the first start, $load_end after the last ($(nproc) cores)"
}
