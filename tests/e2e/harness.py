"""End-to-end harness: the real program in a private Xvfb, driven like a user.

A test opens a VokProgram (a context manager): it starts Xvfb on a free
display, starts the program with HOME in a fresh folder (or one the test
supplies, so it can pre-write settings.cfg), the disk audio driver and its
standard output in a log file, and stops everything again at the end. The
test then waits for log lines, clicks, drags and presses keys, takes
screenshots and reads their pixels. Screenshots, logs and the audio stream
stay in VOK_ARTIFACTS/<test name>/ for a person to look at.

Environment: VOK_BINARY (the program), VOK_SOURCE_DIR (its working
directory, where gfx/ is), VOK_ARTIFACTS (where artifacts go), VOK_AUDIO_RATE
(the frames per second of the disk driver's stream, AUDIO_RATE below).

Command line (used by tools/run.sh on a machine without a display):
  python3 tests/e2e/harness.py --binary B --seconds 5 --screenshot PATH
runs the program under Xvfb with the real HOME for that long, saves the
screenshot, quits the program with Escape and prints the screenshot path.
"""

import argparse
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
WINDOW_NAME = "vokterra"
# A press has to span at least one logic tick (1/60 s) to be seen as held.
HOLD_SECONDS = 0.08
# The disk driver of the classic SDL 1.2 writes the program's 22050 frames a
# second and is paced with SDL_DISKAUDIODELAY; SDL 2's, under
# libsdl1.2-compat, converts to 44100 and paces itself (VOK_AUDIO_RATE=44100).
AUDIO_RATE = int(os.environ.get("VOK_AUDIO_RATE") or 22050)


class HarnessError(AssertionError):
    """The program or the display did not do what the test waited for."""


class Xvfb:
    """A private X server on the first free display number, ready for clients."""

    def __init__(self, screen="1280x1024x24", log=None):
        # A number whose server does not come up (a stray server may still
        # hold its abstract socket) is passed over for the next one.
        passed_over = set()
        for attempt in range(6):
            number = self._start(screen, log, passed_over)
            if number is None:
                return
            passed_over.add(number)
        raise HarnessError("Xvfb did not come up (see %s)" % (log or "its error output"))

    def _start(self, screen, log, passed_over):
        """None once the server answers, else the display number that failed."""
        # The display number is claimed with a lock file held for the server's
        # lifetime (the same files tests/with_xvfb.sh uses): Xvfb's own lock
        # files are not reliable in every container, and two servers on one
        # number remove each other's socket.
        self.lock = None
        for number in range(20, 100):
            if number in passed_over:
                continue
            lock = open("/tmp/vok-xvfb-%d.lock" % number, "w")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            self.lock = lock
            break
        if self.lock is None:
            raise HarnessError("no free X display number")
        for stale in ("/tmp/.X11-unix/X%d" % number, "/tmp/.X%d-lock" % number):
            if os.path.exists(stale):
                os.unlink(stale)
        errors = open(log, "ab") if log else subprocess.DEVNULL
        try:
            # Without -noreset the server resets whenever its last client
            # leaves, and a client connecting during the reset is refused.
            self.process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=errors)
        finally:
            if log:
                errors.close()
        self.display = ":%d" % number
        if self._answers():
            return None
        self.stop()
        return number

    def _answers(self, timeout=5):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            probe = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                   env=dict(os.environ, DISPLAY=self.display), timeout=10)
            if probe.returncode == 0 and self.process.poll() is None:
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.lock is not None:
            self.lock.close()
            self.lock = None


