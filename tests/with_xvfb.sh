#!/bin/sh
# Runs a command with DISPLAY pointing at a private Xvfb on a free display,
# and stops the server afterwards whatever the command's outcome.
set -e
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r num <"$fifo"
rm -f "$fifo"
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null || true' EXIT INT TERM
DISPLAY=":$num" "$@"
