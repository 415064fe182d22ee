#!/usr/bin/env bash
# install_test.sh BUILD: `cmake --install` of the build folder BUILD, mounted read-only, into a temporary DESTDIR,
# under an umask that would shut the service out, gives the README's tree: the six programs and nothing else
# executable (no test, benchmark or fuzz program), what they load beside them, the units naming the prefix,
# folders the service may enter and a certificate folder only its owner may, and a camseeder-net without
# capabilities; --prefix moves the units' paths, listed in CMake's manifest where the build folder is writable. The installed units pass systemd-analyze verify. The installed client, started as the
# system unit starts it (its own account and group, the unit's umask, environment and folder, no new
# privileges) on a 2770 root of that group with two emulated cameras, its two server ports handed over by
# systemd-socket-activate, records both cameras, answers on both ports (plain, and TLS with the certificate
# made and given away as the README says) through the handed sockets without binding its own, finds its texts
# in the data folder, and ends with status 0 on SIGTERM. Without settings, the same client ends with status 78
# and one line on standard error, and its log says so too. Parts that need systemd's tools are skipped, saying
# so, where they are missing (status 77 at the end).
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: only root can install and start the client as an account of its own"
  exit 77
fi

# The service's account and group, and an operator of that group: numbers no other test uses.
service_uid=4451
operator_uid=4452
group=4450
programs=(Camseeder Kaleidan Procwarden Reelsmith camseeder-net camsim vzk)

work=$(mktemp -d)
client=
camsim_pid=
cleanup() {
  [ -n "$client" ] && kill -KILL "$client" 2>/dev/null || true
  [ -n "$camsim_pid" ] && kill -TERM "$camsim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Every account of the test enters the folder; nothing in it is theirs unless given.
chmod 0755 "$work"
skipped=()
fail() {
  echo "FAIL: $*"
  for file in "$work/client.out" "$work/root/ProgramData/Video Application/kdlog.dat" "$work/root/camsim.log"; do
    if [ -f "$file" ]; then
      echo "--- $file (last lines):"
      tail -n 40 "$file"
    fi
  done
  exit 1
}
# wait_for SECONDS WHAT COMMAND...: polls COMMAND every 0.2 s until it succeeds; fails after SECONDS, which are
# roomy for a loaded machine.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what within $seconds s"
    if [ -n "$client" ] && ! kill -0 "$client" 2>/dev/null; then
      fail "the client ended while waiting: $what"
    fi
    sleep 0.2
  done
}
# as_account UID COMMAND...: the command as that account of the group alone, as a unit's User= and Group= run it.
as_account() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$group" --clear-groups --no-new-privs -- "$@"
}

echo "case: the installed tree, from a build folder the installer cannot write"
dest="$work/dest"
prefix="$dest/opt/kaleidan"
if unshare --mount true 2>/dev/null; then
  # The build folder read-only over itself, in a mount namespace of this install alone.
  (umask 0077 && DESTDIR=$dest unshare --mount sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    if touch "$1/.kd-install-probe" 2>/dev/null; then echo "the build folder stayed writable"; exit 1; fi &&
    exec cmake --install "$1"' sh "$build" >"$work/install.out" 2>&1) || {
    cat "$work/install.out"
    fail "cmake --install from a read-only build folder failed"
  }
  grep -qF -- "-- The build folder $build cannot be written: no install_manifest.txt" "$work/install.out" || {
    cat "$work/install.out"
    fail "the install from a read-only build folder did not say that it keeps no install_manifest.txt"
  }
else
  echo "SKIP: no mount namespace may be made here, so the build folder stays writable for the install"
  skipped+=(read-only-build)
  (umask 0077 && DESTDIR=$dest cmake --install "$build" >"$work/install.out") || {
    cat "$work/install.out"
    fail "cmake --install failed"
  }
fi
executables=$(cd "$prefix" && find . -type f -perm /111 | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$executables" = "${programs[*]} " ] || fail "the executable files installed are: $executables"
for program in "${programs[@]}"; do
  built=$build/programs/$program
  [ "$program" != camsim ] || built=$build/camsim/camsim
  cmp -s "$built" "$prefix/$program" || fail "$program is not the build's"
done
# What the programs load or serve beside them, as the build put it there (the client's own caption cache aside), and the
# units as they stand in packaging/.
data=(lang.ini)
for file in "$build"/programs/images/*.bmp "$build"/programs/*.dat; do
  [ -f "$file" ] || continue
  name=${file#"$build/programs/"}
  [ "$name" = images/saved.bmp ] || data+=("$name")
done
[ ${#data[@]} -gt 10 ] || fail "the build holds no pictures beside its programs: ${data[*]}"
# The web interface's pages, served from "web" beside the programs.
pages=0
for file in "$build"/programs/web/*; do
  [ -f "$file" ] || continue
  data+=("web/${file##*/}")
  pages=$((pages + 1))
