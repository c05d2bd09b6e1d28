#!/bin/sh
# Makes Varnel's setup program from the cross-built programs:
#   make-setup.sh VERSION VARNEL_EXE HELPER_EXE LOADER_DLL ICON OUT_FILE
# The two programs are stripped into a staging folder beside OUT_FILE (OUT_FILE.stage/), the
# loader is copied as it is, the pages' pictures are drawn from the program icon's drawing
# (draw_pictures.py), makensis makes the uninstaller (uninstall.nsi) and then packs it with the
# programs (varnel.nsi). The same programs give the same bytes, wherever and whenever this runs.
set -eu
[ $# -eq 6 ] || { echo "usage: $0 VERSION VARNEL_EXE HELPER_EXE LOADER_DLL ICON OUT_FILE" >&2; exit 2; }
version=$1 varnel=$2 helper=$3 loader=$4 icon=$5 out=$6
here=$(cd "$(dirname "$0")" && pwd)
strip=${STRIP:-x86_64-w64-mingw32-strip}
stage=$out.stage
rm -rf "$stage"
mkdir -p "$stage"
# strip writes the time given by SOURCE_DATE_EPOCH (else the current time) into the PE header;
# the linker left it 0 (--no-insert-timestamp), and 0 it stays.
SOURCE_DATE_EPOCH=0 "$strip" -o "$stage/varnel.exe" "$varnel"
SOURCE_DATE_EPOCH=0 "$strip" -o "$stage/varnel_helper.exe" "$helper"
cp "$loader" "$stage/WebView2Loader.dll"
cp "$icon" "$stage/varnel.ico"
python3 -B "$here/draw_pictures.py" "$here/../../app/src/shell/win32/resources" "$stage"
makensis -NOCD -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPICTURES="$stage" -DICON="$stage/varnel.ico" \
  -DOUTFILE="$stage/uninstall.exe" "$here/uninstall.nsi"
rm -f "$out"
makensis -NOCD -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DICON="$stage/varnel.ico" \
  -DOUTFILE="$out" "$here/varnel.nsi"
