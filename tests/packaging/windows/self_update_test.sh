#!/bin/bash
# The self-update end to end, under wine: Varnel N, installed through its own setup's wizard (the
# folder page, then the end page, whose "Run Varnel" starts it) and running on the stand-in
# runtime, checks the release manifest at its built-in address, downloads N+1's setup (named in
# the manifest with its digest and size), checks it and starts it, and ends 1.5 s
# later as its interface makes it. The setup waits for it, installs, and its end page is clicked
# through; "Run Varnel" starts the new varnel.exe. Then the installed files are N+1's, by their
# bytes, the version block, and update_current_version asked through the window.
#
# The manifest and the setup are served over HTTPS on 127.0.0.1 in a network and mount namespace
# of the test's own, where the maker's download host resolves to 127.0.0.1 (a hosts file) and the
# test's own certificate authority is trusted (the system's CA bundle with it added); wine reads
# both. Needs root.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "needs root (a network and mount namespace with its own hosts file and CA bundle)"
for tool in xdotool xvfb-run openssl python3; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup)"
done
[ -f "$next_setup" ] || fail "$next_setup is missing (windows_setup_next_build)"
driver=$VARNEL_WINDOWS_BUILD/tests/packaging/windows/update_driver.exe
[ -f "$driver" ] || fail "$driver is missing (windows build)"
host=download.corvane.com
bundle=/etc/ssl/certs/ca-certificates.crt
installed_exe='C:\Program Files\Varnel\varnel.exe'
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Clicks through the setup's wizard: its Install, Next and Finish buttons are all in one place
# (where Windows puts a dialog's default button). Clicks it until the setup's window is gone;
# while the setup works, the button is disabled. On failure, shows the output file OUT if given.
click_through_setup() {  # [OUT]
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Varnel Setup' | head -1)
  [ -n "$window" ] || fail "no setup window came${1:+; $(cat "$1")}"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  for _ in $(seq 120); do
    xdotool search --onlyvisible --name '^Varnel Setup' >/dev/null || return 0
    xdotool mousemove --window "$window" $((WIDTH - 158)) $((HEIGHT - 24)) click 1 2>/dev/null
    sleep 1
  done
  fail "the setup did not end"
}

# Waits (up to 30 s) for the log line of a start of the installed varnel.exe of VERSION.
wait_started() {  # VERSION
  line='"event":"app.start","version":"'"$1"'","os":"windows","exe_path":"C:\\\\Program Files\\\\Varnel\\\\varnel.exe"'
  for _ in $(seq 300); do
    grep -q "$line" "$cache/varnel.log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no start of varnel.exe $1 from Program Files\\Varnel: $(cat "$cache/varnel.log")"
}

case "${1:-}" in
"")
  rc=0
  env -u DISPLAY "$VARNEL_SOURCE_DIR/tests/app/support/private-network.sh" "$here/${0##*/}" --inside || rc=$?
  [ "$rc" != 125 ] || skip "no network and mount namespace could be made"
  exit "$rc"
  ;;

--inside)
  [ -f "$bundle" ] || skip "no system CA bundle at $bundle (ca-certificates)"
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-self-update.XXXXXX") || fail "mktemp"
  server=
  trap '[ -z "$server" ] || kill "$server"; rm -rf "$work"' EXIT
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Varnel test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null ||
    fail "no test CA"
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$host" 2>/dev/null
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$host" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.pem 2>/dev/null || fail "no server certificate"
  printf '127.0.0.1 localhost %s\n' "$host" >hosts
  cat "$bundle" ca.pem >bundle.crt
  mount --bind hosts /etc/hosts || fail "cannot put the hosts file in place"
  mount --bind bundle.crt "$bundle" || fail "cannot put the CA bundle in place"

  name=varnel-$next_version-x86_64-setup.exe
  mkdir -p www/downloads/varnel
  cp "$next_setup" "www/downloads/varnel/$name"
  cat >www/downloads/varnel/latest.json <<JSON
{"version":"$next_version","pub_date":"2026-12-18T00:00:00Z","notes":"Next","files":{
 "windows-x86_64-nsis":{"url":"https://$host/downloads/varnel/$name",
  "sha256":"$(sha256sum <"$next_setup" | cut -d' ' -f1)","size":$(stat -c %s "$next_setup")}}}
JSON
  python3 "$here/https_server.py" www server.pem server.key ready 2>server.log &
  server=$!
  for _ in $(seq 300); do [ -e ready ] && break; sleep 0.1; done
  [ -e ready ] || fail "the HTTPS server did not start: $(cat server.log)"
  rc=0
  VARNEL_WORK=$work "$VARNEL_SOURCE_DIR/tests/app/win32/with-display.sh" "$here/${0##*/}" --display || rc=$?
  [ "$rc" = 0 ] || echo "server log: $(cat server.log)" >&2
  exit "$rc"
  ;;

--display)
  new_prefix
  cache=$VARNEL_WORK/cache
  mkdir "$cache"

  echo "install $version through the wizard"
  VARNEL_CACHE=$(winpath "$cache") wine "$setup" &
  setup_pid=$!
  click_through_setup
  wait_exit "$setup_pid"
  [ "$rc" = 0 ] || fail "install of $version: exit code $rc"
  check_installed "$version" "$stage"
  # "Run Varnel" started it (and, without a web runtime under wine, it ended).
  wait_started "$version"
  wait_ended "$installed_exe"
  use_standin

  echo "update from $version"
  VARNEL_UPDATER_ENDPOINT="https://$host/downloads/varnel/latest.json" \
    wine "$driver" update "$installed_exe" "$(winpath "$cache")" >"$VARNEL_WORK/driver.out" 2>&1 &
  driver_pid=$!
  # An installed Varnel is updated in place: no folder page. The setup waits for N to end,
  # installs and turns to its end page by itself.
  click_through_setup "$VARNEL_WORK/driver.out"
  wait_exit "$driver_pid"
  out=$(tr -d '\r' <"$VARNEL_WORK/driver.out")
  [ "$rc" = 0 ] || fail "the driver: exit code $rc: $out"
  grep -q '^update_check {"id":1,"ok":true,"value":{"available":true,"current_version":"'"$version"'","latest_version":"'"$next_version"'"' <<<"$out" ||
    fail "update_check: $out"
  grep -qxF 'update_install {"id":2,"ok":true,"value":"launched"}' <<<"$out" || fail "update_install: $out"
  cmp -s "$cache/update/varnel-$next_version-x86_64-setup.exe" "$next_setup" || fail "the downloaded setup is not N+1's"

  echo "installed: $next_version"
  check_installed "$next_version" "$next_stage"
  [ "$(python3 "$here/pe_version.py" "$install_dir/varnel.exe")" = "$next_version.0 $next_version" ] ||
    fail "installed varnel.exe's version block: $(python3 "$here/pe_version.py" "$install_dir/varnel.exe")"
  # "Run Varnel" on the end page started the new program.
  wait_started "$next_version"
  wait_ended "$installed_exe"

  echo "update_current_version through the window"
  use_standin
  rc=0
  wine "$driver" version "$installed_exe" "$(winpath "$cache")" >"$VARNEL_WORK/version.out" 2>&1 || rc=$?
  out=$(tr -d '\r' <"$VARNEL_WORK/version.out")
  [ "$rc" = 0 ] || fail "the driver: exit code $rc: $out"
  grep -qxF 'update_current_version {"id":1,"ok":true,"value":"'"$next_version"'"}' <<<"$out" || fail "$out"
  echo "done"
  ;;
esac
