#!/usr/bin/env bash
# archive_start_test.sh TOOL: what of the start benchmark (bench/archive_start.sh) can go wrong unseen, since it runs
# as root for minutes and no test starts it: the bench scripts pass shellcheck, the benchmark's options are read
# without root (and those of bench/web_viewers.sh, which no test starts either), and the archive its tool lays out
# is one the client's own index and reader take whole, which the tool's check tells from a damaged one.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- output:"
  cat "$work/out" 2>/dev/null || true
  exit 1
}

echo "case: the bench scripts pass shellcheck (its warnings and errors)"
command -v shellcheck >/dev/null || fail "shellcheck is not installed (scripts/install-deps installs it)"
(cd "$source_dir" && shellcheck --external-sources --severity=warning bench/*.sh scripts/bench) >"$work/out" 2>&1 ||
  fail "shellcheck"

echo "case: the benchmark shows its options and refuses what it cannot run, before it needs root"
"$source_dir/bench/archive_start.sh" --help >"$work/out" 2>&1 || fail "--help"
grep -q -- "--days" "$work/out" || fail "--help does not list --days"
for options in "--runs 0" "--days 367" "--fs ntfs" "--build" "--frobnicate"; do
  status=0
  # shellcheck disable=SC2086 # the options are words
  "$source_dir/bench/archive_start.sh" $options >"$work/out" 2>&1 </dev/null || status=$?
  [ "$status" = 2 ] || fail "\"$options\" ended with status $status, not 2"
done

echo "case: the browser viewers' benchmark shows its options and refuses what it cannot run, before it starts anything"
"$source_dir/bench/web_viewers.sh" --help >"$work/out" 2>&1 || fail "web_viewers --help"
grep -q -- "--viewers" "$work/out" || fail "web_viewers --help does not list --viewers"
for options in "--viewers 0" "--viewers 251" "--seconds 0" "--ports ftp" "--connections 17" "--warmup" "--frobnicate" "$work/nothing"; do
  status=0
  # shellcheck disable=SC2086 # the options are words
  "$source_dir/bench/web_viewers.sh" $options >"$work/out" 2>&1 </dev/null || status=$?
  [ "$status" = 2 ] || fail "web_viewers \"$options\" ended with status $status, not 2"
done
python3 -m py_compile "$source_dir/bench/web_viewers.py" >"$work/out" 2>&1 || fail "web_viewers.py does not compile"
python3 "$source_dir/bench/web_viewers.py" --help >"$work/out" 2>&1 || fail "web_viewers.py --help"

echo "case: the archive laid out is whole to the client's index and reader"
drive="$work/drive"
mkdir "$drive"
"$tool" lay-out "$drive" 2 3 2024-03-01 2>"$work/out" || fail "lay-out"
"$tool" check "$drive" 2 3 2024-03-01 >"$work/out" 2>&1 || fail "check of a whole archive"
grep -q "^indexed 8640 minute folders of 3 cameras" "$work/out" || fail "check counted otherwise"
# Across a month's end, as laid out: 29 February and 1 March of 2024, each minute a folder of two files.
minutes=$(find "$drive" -mindepth 9 -maxdepth 9 -type d -path '*/2024/0[23]/*' | wc -l)
[ "$minutes" = 8640 ] || fail "$minutes minute folders on disk"
minute="$drive/Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera/3/2024/02/29/00/00"
[ "$(ls "$minute")" = "$(printf '%s\n' descriptor2.dat img.dat)" ] || fail "the first minute holds $(ls "$minute")"
[ "$(stat -c %s "$minute/img.dat") $(stat -c %s "$minute/descriptor2.dat")" = "97 14" ] || fail "the files' sizes"
status=0
"$tool" lay-out "$drive" 1 3 2024-03-02 2>"$work/out" || status=$?
[ "$status" = 1 ] || fail "a second lay-out over the first ended with status $status"

echo "case: the check finds a minute that is missing or whose frame is not there"
cp -a "$drive" "$work/missing"
rm -r "$work/missing/Video Storage/3D91B6E27F044C5A8E3B19A6D0F47C25/camera/2/2024/03/01/12/30"
status=0
"$tool" check "$work/missing" 2 3 2024-03-01 >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "camera 2: 1 of 2880 minutes missing, the first 2/2024/03/01/12/30/" "$work/out" || fail "a missing minute passed"
printf 'not a frame' >"$minute/img.dat"
status=0
"$tool" check "$drive" 2 3 2024-03-01 >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "camera 3 3/2024/02/29/00/00" "$work/out" || fail "a damaged frame passed"
echo "PASS"
