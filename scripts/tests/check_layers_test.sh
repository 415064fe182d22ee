#!/usr/bin/env bash
# check_layers_test.sh: scripts/check-layers passes on a copy of the tree's own files and fails, naming the
# file and the rule, on an include planted against the order of cmake/layers.txt, on FFmpeg's headers outside
# the folders allowed them, on a file of a folder in no
# layer and on two files of platform/fd that include each other; a test helper stays allowed to tests only. Every
# form of an include the compiler reads is judged by the file it resolves to, and with a build folder what the
# compiler read is judged too.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# A copy of the tree's own files (an include that resolves to no file of the tree is a fault, so all of them), no
# build folder among them.
tree="$work/tree"
mkdir -p "$tree"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' name; do
    [ -f "$name" ] && printf '%s\0' "$name"
  done) | (cd "$source_dir" && xargs -0 cp --parents -t "$tree")
else
  (cd "$source_dir" && find . -name .git -prune -o -type d -exec test -e '{}/CMakeCache.txt' ';' -prune -o -type f -print0) |
    (cd "$source_dir" && xargs -0 cp --parents -t "$tree")
fi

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

# FFmpeg's headers only in the folders the layers file names; the angle form and the quoted one alike.
echo '#include <libavformat/avformat.h>' >"$tree/adapters/media/extra.cc"
check
[ "$status" -eq 0 ] || fail "the media layer including FFmpeg: status $status: $(cat "$work/out")"
echo '#include "libavcodec/avcodec.h"' >"$tree/camsim/extra.cc"
expect_fault "camsim including FFmpeg" "camsim/extra.cc:1: includes libavcodec/avcodec.h, a header of FFmpeg's"
rm "$tree/adapters/media/extra.cc" "$tree/camsim/extra.cc"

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

rm "$tree/platform/fd/make_folders.cc" "$tree/platform/fd/open_beneath.h"
cp "$source_dir/platform/fd/make_folders.cc" "$source_dir/platform/fd/open_beneath.h" "$tree/platform/fd/"
check
[ "$status" -eq 0 ] || fail "the tree put back: status $status: $(cat "$work/out")"

# Every form the compiler reads reaches the header it resolves to, and each is refused on a line of its own.
plant() { # FILE TEXT: a file of foundation with TEXT
  mkdir -p "$(dirname "$tree/foundation/$1")"
  printf '%b' "$2" >"$tree/foundation/$1"
}
plant angle.h '#pragma once\n#include <settings/kd_setup.h>\n'
plant up.h '#pragma once\n#include "../settings/kd_setup.h"\n'
plant here.h '#include "./settings/kd_setup.h"\n'
plant doubled.h '#include "settings//kd_setup.h"\n'
plant folder_up.h '#include "foundation/../settings/kd_setup.h"\n'
plant commented.h '#include /* the set-up */ "settings/kd_setup.h"\n'
plant continued.h '#pragma once\n#include \\\n  "settings/kd_setup.h"\n'
plant macro.h '#define SETUP_HEADER "settings/kd_setup.h"\n#include SETUP_HEADER\n'
plant plain.hpp '#include "settings/kd_setup.h"\n'
plant table.inc '#include "settings/kd_setup.h"\n'
plant buildinfo/info.h '#include "settings/kd_setup.h"\n'
plant missing.h '#include "settings/no_such_file.h"\n'
plant unnamed.h '#include SOMEWHERE_ELSE\n'
# A comment or a string that only looks like an include is none.
plant quoted.cc '// #include "settings/kd_setup.h"\n/*\n#include "settings/kd_setup.h"\n*/\nconst char* text = "#include <settings/kd_setup.h>";\n'
# The build folder, known by its cache, is skipped; a folder whose name starts with "build" is not.
mkdir -p "$tree/build/foundation"
touch "$tree/build/CMakeCache.txt"
echo '#include "settings/kd_setup.h"' >"$tree/build/foundation/generated.h"
check
[ "$status" -eq 1 ] || fail "the planted forms: status $status: $(cat "$work/out")"
for line in \
  "foundation/angle.h:2: includes settings/kd_setup.h, of the layer settings, above its own (foundation)" \
  "foundation/up.h:2: includes ../settings/kd_setup.h (settings/kd_setup.h), of the layer settings" \
  "foundation/here.h:1: includes ./settings/kd_setup.h (settings/kd_setup.h), of the layer settings" \
  "foundation/doubled.h:1: includes settings//kd_setup.h (settings/kd_setup.h), of the layer settings" \
  "foundation/folder_up.h:1: includes foundation/../settings/kd_setup.h (settings/kd_setup.h), of the layer settings" \
  "foundation/commented.h:1: includes settings/kd_setup.h, of the layer settings" \
  "foundation/continued.h:2: includes settings/kd_setup.h, of the layer settings" \
  "foundation/macro.h:2: includes settings/kd_setup.h, of the layer settings" \
  "foundation/plain.hpp:1: includes settings/kd_setup.h, of the layer settings" \
  "foundation/table.inc:1: includes settings/kd_setup.h, of the layer settings" \
  "foundation/buildinfo/info.h:1: includes settings/kd_setup.h, of the layer settings" \
  "foundation/missing.h:1: includes settings/no_such_file.h, which cannot be resolved" \
  "foundation/unnamed.h:1: includes SOMEWHERE_ELSE, a macro this file does not define; name the file"; do
  [ "$(grep -cF -- "$line" "$work/out")" -eq 1 ] || fail "no one line \"$line\": $(cat "$work/out")"
done
[ "$(grep -c ': includes ' "$work/out")" -eq 13 ] || fail "not one line a planted form: $(cat "$work/out")"
rm -r "$tree/foundation/buildinfo"
find "$tree/foundation" -type f ! -name glog.h -delete

# With a build folder, what the compiler read is judged too: a header forced in from the command line, which no
# line of the file names, and a generated header in the build folder's own copy of a layer.
if command -v c++ >/dev/null; then
  build="$tree/build"
  echo '#pragma once' >"$tree/settings/forced.h"
  echo 'int forced;' >"$tree/foundation/forced.cc"
  (cd "$build" && c++ -E -I"$tree" -include settings/forced.h -MD -MF forced.d -MT forced.o "$tree/foundation/forced.cc" -o /dev/null)
  mkdir -p "$build/settings"
  echo '#pragma once' >"$build/settings/made.h"
  echo '#include "settings/made.h"' >"$tree/foundation/uses_made.cc"
  (cd "$build" && c++ -E -I"$tree" -I"$build" -MD -MF made.d -MT made.o "$tree/foundation/uses_made.cc" -o /dev/null)
  status=0
  "$source_dir/scripts/check-layers" "$tree" "" "$build" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "with the build folder: status $status: $(cat "$work/out")"
  grep -qF "foundation/forced.cc (built into forced.o): includes settings/forced.h, of the layer settings" "$work/out" ||
    fail "the forced header: $(cat "$work/out")"
  grep -qF "foundation/uses_made.cc (built into made.o): includes settings/made.h, of the layer settings" "$work/out" ||
    fail "the generated header: $(cat "$work/out")"
fi

echo "PASS"
