#!/bin/sh
# Runs a test program with VARNEL_E2E_FULL_VOLUME naming a folder whose file "target.img" lies on
# a file system of 2.5 MiB of its own (a tmpfs bound onto that one file), so that a helper writing
# a larger image there runs out of room part way. Everything is mounted in a private mount
# namespace that ends with the program: nothing of the machine's is touched or left behind.
#
#   full_volume.sh PROGRAM [ARG...]        e.g. full_volume.sh wine test_e2e.exe --gtest_filter=...
#
# With "wine" the programs get a wine server of this namespace's own (the wine server opens the
# files its programs name, so it must see these mounts); it is ended with the program.
# Not root, or no namespace: the program runs without the variable, and the test skips.
set -u

if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
  echo "full_volume.sh: needs root and a mount namespace; running without a full volume"
  exec "$@"
fi

exec unshare -m --propagation private sh -c '
  set -u
  base=$(mktemp -d /tmp/varnel-full.XXXXXX) || exit 1
  mkdir "$base/work" "$base/small"
  chmod 700 "$base/work"
  mount -t tmpfs -o size=2500k,mode=0700 tmpfs "$base/small" || exit 1
  : > "$base/small/target.img"
  : > "$base/work/target.img"
  mount --bind "$base/small/target.img" "$base/work/target.img" || exit 1
  if [ "$1" = wine ]; then
    # The prefix seen through an overlay of this namespace: to wine another folder, so another
    # server, and what that server writes stays in the overlay.
    prefix=${WINEPREFIX:-$HOME/.wine}
    mkdir "$base/wine"
    mount -t tmpfs -o size=64m,mode=0700 tmpfs "$base/wine" || exit 1
    mkdir "$base/wine/upper" "$base/wine/work"
    mount -t overlay overlay -o "lowerdir=$prefix,upperdir=$base/wine/upper,workdir=$base/wine/work" "$prefix" ||
      exit 1
  fi
  VARNEL_E2E_FULL_VOLUME="$base/work" "$@"
  rc=$?
  if [ "$1" = wine ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    umount "$prefix" "$base/wine"
  fi
  umount "$base/work/target.img" "$base/small"
  rm -rf "$base"
  exit $rc
' full_volume "$@"
