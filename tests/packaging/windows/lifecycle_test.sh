#!/bin/bash
# The setup as a user or an administrator runs it, silently (/S), in one wine prefix: install N,
# N+1 refused while one of its files cannot be written or put in place, upgrade to N+1, repair
# N+1 (a removed file comes back), N refused over N+1, uninstall. After each step the install is
# checked on disk and in the registry; the setups' own version blocks show their versions. Then N
# in a folder of the user's choice (/D=), which N+1 replaces there.
set -u
. "$(dirname "$0")/lib.sh"
[ -f "$next_setup" ] || fail "$next_setup is missing (windows_setup_next_build)"

[ "$(python3 "$here/pe_version.py" "$setup")" = "$version.0 $version" ] ||
  fail "the setup's version block: $(python3 "$here/pe_version.py" "$setup")"
[ "$(python3 "$here/pe_version.py" "$next_setup")" = "$next_version.0 $next_version" ] ||
  fail "the next setup's version block: $(python3 "$here/pe_version.py" "$next_setup")"
new_prefix

# STEP EXIT VERSION STAGE SETUP...: runs the setup silently, expects its exit code, and then the
# install of VERSION with STAGE's files.
step() {
  local what=$1 want=$2 installed=$3 files=$4
  shift 4
  echo "$what"
  run "$@" /S
  [ "$rc" = "$want" ] || fail "$what: exit code $rc, not $want"
  check_installed "$installed" "$files"
}

step "install $version" 0 "$version" "$stage" "$setup"
# The setup writes each new file as NAME.new beside the old one and then puts it in place,
# keeping the old one as NAME.old until all are in place. A folder in one of those places makes
# that step fail after the wait for Varnel has passed: writing the helper (the second file), or
# putting the loader in place (the third, when two are in place already). Either way the setup
# ends with exit code 4 and N as it was.
for blocked in varnel_helper.exe.new WebView2Loader.dll.old/file; do
  mkdir -p "$install_dir/$blocked"
  echo "$next_version while $blocked cannot be written"
  run "$next_setup" /S
  rm -r "$install_dir/${blocked%%/*}"
  [ "$rc" = 4 ] || fail "exit code $rc, not 4, when $blocked cannot be written"
  check_installed "$version" "$stage"
done
step "upgrade to $next_version" 0 "$next_version" "$next_stage" "$next_setup"
rm "$install_dir/varnel_helper.exe"
step "repair $next_version (a removed file comes back)" 0 "$next_version" "$next_stage" "$next_setup"
step "$version over $next_version: refused" 2 "$next_version" "$next_stage" "$setup"

echo "uninstall"
run 'C:\Program Files\Varnel\uninstall.exe' /S
[ "$rc" = 0 ] || fail "uninstall exit code $rc"
check_uninstalled

echo "install $version into another folder, upgrade there"
run "$setup" /S '/D=C:\Apps\Varnel'
[ "$rc" = 0 ] || fail "install exit code $rc"
run "$next_setup" /S
[ "$rc" = 0 ] || fail "upgrade exit code $rc"
[ ! -e "$install_dir" ] || fail "the upgrade went to Program Files"
cmp -s "$WINEPREFIX/drive_c/Apps/Varnel/varnel.exe" "$next_stage/varnel.exe" || fail "not upgraded in C:\Apps\Varnel"
[ "$(entry_value InstallLocation)" = 'C:\Apps\Varnel' ] || fail "entry place: $(entry_value InstallLocation)"
[ "$(entry_value DisplayVersion)" = "$next_version" ] || fail "entry version: $(entry_value DisplayVersion)"
echo "done"
