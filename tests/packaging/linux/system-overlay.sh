#!/bin/sh
# Puts a throw-away layer over the system in the caller's own mount namespace: /usr, /etc, /var
# and /run become overlays whose changes land in a private in-memory folder (LAYERS), and
# /run/dbus an empty one, so that packages can be installed and removed, users added and daemons
# started there while the machine's own files stay as they are. Everything goes when the
# namespace ends.
#
# It refuses (exit 125) to work in the machine's own mount namespace: VARNEL_OUTSIDE_PID names a
# process there (tests/app/support/private-network.mjs hands it in).
#
# usage: system-overlay.sh LAYERS
set -eu
fail() {
  echo "system-overlay.sh: $*" >&2
  exit 125
}
[ $# -eq 1 ] && [ -d "$1" ] || fail "usage: $0 LAYERS (an existing folder)"
layers=$1
outside=${VARNEL_OUTSIDE_PID:-}
[ -n "$outside" ] && [ -e "/proc/$outside/ns/mnt" ] || fail "VARNEL_OUTSIDE_PID names no process outside"
[ "$(readlink /proc/self/ns/mnt)" != "$(readlink "/proc/$outside/ns/mnt")" ] ||
  fail "this is the machine's own mount namespace"
[ "$(findmnt -n -o PROPAGATION /)" = private ] || fail "mounts here would reach the machine's namespace"

mount -t tmpfs -o mode=0700 varnel-layers "$layers" || fail "cannot mount the layers' folder"
for d in usr etc var run; do
  mkdir "$layers/$d" "$layers/$d.work"
  mount -t overlay -o "lowerdir=/$d,upperdir=$layers/$d,workdir=$layers/$d.work" "varnel-$d" "/$d" ||
    fail "cannot lay an overlay over /$d"
done
mkdir -p /run/dbus
mount -t tmpfs -o mode=0755 varnel-dbus /run/dbus || fail "cannot mount /run/dbus"