class Screenshot:
    """A PNG and the same picture as raw RGB bytes, in window pixels."""

    def __init__(self, png, rgb, width, height):
        self.png = png
        self.rgb = rgb
        self.width = width
        self.height = height
        with open(rgb, "rb") as f:
            self.data = f.read()
        if len(self.data) != width * height * 3:
            raise HarnessError("%s: %d bytes for %dx%d" % (rgb, len(self.data), width, height))

    def pixel(self, x, y):
        """(r, g, b) at window pixel (x, y)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise HarnessError("pixel %d,%d outside %dx%d" % (x, y, self.width, self.height))
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        """Every (r, g, b) of a rectangle, row by row."""
        return [self.pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]

    def mean(self, x, y, w, h):
        """The mean (r, g, b) of a rectangle."""
        pixels = self.region(x, y, w, h)
        return tuple(sum(p[c] for p in pixels) / len(pixels) for c in range(3))


def _safe_name(name):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", name)


class VokProgram:
    """The program under a private Xvfb.

    test: a unittest.TestCase (its id names the artifact folder) or a name.
    home: a folder to use as HOME (kept); None makes a fresh one (removed at
      the end). The real HOME is used when home is os.environ["HOME"].
    env: extra environment; SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE in the
      artifact folder and (at 22050 Hz) SDL_DISKAUDIODELAY=23 unless given here.
    """

    def __init__(self, test, home=None, env=None, binary=None, source_dir=None,
                 artifacts=None, screen="1280x1024x24", start=True):
        name = test if isinstance(test, str) else test.id()
        self.name = _safe_name(name)
        self.binary = binary or os.environ.get("VOK_BINARY") or \
            os.path.join(SOURCE_DIR, "build", "vokterra")
        self.source_dir = source_dir or os.environ.get("VOK_SOURCE_DIR") or SOURCE_DIR
        root = artifacts or os.environ.get("VOK_ARTIFACTS") or \
            os.path.join(self.source_dir, "build", "e2e-artifacts")
        self.artifacts = os.path.join(root, self.name)
        os.makedirs(self.artifacts, exist_ok=True)
        self.log_path = os.path.join(self.artifacts, "stdout.log")
        self.stderr_path = os.path.join(self.artifacts, "stderr.log")
        self.own_home = home is None
        self.home = tempfile.mkdtemp(prefix="vok-e2e-home.") if home is None else home
        self.env = dict(env or {})
        self.screen = screen
        self.xvfb = None
        self.process = None
        self.returncode = None
        self.window = None
        self.origin = (0, 0)
        self.size = (0, 0)
        self._shots = 0
        if start:
            self.start()

    # Life cycle

    def start(self):
        self.xvfb = Xvfb(self.screen, os.path.join(self.artifacts, "xvfb.log"))
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.xvfb.display,
            "HOME": self.home,
            "SDL_AUDIODRIVER": "disk",
            "SDL_DISKAUDIOFILE": os.path.join(self.artifacts, "audio.raw"),
        })
        if AUDIO_RATE == 22050:
            env["SDL_DISKAUDIODELAY"] = "23"
        env.update(self.env)
        self._log = open(self.log_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([self.binary], cwd=self.source_dir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=self._stderr)

    def stop(self, timeout=10):
        """Escape (held), wait for the exit, kill if need be; the exit status."""
        if self.process is not None and self.process.poll() is None:
            try:
                self.key("Escape")
            except (HarnessError, subprocess.SubprocessError):
                pass
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.returncode = self.process.returncode
        self._close()
        return self.returncode

    def kill(self):
        """Ends the program at once, without Escape; the exit status."""
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        return self.stop()

    def wait_exit(self, timeout=10):
        """Waits for the program to end by itself; its exit status."""
        try:
            self.returncode = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("program still running after %gs" % timeout) from None
        return self.returncode

    def _close(self):
        for f in ("_log", "_stderr"):
            handle = getattr(self, f, None)
            if handle is not None and not handle.closed:
                handle.close()
        if self.xvfb is not None:
            self.xvfb.stop()
            self.xvfb = None

    def cleanup(self):
        self.stop()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
        return False

    def running(self):
        return self.process is not None and self.process.poll() is None

    # Log

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def mark(self):
        """A position in the log: wait_for_log(after=mark) sees only what follows."""
        return len(self.log_text())

    def wait_for_log(self, pattern, timeout=15, after=0):
        """The first match of a regular expression in the log (after a mark)."""
        regex = re.compile(pattern, re.MULTILINE)
        deadline = time.monotonic() + timeout
        while True:
            match = regex.search(self.log_text(), after)
            if match:
                return match
            if not self.running():
                match = regex.search(self.log_text(), after)
                if match:
                    return match
                raise HarnessError("program ended (status %s) before /%s/ appeared\n%s%s" % (
                    self.process.poll(), pattern, self._tail(), self.stderr_text()))
            if time.monotonic() > deadline:
                raise HarnessError("/%s/ not in the log after %gs\n%s" % (
                    pattern, timeout, self._tail()))
            time.sleep(0.05)

    def _tail(self, lines=30):
        return "".join(self.log_text().splitlines(True)[-lines:])

    # The display

    def xdotool(self, *args):
        if self.xvfb is None:
            raise HarnessError("the display is gone")
        result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                                env=dict(os.environ, DISPLAY=self.xvfb.display), timeout=20)
        if result.returncode != 0:
            raise HarnessError("xdotool %s: %s" % (" ".join(map(str, args)), result.stderr))
        return result.stdout

    def wait_for_window(self, timeout=15):
        """Finds the program's window by its title; its origin and size."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                ids = self.xdotool("search", "--name", "^%s$" % WINDOW_NAME).split()
            except HarnessError:
                ids = []
            if ids:
                self.window = ids[0]
                self._geometry()
                if self.size[0] > 0:
                    return self.origin, self.size
            if not self.running():
                raise HarnessError("program ended before its window appeared\n" +
                                   self._tail() + self.stderr_text())
            if time.monotonic() > deadline:
                raise HarnessError("no window named %s after %gs" % (WINDOW_NAME, timeout))
            time.sleep(0.05)

    def _geometry(self):
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", self.window).split())
        self.origin = (int(values["X"]), int(values["Y"]))
        self.size = (int(values["WIDTH"]), int(values["HEIGHT"]))

    def _ensure_window(self):
        if self.window is None:
            self.wait_for_window()
        else:
            self._geometry()

    def _root(self, x, y):
        return self.origin[0] + int(x), self.origin[1] + int(y)

    def move(self, x, y):
        """Moves the pointer to window coordinates."""
        self._ensure_window()
        self.xdotool("mousemove", *self._root(x, y))

    def click(self, x, y, button=1, hold=HOLD_SECONDS):
        """Presses at window coordinates, holds, releases."""
        self.move(x, y)
        time.sleep(0.03)
        self.xdotool("mousedown", button)
        time.sleep(max(hold, 0.06))
        self.xdotool("mouseup", button)

    def drag(self, points, button=1, step=0.03):
        """A stroke through window coordinates with the button held."""
        points = list(points)
        self.move(*points[0])
        time.sleep(0.03)
        self.xdotool("mousedown", button)
        time.sleep(max(step, 0.06))
        for x, y in points[1:]:
            self.xdotool("mousemove", *self._root(x, y))
            time.sleep(step)
        time.sleep(0.03)
        self.xdotool("mouseup", button)

    def key(self, name, hold=HOLD_SECONDS):
        """Presses a key (an X keysym name such as Escape, F1, y) and holds it."""
        self.xdotool("keydown", name)
        time.sleep(max(hold, 0.06))
        self.xdotool("keyup", name)

    def screenshot(self, name=None):
        """Saves the window as PNG and raw RGB in the artifact folder."""
        self._ensure_window()
        self._shots += 1
        base = os.path.join(self.artifacts, _safe_name(name or "shot%02d" % self._shots))
        xwd = base + ".xwd"
        env = dict(os.environ, DISPLAY=self.xvfb.display)
        subprocess.run(["xwd", "-root", "-silent", "-out", xwd], check=True, env=env, timeout=30)
        (x, y), (w, h) = self.origin, self.size
        crop = "%dx%d+%d+%d" % (w, h, x, y)
        subprocess.run(["convert", "xwd:" + xwd, "-crop", crop, "+repage", base + ".png"],
                       check=True, timeout=60)
        subprocess.run(["convert", base + ".png", "-depth", "8", "rgb:" + base + ".rgb"],
                       check=True, timeout=60)
        os.remove(xwd)
        return Screenshot(base + ".png", base + ".rgb", w, h)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Runs the program under Xvfb and saves a "
                                     "screenshot.")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args(argv)
    screenshot = os.path.abspath(args.screenshot)
    folder = tempfile.mkdtemp(prefix="vok-run.")
    env = {} if os.environ.get("SDL_AUDIODRIVER") else {"SDL_DISKAUDIOFILE": os.devnull}
    program = VokProgram("run", home=os.environ.get("HOME") or None, env=env,
                         binary=os.path.abspath(args.binary), artifacts=folder)
    status = 1
    try:
        program.wait_for_window()
        time.sleep(args.seconds)
        shot = program.screenshot("screenshot")
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        shutil.copyfile(shot.png, screenshot)
        status = program.stop()
    except HarnessError as e:
        print("harness: %s" % e, file=sys.stderr)
    finally:
        program.stop()
        if status != 0:
            sys.stdout.write(program.log_text())
            sys.stderr.write(program.stderr_text())
        program.cleanup()
        shutil.rmtree(folder, ignore_errors=True)
    if status != 0:
        print("harness: the program ended with status %s" % status, file=sys.stderr)
        return 1
    print(screenshot)
    return 0

if __name__ == "__main__":
    sys.exit(main())
