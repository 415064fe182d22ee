#!/usr/bin/env bash
# run_setup_lang_test.sh: scripts/run-setup puts the build's language file into the data folder, brings an
# untouched one up to date with a newer build, and never replaces one the user changed or put there.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
build="$work/build"
mkdir -p "$build/programs"
lang="$work/root/ProgramData/Video Application/lang.ini"
setup() { "$source_dir/scripts/run-setup" "$work/root" "$build" >"$work/out"; }

printf 'first' >"$build/programs/lang.ini"
setup
[ "$(cat "$lang")" = first ] || fail "the build's file was not installed"
printf 'second' >"$build/programs/lang.ini"
setup
[ "$(cat "$lang")" = second ] || fail "an untouched installed file was not brought up to date"
printf 'corrected by the user' >"$lang"
printf 'third' >"$build/programs/lang.ini"
setup
[ "$(cat "$lang")" = "corrected by the user" ] || fail "the user's corrections were replaced"
grep -q "keeping the lang.ini" "$work/out" || fail "no word that the user's file stays"

rm -rf "$work/root"
mkdir -p "$(dirname "$lang")"
printf 'the user own' >"$lang"
setup
[ "$(cat "$lang")" = "the user own" ] || fail "a file the user put there before the first run was replaced"
"$source_dir/scripts/run-setup" "$work/root"
[ "$(cat "$lang")" = "the user own" ] || fail "run-setup without a build folder touched the language file"
echo "ok"