done
[ $pages -gt 0 ] || fail "the build holds no web pages beside its programs"
for name in "${data[@]}"; do
  cmp -s "$build/programs/$name" "$prefix/$name" || fail "$name beside the programs is not installed as built"
done
[ ! -e "$prefix/images/saved.bmp" ] || fail "the client's caption cache was installed"
for unit in system/kaleidan.service system/kaleidan.socket system/kaleidan-camsim.service user/kaleidan-console.service; do
  cmp -s "$source_dir/packaging/${unit#*/}" "$prefix/lib/systemd/$unit" || fail "lib/systemd/$unit is not packaging's"
done
# Every file is a program, a loaded file or a unit; every folder may be entered by all but the certificates'.
listed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${programs[@]}" "${data[@]}" lib/systemd/system/kaleidan.service \
  lib/systemd/system/kaleidan.socket lib/systemd/system/kaleidan-camsim.service lib/systemd/user/kaleidan-console.service |
  sort)
[ "$listed" = "$wanted" ] || fail "installed files beyond the programs, their data and units: $(comm -23 \
  <(echo "$listed") <(echo "$wanted") | tr '\n' ' ')"
modes=$(cd "$dest" && find . -type d -printf '%m %p\n' | sort -k2 | tr '\n' ' ')
expected_modes=$(cd "$dest" && find . -type d -printf '%p\n' | sort |
  awk '{ print ($0 ~ /\/cert$/ ? "700" : "755"), $0 }' | tr '\n' ' ')
[ "$modes" = "$expected_modes" ] || fail "folder modes under umask 077: $modes"
[ -d "$prefix/web" ] && [ -d "$prefix/cert" ] || fail "no web or cert folder"
if command -v getcap >/dev/null 2>&1; then
  [ -z "$(getcap "$prefix/camseeder-net")" ] || fail "camseeder-net was installed with capabilities"
fi
# --prefix at install time: the units name the programs there. From a build folder it may write, CMake lists them
# in its manifest there.
rm -f "$build/install_manifest_units.txt"
DESTDIR=$work/other cmake --install "$build" --component units --prefix /usr/local/kd-elsewhere >/dev/null
other="$work/other/usr/local/kd-elsewhere/lib/systemd"
for unit in system/kaleidan.service system/kaleidan.socket system/kaleidan-camsim.service user/kaleidan-console.service; do
  grep -qxF "$other/$unit" "$build/install_manifest_units.txt" 2>/dev/null ||
    fail "install_manifest_units.txt does not list $unit: $(cat "$build/install_manifest_units.txt" 2>&1)"
  [ "$(stat -c %a "$other/$unit")" = 644 ] || fail "$unit was installed with mode $(stat -c %a "$other/$unit")"
done
grep -qxF ExecStart=/usr/local/kd-elsewhere/Kaleidan "$other/system/kaleidan.service" ||
  fail "--prefix did not reach the service's ExecStart"
grep -qxF WorkingDirectory=/usr/local/kd-elsewhere "$other/user/kaleidan-console.service" ||
  fail "--prefix did not reach the console unit's WorkingDirectory"
if grep -rq /opt/kaleidan "$other"; then fail "a unit installed with --prefix still names /opt/kaleidan"; fi

echo "case: systemd-analyze verify on the installed units"
if command -v systemd-analyze >/dev/null 2>&1; then
  # The units name /opt/kaleidan: the installed tree stands in for it. The account need not exist.
  mkdir -p "$work/verify/user" "$work/runtime"
  chmod 0700 "$work/runtime"
  for unit in system/kaleidan.service system/kaleidan.socket system/kaleidan-camsim.service user/kaleidan-console.service; do
    sed "s|/opt/kaleidan|$prefix|g" "$prefix/lib/systemd/$unit" >"$work/verify/${unit/system\//}"
  done
  for scope in --system --user; do
    files=("$work/verify/kaleidan.service" "$work/verify/kaleidan.socket" "$work/verify/kaleidan-camsim.service")
    [ "$scope" = --system ] || files=("$work/verify/user/kaleidan-console.service")
    status=0
    XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify "$scope" --man=no "${files[@]}" >"$work/verify.out" 2>&1 ||
      status=$?
    if [ "$status" != 0 ] || [ -s "$work/verify.out" ]; then
      cat "$work/verify.out"
      fail "systemd-analyze verify $scope finds fault with the installed units"
    fi
  done
