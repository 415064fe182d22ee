#!/usr/bin/env bash
# run_setup_lang_test.sh: scripts/run-setup puts the build's language file into the data folder, brings an
# untouched one up to date with a newer build, and never replaces one the user changed or put there. In a data
# folder shared with a group (02770), names another account put there - a link to a root-only file, a link to
# nothing, a second link of it, a FIFO - are never written through, re-moded or waited on.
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

# The planted names: the script replaces what it writes by a rename, keeps what it did not put there, and the
# root-only file keeps its bytes and mode; nothing is made where a link to nothing leads.
secret="$work/secret"
plant() { # plant KIND NAME
  case $1 in
    link) ln -s "$secret" "$2" ;;
    dangling) ln -s "$secret.missing" "$2" ;;
    hard) ln "$secret" "$2" ;;
    fifo) mkfifo "$2" ;;
  esac
}
planted() { # planted KIND NAME: still what was put there
  case $1 in
    link | dangling) [ -L "$2" ] ;;
    hard) [ "$(stat -c %h "$secret")" = 2 ] ;;
    fifo) [ -p "$2" ] ;;
  esac
}
untouched() {
  [ "$(cat "$secret")" = "root only" ] || fail "$1: the root-only file was written"
  [ "$(stat -c %a "$secret")" = 600 ] || fail "$1: the root-only file was re-moded"
  [ ! -e "$secret.missing" ] || fail "$1: a file was made where a link to nothing leads"
}
data="$work/root/ProgramData/Video Application"
printf 'shipped' >"$build/programs/lang.ini"
for kind in link dangling hard fifo; do
  for name in .lang.ini.new .lang.ini.installed .Kaleidan.ini.new Kaleidan.ini; do
    rm -rf "$work/root" "$secret.missing"
    mkdir -p "$data"
    chmod 02770 "$work/root" "$work/root/ProgramData" "$data"
    printf 'root only' >"$secret"
    chmod 600 "$secret"
    plant $kind "$data/$name"
    timeout 60 "$source_dir/scripts/run-setup" "$work/root" "$build" >"$work/out" ||
      fail "$kind at $name: run-setup failed or waited"
    untouched "$kind at $name"
    [ "$(cat "$lang")" = shipped ] || fail "$kind at $name: the language file was not installed"
    [ "$(stat -c %a "$lang")" = 660 ] || fail "$kind at $name: the language file is not the group's"
    [ ! -L "$data/.lang.ini.installed" ] || fail "$kind at $name: the note is still a link"
    if [ $name = Kaleidan.ini ]; then
      planted $kind "$data/$name" || fail "$kind at $name: replaced what another put there"
    else
      { grep -q ssl_pwd "$data/Kaleidan.ini" && [ ! -L "$data/Kaleidan.ini" ]; } ||
        fail "$kind at $name: no settings of the run's own"
      [ "$(stat -c %a "$data/Kaleidan.ini")" = 600 ] || fail "$kind at $name: the settings are not 0600"
    fi
  done
  # At lang.ini itself: kept, since this script did not put it there, read within a deadline, never written.
  rm -rf "$work/root" "$secret.missing"
  mkdir -p "$data"
  chmod 02770 "$work/root" "$work/root/ProgramData" "$data"
  printf 'root only' >"$secret"
  chmod 600 "$secret"
  sha256sum <"$secret" >"$data/.lang.ini.installed"
  plant $kind "$lang"
  timeout 60 "$source_dir/scripts/run-setup" "$work/root" "$build" >"$work/out" ||
    fail "$kind at lang.ini: run-setup failed or waited"
  untouched "$kind at lang.ini"
  planted $kind "$lang" || fail "$kind at lang.ini: replaced"
  grep -q "keeping the lang.ini" "$work/out" || fail "$kind at lang.ini: no word that it stays"
done
echo "ok"
