#!/usr/bin/env bash
# check_layers_test.sh: scripts/check-layers passes on copies of the tree's own files and fails, naming the
# file and the rule, on an include planted against the order of cmake/layers.txt, on a file of a folder in no
# layer and on two files of platform/fd that include each other; a test helper stays allowed to tests only.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# A small tree of the real files: the layers file, platform/fd, a foundation header and a settings header.
tree="$work/tree"
mkdir -p "$tree/cmake" "$tree/foundation" "$tree/settings"
cp "$source_dir/cmake/layers.txt" "$tree/cmake/"
cp -r "$source_dir/platform" "$tree/platform"
cp "$source_dir/foundation/glog.h" "$tree/foundation/"
cp "$source_dir/settings/kd_setup.h" "$tree/settings/"

# check: runs the checker on the tree, its output in $work/out and its status in $status.
check() {
  status=0
  "$source_dir/scripts/check-layers" "$tree" >"$work/out" 2>&1 || status=$?
}
expect_fault() {
  check
  [ "$status" -eq 1 ] || fail "$1: status $status, not 1: $(cat "$work/out")"
  grep -qF -- "$2" "$work/out" || fail "$1: no line with \"$2\": $(cat "$work/out")"
}

check
[ "$status" -eq 0 ] || fail "the copied files: status $status: $(cat "$work/out")"

# A lower layer that includes a higher one.
cp "$tree/foundation/glog.h" "$work/glog.h"
echo '#include "settings/kd_setup.h"' >>"$tree/foundation/glog.h"
expect_fault "foundation including settings" "foundation/glog.h:$(wc -l <"$tree/foundation/glog.h"): includes settings/kd_setup.h, of the layer settings, above its own (foundation)"
cp "$work/glog.h" "$tree/foundation/glog.h"

# platform includes nothing above it; its tests may include the test helpers, its code may not.
mkdir -p "$tree/testing" "$tree/platform/root/tests"
echo '#pragma once' >"$tree/testing/temp_folder.h"
echo '#include "testing/temp_folder.h"' >"$tree/platform/root/tests/helper_test.cc"
check
[ "$status" -eq 0 ] || fail "a test including a test helper: status $status: $(cat "$work/out")"
echo '#include "testing/temp_folder.h"' >"$tree/platform/root/helper.cc"
expect_fault "platform code including testing" "platform/root/helper.cc:1: includes testing/temp_folder.h"
rm "$tree/platform/root/helper.cc"

# A folder in no layer.
mkdir -p "$tree/elsewhere"
echo '#pragma once' >"$tree/elsewhere/thing.h"
expect_fault "a folder in no layer" "elsewhere/thing.h: its folder is in no layer"
rm -r "$tree/elsewhere"

# Two files of platform/fd that include each other, as make_folders and open_beneath once did; a header and its
# own .cc are one file.
echo '#include "platform/fd/open_beneath.h"' >>"$tree/platform/fd/make_folders.cc"
check
[ "$status" -eq 0 ] || fail "make_folders on open_beneath alone: status $status: $(cat "$work/out")"
echo '#include "platform/fd/make_folders.h"' >>"$tree/platform/fd/open_beneath.h"
expect_fault "make_folders and open_beneath" "platform/fd: platform/fd/make_folders -> platform/fd/open_beneath -> platform/fd/make_folders include each other round a circle"

echo "PASS"
