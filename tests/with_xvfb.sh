#!/bin/sh
# Runs a command with DISPLAY pointing at a private Xvfb, and stops the
# server afterwards whatever the command's outcome. The server picks its own
# free display number; see tests/e2e/xvfb.py, which the end-to-end harness
# shares. VOK_GL_PRELOAD names a GL driver to keep loaded for the command
# (under LeakSanitizer its allocations would otherwise show up as leaks of
# an unknown module).
exec python3 "$(dirname "$0")/e2e/xvfb.py" "$@"
