#!/usr/bin/env bash
# run_cert_test.sh: scripts/run-cert makes a certificate the secure server can use (the key opens under the
# ssl_pwd setting as the settings store reads it, the certificate is for 127.0.0.1 and verifies against the
# root file, the key is the certificate's), never shows the password, replaces nothing that is there and
# refuses names outside the "cert" folder.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
ini="$work/Kaleidan.ini"
app="$work/app"

# run_cert LINES...: writes the settings file (CR LF) from LINES, runs run-cert into a fresh application
# folder, keeps its output in $work/out and its status in $status.
run_cert() {
  rm -rf "$app"
  mkdir -p "$app"
  printf '%s\r\n' "$@" >"$ini"
  status=0
  "$source_dir/scripts/run-cert" "$ini" "$app" >"$work/out" 2>&1 || status=$?
}

# usable PASSWORD [ROOT CERT KEY]: the files are what the server loads: the key opens under PASSWORD and
# not under another one, it is the certificate's, and the certificate is for 127.0.0.1 under the root.
usable() {
  local password=$1 root=${2:-root.pem} cert=${3:-cert.pem} key=${4:-key.pem}
  local dir="$app/cert"
  printf '%s\n' "$password" | openssl pkey -in "$dir/$key" -passin stdin -pubout -out "$work/key.pub" 2>/dev/null ||
    fail "the key does not open under \"$password\""
  if printf '%s\n' "x$password" | openssl pkey -in "$dir/$key" -passin stdin -noout 2>/dev/null; then
    fail "the key opens under another password (not encrypted)"
  fi
  openssl x509 -in "$dir/$cert" -pubkey -noout >"$work/cert.pub"
  cmp -s "$work/key.pub" "$work/cert.pub" || fail "the key is not the certificate's"
  openssl verify -CAfile "$dir/$root" -verify_ip 127.0.0.1 "$dir/$cert" >/dev/null || fail "the certificate does not verify for 127.0.0.1"
  [ "$(stat -c %a "$dir/$key")" = 600 ] || fail "the key file is readable by others"
  if grep -qF -- "$password" "$work/out"; then fail "the output shows the password"; fi
}

# A settings file as run-setup writes it: its own random password.
rm -rf "$work/root"
"$source_dir/scripts/run-setup" "$work/root"
setup_ini="$work/root/ProgramData/Video Application/Kaleidan.ini"
[ "$(stat -c %a "$setup_ini")" = 600 ] || fail "run-setup's settings file is readable by others"
password=$(tr -d '\r' <"$setup_ini" | sed -n 's/^ssl_pwd=//p')
[ ${#password} -ge 16 ] || fail "run-setup wrote no key password"
mkdir -p "$app"
"$source_dir/scripts/run-cert" "$setup_ini" "$app" >"$work/out" 2>&1 || fail "run-cert failed: $(cat "$work/out")"
usable "$password"

# The password and the names as the settings store reads them: trimmed, unquoted, the first of a repeated
# key, comments and other sections skipped, a repeated section merged.
cases=(
  'plain|k3y-Pw 9|[httpserver]|ssl_pwd=k3y-Pw 9'
  'blanks and quotes|  sp ace |[httpserver]|  ssl_pwd = "  sp ace "  '
  'single quotes|a=b;c|[httpserver]|ssl_pwd='"'"'a=b;c'"'"
  'first of two|first-pw|[httpserver]|ssl_pwd=first-pw|ssl_pwd=second-pw'
  'other sections and comments|right-pw|[http]|ssl_pwd=wrong-pw|; ssl_pwd=comment-pw|[ httpserver ]|[x]junk=1|ssl_pwd=right-pw'
  'repeated section|merged-pw|[httpserver]|enabled=1|[menu]|ssl_pwd=menu-pw|[httpserver]|ssl_pwd=merged-pw'
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  echo "case: ${fields[0]}"
  run_cert "${fields[@]:2}"
  [ "$status" -eq 0 ] || fail "${fields[0]}: run-cert failed: $(cat "$work/out")"
  usable "${fields[1]}"
done

echo "case: file names from the settings"
run_cert '[httpserver]' 'ssl_pwd=named-pw' 'ssl_root_cert_file=ca.crt' 'ssl_cert_file=server.crt' 'ssl_key_file=server.key'
[ "$status" -eq 0 ] || fail "named files: run-cert failed: $(cat "$work/out")"
usable named-pw ca.crt server.crt server.key

echo "case: files already there are kept"
run_cert '[httpserver]' 'ssl_pwd=kept-pw'
sums=$(cd "$app/cert" && sha256sum root.pem cert.pem key.pem)
"$source_dir/scripts/run-cert" "$ini" "$app" >"$work/out" 2>&1 || fail "a second run failed"
[ "$(cd "$app/cert" && sha256sum root.pem cert.pem key.pem)" = "$sums" ] || fail "a second run replaced the files"
printf '%s\r\n' '[httpserver]' 'ssl_pwd=changed-pw' >"$ini"
"$source_dir/scripts/run-cert" "$ini" "$app" >"$work/out" 2>&1 || fail "a run with another password failed"
grep -q "does not open under the ssl_pwd setting" "$work/out" || fail "a key under another password goes unnoticed"
if grep -qF -- "changed-pw" "$work/out"; then fail "the output shows the password"; fi
rm "$app/cert/key.pem"
status=0
"$source_dir/scripts/run-cert" "$ini" "$app" >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] && grep -q "only some of" "$work/out" || fail "a missing key among the others goes unnoticed"
[ ! -e "$app/cert/key.pem" ] || fail "a key was made beside a certificate that is not its own"

echo "case: refused settings"
refused=(
  'no password|[httpserver]|enabled=1'
  'password in another section|[menu]|ssl_pwd=menu-pw'
  'short password|[httpserver]|ssl_pwd=abc'
  'key outside the folder|[httpserver]|ssl_pwd=good-pw|ssl_key_file=../key.pem'
  'root outside the folder|[httpserver]|ssl_pwd=good-pw|ssl_root_cert_file=/tmp/root.pem'
  'cert as the folder|[httpserver]|ssl_pwd=good-pw|ssl_cert_file=..'
)
for row in "${refused[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  echo "case: ${fields[0]}"
  run_cert "${fields[@]:1}"
  [ "$status" -ne 0 ] || fail "${fields[0]}: not refused"
  [ -z "$(ls -A "$app")" ] || fail "${fields[0]}: files were made: $(ls -AR "$app")"
  [ ! -e "$work/key.pem" ] || fail "${fields[0]}: a file outside the folder"
done
echo "PASS"
