#!/bin/sh
# Runs a command (as root) in a network and mount namespace of its own, so that what a test of the
# real window starts is reachable by no other local user: the WebDriver port, the inspector port it
# hands the program and the X server's abstract socket live on a loopback of the namespace's own,
# and the X server's socket file lands in a private /tmp/.X11-unix.
#
# The command sees VARNEL_PRIVATE_NETWORK=1. If the namespace cannot be made, the command does not
# run: this exits with 125.
set -eu
if [ "${1:-}" != --inside ]; then
  # The command ends with whoever started it (a test runner killed on a time-out).
  exec setpriv --pdeathsig TERM unshare --net --mount --propagation private sh "$0" --inside "$@"
fi
shift
fail() {
  echo "private-network.sh: $*" >&2
  exit 125
}
ip link set lo up || fail "loopback could not be brought up"
# /tmp/.X11-unix is a name in the shared /tmp: it must be root's own folder (another user cannot
# then replace it in the sticky /tmp) before a private file system is put over it.
[ -e /tmp/.X11-unix ] || [ -L /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix || fail "cannot make /tmp/.X11-unix"
[ "$(stat -c '%u %F' /tmp/.X11-unix)" = "0 directory" ] || fail "/tmp/.X11-unix is not a folder of root's"
mount -t tmpfs -o mode=1777,size=1m,nosuid,nodev,noexec varnel-x11 /tmp/.X11-unix || fail "cannot mount /tmp/.X11-unix"
export VARNEL_PRIVATE_NETWORK=1
exec "$@"
