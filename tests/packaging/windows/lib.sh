# Shared by the setup tests (sourced): a wine prefix of the test's own, the setup programs and
# the programs they were made from, and the checks of an install on disk and in the registry.
# The variables come from CMakeLists.txt (VARNEL_VERSION, VARNEL_NEXT_VERSION, VARNEL_PACKAGES_DIR,
# VARNEL_WINDOWS_BUILD, VARNEL_NEXT_BUILD).

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
for tool in wine wineboot wineserver makensis; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup)"
done

version=$VARNEL_VERSION
next_version=$VARNEL_NEXT_VERSION
setup=$VARNEL_PACKAGES_DIR/varnel-$version-x86_64-setup.exe
[ -f "$setup" ] || fail "$setup is missing: run scripts/package first"
# The stripped programs each setup was made from (make-setup.sh's staging folder).
stage=$VARNEL_WINDOWS_BUILD/setup/varnel-$version-x86_64-setup.exe.stage
next_setup=$VARNEL_NEXT_BUILD/setup/varnel-$next_version-x86_64-setup.exe
next_stage=$next_setup.stage
here=$(cd "$(dirname "$0")" && pwd)
installed_files="WebView2Loader.dll uninstall.exe varnel.exe varnel_helper.exe"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# A fresh prefix (removed with its wine server at the end), winemenubuilder off: a shortcut the
# setup makes must not become a menu entry of the machine's user.
new_prefix() {
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/varnel-setup-test.XXXXXX") || fail "mktemp"
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"' EXIT
  wineboot -i >/dev/null 2>&1
  install_dir=$WINEPREFIX/drive_c/Program\ Files/Varnel
  shortcut=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Varnel.lnk
}

# Runs a setup or uninstaller; its exit code (as the shell gets it: mod 256) in $rc.
run() {
  rc=0
  wine "$@" || rc=$?
}

# The values of Varnel's entries in the list of installed programs, both registry views.
entries() {
  for view in 64 32; do
    wine reg query "$uninstall_key" /s /reg:$view 2>/dev/null | tr -d '\r'
  done
}
entry_value() {  # NAME: the value of the one entry
  wine reg query "$uninstall_key\\Varnel" /v "$1" /reg:64 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# Checks that Varnel VERSION is installed, made from the programs in STAGE: exactly the program
# files and the uninstaller in Program Files\Varnel, byte-identical (the loader LOADER when it is
# given: a test's stand-in); the Start-menu entry; one entry in the list of installed programs,
# with VERSION.
check_installed() {  # VERSION STAGE [LOADER]
  [ "$(ls "$install_dir" 2>/dev/null | tr '\n' ' ')" = "$installed_files " ] ||
    fail "installed files: $(ls "$install_dir" 2>&1 | tr '\n' ' ')"
  for f in varnel.exe varnel_helper.exe uninstall.exe; do
    cmp -s "$install_dir/$f" "$2/$f" || fail "installed $f is not the one of $1 ($2)"
  done
  cmp -s "$install_dir/WebView2Loader.dll" "${3:-$2/WebView2Loader.dll}" ||
    fail "installed WebView2Loader.dll is not ${3:-$2/WebView2Loader.dll}"
  [ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
  strings "$shortcut" | grep -qxF 'C:\Program Files\Varnel\varnel.exe' || fail "the Start-menu entry does not start varnel.exe"
  [ "$(entries | grep -c '^ *DisplayName *REG_SZ *Varnel$')" = 1 ] || fail "not one entry named Varnel: $(entries)"
  [ "$(entry_value DisplayVersion)" = "$1" ] || fail "entry version $(entry_value DisplayVersion), not $1"
  [ "$(entry_value Publisher)" = quilmere ] || fail "entry publisher: $(entry_value Publisher)"
  [ "$(entry_value InstallLocation)" = 'C:\Program Files\Varnel' ] || fail "entry place: $(entry_value InstallLocation)"
  [ "$(entry_value DisplayIcon)" = 'C:\Program Files\Varnel\varnel.exe,0' ] || fail "entry icon: $(entry_value DisplayIcon)"
  [ "$(entry_value UninstallString)" = '"C:\Program Files\Varnel\uninstall.exe"' ] || fail "uninstaller: $(entry_value UninstallString)"
  [ "$(entry_value QuietUninstallString)" = '"C:\Program Files\Varnel\uninstall.exe" /S' ] ||
    fail "silent uninstaller: $(entry_value QuietUninstallString)"
  size=$(($(entry_value EstimatedSize)))
  [ "$size" -gt 1000 ] || fail "entry size $size KB"
}

# Checks, right after the uninstaller ended with exit code 0, that Varnel was removed: the
# programs, the Start-menu entry and the registry entry are gone at once; the uninstaller itself
# and its folder go a moment later (a copy of the uninstaller removes them once it has ended):
# then the prefix's programs have all ended and nothing is left.
check_uninstalled() {
  [ "$(ls "$install_dir" 2>/dev/null | grep -vx uninstall.exe)" = "" ] ||
    fail "left when the uninstaller ended: $(ls "$install_dir")"
  [ ! -e "$shortcut" ] || fail "left when the uninstaller ended: $shortcut"
  ! entries | grep -q Varnel || fail "left when the uninstaller ended: $(entries)"
  wineserver -w
  [ ! -e "$install_dir" ] || fail "left after uninstall: $(ls "$install_dir")"
  [ ! -e "$shortcut" ] || fail "left after uninstall: $shortcut"
  ! entries | grep -q Varnel || fail "left after uninstall: $(entries)"
}

# The stand-in web-view runtime of the window tests: swapped in for the installed loader, it
# keeps an installed varnel.exe running under wine, which has no WebView2 runtime.
standin=$VARNEL_WINDOWS_BUILD/tests/app/win32/webview2_standin.dll
use_standin() {
  [ -f "$standin" ] || fail "$standin is missing (windows build)"
  cp "$standin" "$install_dir/WebView2Loader.dll"
}

# The process of this prefix that runs from the Windows path PROGRAM (wine shows it as the
# process's command line), if one does, in $running.
find_running() {  # PROGRAM
  running=
  for pid in $(pgrep -xf "$(printf '%s' "$1" | sed 's/[]\\.[*^$]/\\&/g').*"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && running=$pid
  done
}

# Waits (up to 60 s) until a program of this prefix runs from PROGRAM (wait_running), or until
# none does (wait_ended).
wait_for_program() {  # running|ended PROGRAM
  for _ in $(seq 600); do
    find_running "$2"
    if [ "$1" = running ]; then [ -z "$running" ] || return 0; else [ -n "$running" ] || return 0; fi
    sleep 0.1
  done
  if [ "$1" = running ]; then fail "$2 never ran"; else fail "$2 still runs"; fi
}
wait_running() { wait_for_program running "$1"; }
wait_ended() { wait_for_program ended "$1"; }

# Waits (up to 60 s) for the background process PID to end; its exit code in $rc.
wait_exit() {  # PID
  for _ in $(seq 600); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$1" 2>/dev/null && fail "process $1 still runs"
  rc=0
  wait "$1" || rc=$?
}
