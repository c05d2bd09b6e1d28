#!/bin/sh
# Runs a command (a Windows test under wine) with an X display for its windows: the display
# given in DISPLAY, else a private virtual one.
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