else
  echo "SKIP: systemd-analyze is not installed, so the installed units are left unchecked"
  skipped+=(verify)
fi

# The README's shared root: the group's, setgid, the service account its owner.
root="$work/root"
data_folder="$root/ProgramData/Video Application"
install -d -o "$service_uid" -g "$group" -m 2770 "$root"
# The unit's sandbox gives the client a /tmp of its own.
install -d -o "$service_uid" -g "$group" -m 0700 "$work/tmp"
# Its runtime folder, as RuntimeDirectory= makes it.
install -d -o "$service_uid" -g "$group" -m 0700 "$work/service-runtime"
# client_env ROOT: the unit's environment; the emulated cameras' ports as the run scripts move them.
export KALEIDAN_CAMERA_PORT_OFFSET=$((1000 + $$ % 15000 * 2))
client_env=(KALEIDAN_ROOT="$root" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/service-runtime"
  HOME=/nonexistent TMPDIR="$work/tmp"
  KALEIDAN_CAMERA_PORT_OFFSET="$KALEIDAN_CAMERA_PORT_OFFSET" PATH=/usr/sbin:/usr/bin:/sbin:/bin)

echo "case: a root without settings ends the client with status 78"
status=0
(
  cd "$prefix" && umask 0007 &&
    exec env -i "${client_env[@]}" timeout -k 10 240 setpriv --reuid="$service_uid" --regid="$group" \
      --clear-groups --no-new-privs -- ./Kaleidan
) >"$work/no-settings.out" 2>"$work/no-settings.err" </dev/null || status=$?
[ "$status" = 78 ] || {
  cat "$work/no-settings.out" "$work/no-settings.err"
  fail "without settings the client ended with status $status"
}
[ "$(grep -c 'Kaleidan.ini' "$work/no-settings.err")" = 1 ] || {
  cat "$work/no-settings.err"
  fail "without settings the client did not say so in one line on standard error"
}
[ ! -e "$data_folder/kdlog.dat" ] || fail "the failed first start wrote kdlog.dat into the data folder"

if ! command -v systemd-socket-activate >/dev/null 2>&1; then
  echo "SKIP: systemd-socket-activate is not installed, so the installed client is not started on handed ports"
  exit 77
fi

