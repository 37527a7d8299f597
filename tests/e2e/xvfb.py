"""A private Xvfb for tests: the harness imports it, tests/with_xvfb.sh runs it.

The server picks a free display number itself (-displayfd) and writes it to
a pipe once it accepts clients, so there is nothing to guess, probe or clean
up: no number is claimed by hand and no socket or lock file is touched. The
server ends with the process that started it, even one that is killed.

Command line:
  python3 tests/e2e/xvfb.py [--screen WxHxD] [--log FILE] COMMAND [ARG...]
runs COMMAND with DISPLAY set to a fresh server, stops the server afterwards
and exits with COMMAND's status. VOK_GL_PRELOAD, when set, is added to
LD_PRELOAD for COMMAND alone (a sanitizer build keeps the GL driver loaded
until its leak report that way).
"""

import argparse
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1


def end(process, timeout=10):
    """Ends a process of ours and waits for it: asked first, then killed."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class XvfbError(RuntimeError):
    """The server did not come up."""


def _die_with_parent():
    # Runs in the child between fork and exec: the server gets SIGTERM when
    # the thread that started it ends, however it ends.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


class Xvfb:
    """A running server: `display` (":N") and `process` (its Popen)."""

    def __init__(self, screen="1280x1024x24", log=None, timeout=30):
        read_end, write_end = os.pipe()
        errors = open(log, "ab") if log else subprocess.DEVNULL
        try:
            # Without -noreset the server resets whenever its last client
            # leaves, and a client connecting during the reset is refused.
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                 "-nolisten", "tcp", "-noreset"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                pass_fds=(write_end,), preexec_fn=_die_with_parent)
        finally:
            os.close(write_end)
            if log:
                errors.close()
        try:
            self.display = ":%d" % self._read_number(read_end, timeout)
        except XvfbError as e:
            self.stop()
            raise XvfbError("%s (see %s)" % (e, log or "its error output")) from None
        finally:
            os.close(read_end)

    def _read_number(self, fd, timeout):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                raise XvfbError("Xvfb gave no display number in %gs" % timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 64)
            if not chunk:
                raise XvfbError("Xvfb ended (status %s) before it was ready" %
                                self.process.wait())
            text += chunk
        return int(text)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """Ends the server (it is ours) and waits for it."""
        end(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def _stop_on_signal(signum, frame):
    raise SystemExit(128 + signum)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs a command under a private Xvfb.")
    parser.add_argument("--screen", default="1280x1024x24")
    parser.add_argument("--log", default=None)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if not args.command:
        parser.error("no command")
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, _stop_on_signal)
    try:
        server = Xvfb(args.screen, args.log)
    except XvfbError as e:
        print("with_xvfb: %s" % e, file=sys.stderr)
        return 1
    with server:
        env = dict(os.environ, DISPLAY=server.display)
        preload = os.environ.get("VOK_GL_PRELOAD")
        if preload:
            env["LD_PRELOAD"] = preload + (":" + env["LD_PRELOAD"] if env.get("LD_PRELOAD")
                                           else "")
        command = subprocess.Popen(args.command, env=env)
        try:
            status = command.wait()
            return 128 - status if status < 0 else status
        finally:
            end(command)


if __name__ == "__main__":
    sys.exit(main())
