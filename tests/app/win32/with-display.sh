#!/bin/sh
# Runs a Windows test program under wine with an X display for its windows (the one in DISPLAY,
# else a private virtual one), in a wine prefix of its own: wine's desktop belongs to the first
# program of a prefix, and a prefix shared with programs started without a display has no desktop
# to put windows on. As root, the private display is made in a network and mount namespace of the
# test's own, where no other local user can reach it.
set -u
if [ -z "${DISPLAY:-}" ] && [ "$(id -u)" -eq 0 ] && [ "${VARNEL_PRIVATE_NETWORK:-}" != 1 ]; then
  exec "$(dirname "$0")/../support/private-network.sh" "$0" "$@"
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/varnel-wine-win32.XXXXXX") || exit 1
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$prefix"' EXIT
if [ -n "${DISPLAY:-}" ]; then
  "$@"
else
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
fi
