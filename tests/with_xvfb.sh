#!/bin/sh
# Runs a command with DISPLAY pointing at a private Xvfb, and stops the
# server afterwards whatever the command's outcome.
#
# The display number is claimed with a lock file held for the server's
# lifetime: Xvfb's own lock files are not reliable in every container, and
# two servers on one number remove each other's socket. A number whose
# server does not come up (a stray server may still hold its abstract
# socket) is passed over for the next one.
set -e
n=20
xvfb=""
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; wait 2>/dev/null || true' EXIT INT TERM
while [ $n -lt 100 ]; do
  exec 9>"/tmp/vok-xvfb-$n.lock"
  if flock -n 9; then
    rm -f "/tmp/.X11-unix/X$n" "/tmp/.X$n-lock"
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset 2>/dev/null &
    xvfb=$!
    i=0
    while kill -0 $xvfb 2>/dev/null && [ ! -S "/tmp/.X11-unix/X$n" ] && [ $i -lt 200 ]; do
      i=$((i + 1))
      sleep 0.05
    done
    if kill -0 $xvfb 2>/dev/null && [ -S "/tmp/.X11-unix/X$n" ]; then break; fi
    kill $xvfb 2>/dev/null || true
    xvfb=""
  fi
  n=$((n + 1))
done
[ -n "$xvfb" ] || { echo "with_xvfb: no display could be started" >&2; exit 1; }
# Under LeakSanitizer the GL driver must stay loaded until the leak report,
# or its allocations show up as leaks of an unknown module: VOK_GL_PRELOAD
# names the driver to keep loaded for the command.
if [ -n "$VOK_GL_PRELOAD" ]; then
  DISPLAY=":$n" LD_PRELOAD="$VOK_GL_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
else
  DISPLAY=":$n" "$@"
fi
