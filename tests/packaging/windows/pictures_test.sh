#!/bin/bash
# The setup's pages and the uninstaller's show Varnel's own pictures: the side picture of the
# welcome and finish pages and the header picture that each of them carries (unpacked with 7-Zip,
# which reads NSIS programs) are, byte for byte, the ones draw_pictures.py draws from the program
# icon's drawing, and never NSIS's own.
set -u
. "$(dirname "$0")/lib.sh"
command -v 7zz >/dev/null || skip "7zz is missing (scripts/setup)"
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-setup-pictures.XXXXXX") || fail "mktemp"
trap 'rm -rf "$work"' EXIT
python3 -B "$VARNEL_SOURCE_DIR/packaging/windows/draw_pictures.py" \
  "$VARNEL_SOURCE_DIR/app/src/shell/win32/resources" "$work/drawn" || fail "draw_pictures.py failed"
7zz x -o"$work/setup" "$setup" >/dev/null || fail "7zz cannot unpack $setup"
7zz x -o"$work/uninstall" "$work/setup/uninstall.exe.new" >/dev/null || fail "7zz cannot unpack the uninstaller"
for program in setup uninstall; do
  for picture in wizard header; do
    cmp "$work/drawn/$picture.bmp" "$work/$program/\$PLUGINSDIR/modern-$picture.bmp" ||
      fail "the $program's $picture picture is not Varnel's"
  done
done
echo "done"
