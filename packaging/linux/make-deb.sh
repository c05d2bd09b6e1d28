#!/bin/sh
# Makes the Debian package from a configured and built release folder: varnel_<version>_<arch>.deb
# in OUT. CPack builds nothing itself: the programs and varnel_linux_package_files must be built.
# Every entry is dated by SOURCE_DATE_EPOCH (from the environment, else the time of the
# checkout's last commit), so the same built programs give the same bytes whenever and wherever
# the package is made.
#
# usage: make-deb.sh BUILD_DIR OUT
set -eu
# Modes in the package are the install rules' own, not those of whoever makes it.
umask 022
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$(dirname "$0")" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
# CPack stages the files in a folder of its own under the output's; the package alone is kept.
work=$(mktemp -d "$out/.cpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
set -- "$work"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "make-deb.sh: cpack made no single package" >&2; cat "$work/cpack.log" >&2; exit 1; }
mv -f "$1" "$out/"
echo "$out/$(basename "$1")"
