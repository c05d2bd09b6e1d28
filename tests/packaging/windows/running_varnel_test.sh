#!/bin/bash
# The setup of N+1 over a running N (its installed varnel.exe, on the stand-in runtime): while
# Varnel keeps running, the setup ends after its bound (about 15 s) with exit code 3 and nothing
# changed (its wizard says so first, and its Cancel changes nothing either); when Varnel ends
# within the bound, the setup goes on and every file is the new one's. The installed helper alone
# (a write in progress) holds the setup back just the same.
# The uninstaller, run as an administrator runs it (uninstall.exe /S), ends when the uninstall
# has: with exit code 3 and everything in place while Varnel keeps running, with 0 and Varnel
# removed when Varnel ends within the bound.
# Runs under with-display.sh (the window needs a display).
set -u
. "$(dirname "$0")/lib.sh"
[ -f "$next_setup" ] || fail "$next_setup is missing (windows_setup_next_build)"
command -v xdotool >/dev/null || skip "xdotool is missing (scripts/setup)"
new_prefix
cache=$(mktemp -d "${TMPDIR:-/tmp}/varnel-setup-cache.XXXXXX") || fail "mktemp"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX" "$cache"' EXIT

run "$setup" /S
[ "$rc" = 0 ] || fail "install exit code $rc"

# Runs PROGRAM ARGS... while something of Varnel keeps running: it must give up after its bound
# (14 s at least) with exit code 3.
gives_up() {  # WHAT PROGRAM ARGS...
  local what=$1 started waited
  shift
  started=$(date +%s)
  run "$@"
  waited=$(($(date +%s) - started))
  [ "$rc" = 3 ] || fail "exit code $rc, not 3, $what"
  [ "$waited" -ge 14 ] || fail "gave up after $waited s, $what"
}

# Starts PROGRAM ARGS... over the running Varnel: 3 s in it still waits, with VERSION still
# installed from STAGE; then Varnel is ended, and PROGRAM's exit code is left in $rc.
goes_on_once_varnel_ends() {  # VERSION STAGE PROGRAM ARGS...
  local installed=$1 from=$2 waiting
  shift 2
  wine "$@" &
  waiting=$!
  sleep 3
  kill -0 "$waiting" 2>/dev/null || fail "$1 did not wait for Varnel"
  check_installed "$installed" "$from" "$standin"
  wine taskkill /IM varnel.exe >/dev/null
  wait_exit "$varnel"
  [ "$rc" = 0 ] || fail "Varnel ended with $rc"
  wait_exit "$waiting"
}

echo "the helper alone keeps running"
# Blocked on its first write (its usage line, to a full pipe), the installed helper runs until
# it is let go.
python3 "$here/stalled.py" wine 'C:\Program Files\Varnel\varnel_helper.exe' &
helper=$!
wait_running 'C:\Program Files\Varnel\varnel_helper.exe'
gives_up "over a running helper" "$next_setup" /S
check_installed "$version" "$stage"
kill -TERM "$helper"
wait_exit "$helper"
[ "$rc" = 2 ] || fail "the helper ended with $rc, not 2 (its usage)"

# Starts the installed varnel.exe on the stand-in runtime; its process in $varnel.
start_varnel() {
  use_standin
  VARNEL_CACHE="Z:${cache//\//\\}" wine 'C:\Program Files\Varnel\varnel.exe' &
  varnel=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^Varnel$' >/dev/null || fail "Varnel's window never came"
}
start_varnel

echo "Varnel keeps running"
gives_up "over a running Varnel" "$next_setup" /S
kill -0 "$varnel" 2>/dev/null || fail "Varnel has ended"
check_installed "$version" "$stage" "$standin"

echo "Varnel keeps running: the wizard says so"
started=$(date +%s)
wine "$next_setup" &
gui=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Varnel Setup' | head -1)
[ -n "$window" ] || fail "no setup window came"
# An installed Varnel is updated in place: the setup goes straight to work, waits, and then asks
# in a message box of its own (Retry, Cancel).
box=
for _ in $(seq 600); do
  box=$(xdotool search --onlyvisible --name '^Varnel Setup' | grep -vx "$window" | head -1)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "the wizard never said that Varnel still runs"
waited=$(($(date +%s) - started))
[ "$waited" -ge 14 ] || fail "the wizard gave up after $waited s"
eval "$(xdotool getwindowgeometry --shell "$box")"
xdotool mousemove --window "$box" $((WIDTH / 2 + 52)) $((HEIGHT - 22)) click 1  # Cancel
wait_exit "$gui"
[ "$rc" = 3 ] || fail "exit code $rc, not 3, after Cancel"
check_installed "$version" "$stage" "$standin"

echo "Varnel ends within the bound"
goes_on_once_varnel_ends "$version" "$stage" "$next_setup" /S
[ "$rc" = 0 ] || fail "exit code $rc after Varnel ended"
check_installed "$next_version" "$next_stage"

echo "uninstall while Varnel keeps running"
start_varnel
gives_up "of the uninstaller over a running Varnel" 'C:\Program Files\Varnel\uninstall.exe' /S
check_installed "$next_version" "$next_stage" "$standin"

echo "uninstall: Varnel ends within the bound"
goes_on_once_varnel_ends "$next_version" "$next_stage" 'C:\Program Files\Varnel\uninstall.exe' /S
[ "$rc" = 0 ] || fail "uninstall exit code $rc after Varnel ended"
check_uninstalled
echo "done"