echo "case: the installed client records and serves on the ports handed to it"
# Two emulated cameras at addresses of this test's own, in the settings an operator of the group writes (as
# the set-up tool does, the group's to read and write), with both servers on and a key password of its own.
net=$((1 + ($$ >> 8) % 250)).$(($$ & 255))
cameras=("127.$net.1" "127.$net.2")
pick_port() { # a port no socket of this machine has, below the ephemeral ports
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    if ! grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6; then
      echo "$port"
      return
    fi
  done
}
http_port=$(pick_port)
ssl_port=$(pick_port)
while [ "$ssl_port" = "$http_port" ]; do ssl_port=$(pick_port); done
key_password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
as_account "$operator_uid" sh -c 'umask 0007 && mkdir -p "$1" && cat >"$1/Kaleidan.ini"' sh "$data_folder" <<EOF
[common]
cameras=2
[camera1]
ip=${cameras[0]}
model=4
[camera2]
ip=${cameras[1]}
model=4
[httpserver]
enabled=1
http_port=$http_port
ssl_port=$ssl_port
ssl_pwd=$key_password
EOF
# The certificate as scripts/run-cert makes it, given to the service's account alone as the README says.
"$source_dir/scripts/run-cert" "$data_folder/Kaleidan.ini" "$prefix" >/dev/null
chown -R "$service_uid:0" "$prefix/cert" && chmod 0700 "$prefix/cert" && chmod 0400 "$prefix/cert"/*.pem
if as_account "$operator_uid" cat "$prefix/cert/key.pem" >/dev/null 2>&1; then
  fail "an operator of the group reads the secure server's key"
fi

(
  cd "$source_dir"
  source scripts/run-common.sh
  start_cameras "$build" install >/dev/null
  echo "$camsim_pid" >"$work/camsim.pid"
  await_cameras install >/dev/null
)
camsim_pid=$(cat "$work/camsim.pid")
[ "$(grep -c ' ready' "$root/camsim.log")" = 2 ] ||
  fail "the emulated cameras did not come up: $(cat "$root/camsim.log")"

# systemd-socket-activate listens on both ports (descriptors 3 and 4, in this order), and at the first connection
# becomes the client, as the socket unit hands them to the service.
handed_env=()
for variable in "${client_env[@]}"; do handed_env+=(-E "$variable"); done
(
  cd "$prefix" && umask 0007 &&
    exec env -i "${client_env[@]}" systemd-socket-activate -l "127.0.0.1:$http_port" -l "127.0.0.1:$ssl_port" \
      "${handed_env[@]}" -- setpriv --reuid="$service_uid" --regid="$group" --clear-groups --no-new-privs -- \
      ./Kaleidan
) >"$work/client.out" 2>&1 </dev/null &
client=$!
listening() { [ "$(grep -c 'Listening on 127.0.0.1:' "$work/client.out")" = 2 ]; }
wait_for 60 "systemd-socket-activate listening on both ports" listening
handed=()
for fd in 3 4; do
  handed+=("$(readlink "/proc/$client/fd/$fd" | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')")
done
[ -n "${handed[0]}" ] && [ -n "${handed[1]}" ] || fail "systemd-socket-activate holds no sockets at 3 and 4"
exec 5<>"/dev/tcp/127.0.0.1/$http_port"
exec 5>&-
is_client() { [ "$(readlink "/proc/$client/exe" 2>/dev/null)" = "$prefix/Kaleidan" ]; }
wait_for 60 "the client started at the first connection" is_client

# Both cameras recorded: minutes with their descriptors on drive C of the root.
recorded() {
  local camera
  for camera in 1 2; do
    [ -n "$(find "$root/C" -path "*/camera/$camera/*" -name descriptor2.dat -size +0 -print -quit 2>/dev/null)" ] ||
      return 1
  done
}
wait_for 300 "a recorded minute with its descriptor from each camera" recorded

# Both ports answer, plain and TLS with the certificate made above; with no account yet, a login is refused.
refusal="TCP ?mode=auth&regime=4"
answers() {
  local scheme=$1 port=$2
  shift 2
  curl -s --http0.9 --max-time 20 "$@" "$scheme://127.0.0.1:$port/?mode=live&cam=1&login=nobody&pwd=none" \
    >"$work/answer" 2>/dev/null || true
  grep -qF "$refusal" "$work/answer"
}
wait_for 240 "an answer on the plain port $http_port" answers http "$http_port"
wait_for 240 "an answer on the secure port $ssl_port" answers https "$ssl_port" --cacert "$prefix/cert/root.pem"

# The handed sockets are the ones listening on both ports, in the client's hands, and it bound none of its own.
listeners() { # the inodes of the sockets listening on PORT, at any address
  awk -v port="$(printf ':%04X' "$1")" 'substr($2, length($2) - 4) == port && $4 == "0A" { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 | sort | tr '\n' ' ' | sed 's/ $//'
}
ports=("$http_port" "$ssl_port")
for i in 0 1; do
  [ "$(listeners "${ports[$i]}")" = "${handed[$i]}" ] ||
    fail "port ${ports[$i]}: listening $(listeners "${ports[$i]}"), handed ${handed[$i]}"
done
for inode in "${handed[@]}"; do
  # A descriptor may go between the listing and its read: ls then fails, which says nothing of the socket.
  { ls -l "/proc/$client/fd" 2>/dev/null || true; } | grep -qF "socket:[$inode]" ||
    fail "the client does not hold the handed socket $inode"
done
log="$data_folder/kdlog.dat"
if grep -q "cannot listen" "$log"; then fail "the client tried to listen itself: $(grep "cannot listen" "$log")"; fi

# Its texts: the installed language file in the data folder, and no start said they stay English.
cmp -s "$prefix/lang.ini" "$data_folder/lang.ini" || fail "the data folder did not get the installed lang.ini"
if grep -q "The texts stay in English" "$log"; then fail "the client's texts stay English"; fi

# Ended as systemd stops the service.
kill -TERM "$client"
status=0
deadline=$((SECONDS + 120))
while kill -0 "$client" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
kill -0 "$client" 2>/dev/null && fail "the client did not end within 120 s of SIGTERM"
wait "$client" || status=$?
client=
[ "$status" = 0 ] || fail "the client ended with status $status on SIGTERM"

if [ ${#skipped[@]} -gt 0 ]; then
  echo "SKIP: left unchecked where systemd's tools are missing: ${skipped[*]}"
  exit 77
fi
echo "PASS"
