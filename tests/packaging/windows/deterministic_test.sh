#!/bin/bash
# The same built programs give the same setup: the one scripts/package made is made again from
# the cross build's programs, in another folder, at least a minute later, and the bytes are the
# same. The programs themselves carry no link time and no folder of the build machine.
set -u
. "$(dirname "$0")/lib.sh"
build=$VARNEL_WINDOWS_BUILD
for program in "$build/app/varnel.exe" "$build/helper/varnel_helper.exe" "$stage/varnel.exe" "$stage/varnel_helper.exe"; do
  # The PE header's TimeDateStamp: 4 bytes at 8 past the "PE\0\0" signature.
  pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
  [ "$(od -An -tu4 -j$((pe + 8)) -N4 "$program" | tr -d ' ')" = 0 ] || fail "$program carries a link time"
  ! grep -qF "$VARNEL_SOURCE_DIR" "$program" || fail "$program names the build folder $VARNEL_SOURCE_DIR"
done

made=$(stat -c %Y "$setup")
wait=$((made + 61 - $(date +%s)))
[ "$wait" -le 0 ] || sleep "$wait"
out=$(mktemp -d "${TMPDIR:-/tmp}/varnel-setup-again.XXXXXX") || fail "mktemp"
trap 'rm -rf "$out"' EXIT
"$VARNEL_SOURCE_DIR/packaging/windows/make-setup.sh" "$version" "$build/app/varnel.exe" \
  "$build/helper/varnel_helper.exe" "$build/app/WebView2Loader.dll" "$build/app/win32-resources/varnel.ico" \
  "$out/varnel-$version-x86_64-setup.exe" || fail "make-setup.sh failed"
cmp "$setup" "$out/varnel-$version-x86_64-setup.exe" || fail "the setup made again differs"
echo "done"
