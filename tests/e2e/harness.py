"""End-to-end harness: the real program in a private Xvfb, driven like a user.

A test opens a VokProgram (a context manager): it starts an Xvfb of its own
(xvfb.py; the server picks its display), starts the program with HOME in a
fresh folder (or one the test supplies, so it can pre-write settings.cfg),
the disk audio driver and its standard output in a log file, and stops
everything again at the end. The test then waits for log lines, sounds in
the audio stream or a picture on the screen, never for a guessed time,
clicks, drags and presses keys, takes screenshots and reads their pixels.
Screenshots, logs and the audio stream stay in VOK_ARTIFACTS/<test name>/
for a person to look at.

Environment: VOK_BINARY (the program), VOK_SOURCE_DIR (its working
directory, where gfx/ is), VOK_ARTIFACTS (where artifacts go), VOK_AUDIO_RATE
(the frames per second of the disk driver's stream, AUDIO_RATE below).

Command line (used by tools/run.sh on a machine without a display):
  python3 tests/e2e/harness.py --binary B --seconds 5 --screenshot PATH
runs the program under Xvfb with the real HOME for that long, saves the
screenshot, quits the program with Escape and prints the screenshot path.
"""

import argparse
import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import wave

import xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
WINDOW_NAME = "vokterra"
# A press has to span at least one logic tick (1/60 s) to be seen as held.
HOLD_SECONDS = 0.08
# The disk driver of the classic SDL 1.2 writes the program's 22050 frames a
# second and is paced with SDL_DISKAUDIODELAY; SDL 2's, under
# libsdl1.2-compat, converts to 44100 and paces itself (VOK_AUDIO_RATE=44100).
AUDIO_RATE = int(os.environ.get("VOK_AUDIO_RATE") or 22050)
# The audio stream: frames of two 16-bit samples at RATE a second. A sound
# is a run of 2 ms blocks whose peak passes LOUD; QUIET_BLOCKS quiet blocks
# end it.
RATE = AUDIO_RATE
FRAME_BYTES = 4
BLOCK = RATE // 500
LOUD = 300
QUIET_BLOCKS = 3
# The most frames the disk driver's stdio buffer holds back from the file
# (8 KiB).
STREAM_LAG = 2048


class HarnessError(AssertionError):
    """The program or the display did not do what the test waited for."""


class Xvfb(xvfb.Xvfb):
    """A private X server on a display number it picks itself, ready for
    clients: `display` and `process`, and stop()."""

    def __init__(self, screen="1280x1024x24", log=None):
        try:
            super().__init__(screen, log)
        except xvfb.XvfbError as e:
            raise HarnessError(str(e)) from None


def find_sounds(samples, offset=0, quiet=QUIET_BLOCKS):
    """(first sample, length) of every sound in `samples`, counted from
    `offset`, found on a 2 ms loudness envelope; silences shorter than
    `quiet` blocks join. A sound still going on at the end is left out."""
    loud = [max(abs(s) for s in samples[i:i + BLOCK]) > LOUD
            for i in range(0, len(samples) - BLOCK + 1, BLOCK)]
    found, begin, silent = [], None, 0
    for n, on in enumerate(loud):
        if on:
            if begin is None:
                begin = n
            silent = 0
        elif begin is not None:
            silent += 1
            if silent >= quiet:
                found.append((offset + begin * BLOCK, (n - silent + 1 - begin) * BLOCK))
                begin, silent = None, 0
    return found


class Stream:
    """The program's audio stream as the disk audio driver writes it: 16-bit
    stereo frames at RATE. Both channels carry the same synthesizer samples,
    so the left one is read. What is in the file is final; the driver's
    stdio buffer keeps the newest frames back, so a sound started now lands
    after the current end of the file."""

    def __init__(self, path):
        self.path = path

    def frames(self):
        """Frames written so far."""
        try:
            return os.path.getsize(self.path) // FRAME_BYTES
        except FileNotFoundError:
            return 0

    def left(self, start=0, end=None):
        """The left channel's samples of frames start to end (the file's end when None)."""
        data = array.array("h")
        try:
            with open(self.path, "rb") as f:
                f.seek(FRAME_BYTES * start)
                count = None if end is None else FRAME_BYTES * max(0, end - start)
                chunk = f.read() if count is None else f.read(count)
        except FileNotFoundError:
            return data
        data.frombytes(chunk[:len(chunk) // FRAME_BYTES * FRAME_BYTES])
        return data[0::2]

    def sounds(self, start=0, end=None, quiet=QUIET_BLOCKS):
        """(first frame, length) of every sound from `start` on (find_sounds)."""
        return find_sounds(self.left(start, end), start, quiet)

    def wait_for_sound(self, after, timeout=15, running=lambda: True):
        """The first whole sound from frame `after` on, once a silence twice
        as long as the one that ends a sound has followed it, so that a later
        sound is never taken for part of it."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.sounds(after, quiet=2 * QUIET_BLOCKS)
            if found:
                return found[0]
            if not running():
                raise HarnessError("the program ended before a sound after frame %d" % after)
            if time.monotonic() > deadline:
                raise HarnessError("no sound in the stream after frame %d in %gs "
                                   "(%d frames written)" % (after, timeout, self.frames()))
            time.sleep(0.02)


def keep_as_wav(data, path, channels):
    """Writes 16-bit samples at RATE (raw bytes; a last partial frame is
    left out) to a WAV file for a person to listen to; the samples, as an
    array of every channel's in turn."""
    whole = data[:len(data) // (2 * channels) * 2 * channels]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(whole)
    samples = array.array("h")
    samples.frombytes(whole)
    return samples


class Screenshot:
    """A picture of the window, kept as a PNG, with its pixels as RGB bytes
    row by row (`data`), in window pixels."""

    def __init__(self, png, image):
        self.png = png
        self.width, self.height = image.size
        self.data = image.convert("RGB").tobytes()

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
    stdout: what the program's standard output is instead of the log file (a
      descriptor or file object, as subprocess takes it); the log is then the
      test's to fill. preexec_fn: run in the program's process before it
      starts (a limit, a closed descriptor).
    """

    def __init__(self, test, home=None, env=None, binary=None, source_dir=None,
                 artifacts=None, screen="1280x1024x24", start=True, stdout=None,
                 preexec_fn=None):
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
        self.stdout = stdout
        self.preexec_fn = preexec_fn
        self.stream = Stream(self.env.get("SDL_DISKAUDIOFILE") or
                             os.path.join(self.artifacts, "audio.raw"))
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
            "SDL_DISKAUDIOFILE": self.stream.path,
        })
        if AUDIO_RATE == 22050:
            env["SDL_DISKAUDIODELAY"] = "23"
        env.update(self.env)
        self._log = open(self.log_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([self.binary], cwd=self.source_dir, env=env,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self._log if self.stdout is None else self.stdout,
                                        stderr=self._stderr, preexec_fn=self.preexec_fn)

    def stop(self, timeout=10):
        """Escape, held until the program says it is quitting (it looks for
        a held Escape once a tick, so a short tap can go unseen), then waits
        for the exit and kills if need be; the exit status."""
        if self.process is not None and self.process.poll() is None:
            try:
                mark = self.mark()
                self.xdotool("keydown", "Escape")
                try:
                    self.wait_for_log(r"\] Quitting\.\.\.$", timeout=timeout, after=mark)
                finally:
                    self.xdotool("keyup", "Escape")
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

    def press(self, x, y, button=1, listen=False):
        """Moves to window coordinates and presses the button there. With
        listen, waits for the sound the press makes and returns it, as
        (first frame, length) in the audio stream."""
        self.move(x, y)
        time.sleep(0.03)
        at = self.stream.frames() if listen else None
        self.xdotool("mousedown", button)
        self._pressed = time.monotonic()
        return self.wait_for_sound(at) if listen else None

    def release(self, button=1, hold=0, listen=False):
        """Releases the button, at least `hold` seconds after the press. With
        listen, waits for the sound of the release and returns it."""
        left = getattr(self, "_pressed", 0) + hold - time.monotonic()
        if left > 0:
            time.sleep(left)
        at = self.stream.frames() if listen else None
        self.xdotool("mouseup", button)
        return self.wait_for_sound(at) if listen else None

    def click(self, x, y, button=1, hold=HOLD_SECONDS, listen=False):
        """Presses at window coordinates, holds, releases. With listen, the
        release waits until the press is heard and the call until the
        release is: the program has then handled both where they were made,
        and the sounds of the press and the release are returned."""
        press = self.press(x, y, button, listen)
        release = self.release(button, max(hold, 0.06), listen)
        return [press, release] if listen else None

    def drag(self, points, button=1, step=0.03, heard=()):
        """A stroke through window coordinates with the button held. The
        points whose indices are in `heard` make a sound when the program
        reaches them (a cell drawn or erased): the stroke moves on from one
        of them only once it is heard, so that the program sees it. Returns
        the sounds heard."""
        points = list(points)
        sounds = []
        sound = self.press(*points[0], button=button, listen=0 in heard)
        if sound:
            sounds.append(sound)
        time.sleep(max(step, 0.06))
        for n, (x, y) in enumerate(points[1:], 1):
            at = self.stream.frames()
            self.xdotool("mousemove", *self._root(x, y))
            if n in heard:
                sounds.append(self.wait_for_sound(at))
            else:
                time.sleep(step)
        time.sleep(0.03)
        self.release(button)
        return sounds

    def wait_for_frames(self, frames, timeout=30):
        """Waits until the audio stream holds `frames` frames; how many it holds."""
        deadline = time.monotonic() + timeout
        while True:
            have = self.stream.frames()
            if have >= frames:
                return have
            if not self.running():
                raise HarnessError("the program ended with %d of %d frames in the stream" %
                                   (have, frames))
            if time.monotonic() > deadline:
                raise HarnessError("%d of %d frames in the stream after %gs" %
                                   (have, frames, timeout))
            time.sleep(0.02)

    def wait_for_sound(self, after, timeout=15):
        """The first sound in the stream from frame `after` on, once it has
        ended with a short silence."""
        return self.stream.wait_for_sound(after, timeout, self.running)

    def key(self, name, hold=HOLD_SECONDS):
        """Presses a key (an X keysym name such as Escape, F1, y) and holds it."""
        self.xdotool("keydown", name)
        time.sleep(max(hold, 0.06))
        self.xdotool("keyup", name)

    def screenshot(self, name=None):
        """The window as the screen shows it, saved as PNG in the artifact folder."""
        self._ensure_window()
        self._shots += 1
        png = os.path.join(self.artifacts, _safe_name(name or "shot%02d" % self._shots) + ".png")
        # Only screenshots need python3-pil; the tools that drive the program
        # without them run on any python3.
        from PIL import ImageGrab

        (x, y), (w, h) = self.origin, self.size
        image = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=self.xvfb.display)
        if image.size != (w, h):
            raise HarnessError("%s: %dx%d for a %dx%d window" % (png, *image.size, w, h))
        image.save(png)
        return Screenshot(png, image)

    def screenshot_when(self, check, name=None, timeout=10):
        """Screenshots until check(shot) holds, for the picture to catch up
        with what the program was told; the last one after `timeout`
        seconds either way, for the test to judge."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.screenshot(name)
            if check(shot) or time.monotonic() > deadline or not self.running():
                return shot


# The pictures the program loads, as an installed tree must hold them.
PICTURES = sorted(name for name in os.listdir(os.path.join(SOURCE_DIR, "gfx"))
                  if name.endswith(".png"))
# The grid at 960 by 640: 48 by 30 cells of 16 pixels, centred, 8 pixels down.
CELL_PX, GRID_LEFT, GRID_TOP = 16, 96, 8


def lit_cells(shot):
    """How many cells of the grid at 960 by 640 are lit red."""
    lit = 0
    for y in range(30):
        for x in range(48):
            r, g, b = shot.mean(GRID_LEFT + x * CELL_PX + 4, GRID_TOP + y * CELL_PX + 4, 8, 8)
            if r > 150 and r > 2 * g:
                lit += 1
    return lit


def play_installed(test, launcher, program, data, home=None, env=None):
    """Starts an installed copy as a user would, by its launcher from an
    empty folder, and plays it to the game screen: the launcher must have
    become `program` running in `data`, loaded every picture, left the
    folder alone and ended cleanly, and the game screen must show the first
    start's random grid, about half of its cells lit red (the cell icons of
    the font sheet). The title's and the game screen's first log lines
    (matches, their tick in group 1) and the log."""
    elsewhere = tempfile.mkdtemp(prefix="vok-e2e-elsewhere.")
    test.addCleanup(shutil.rmtree, elsewhere, True)
    with VokProgram(test, home=home, binary=launcher, source_dir=elsewhere,
                    env=env) as played:
        played.wait_for_log(r"\] image './gfx/font8x8\.png' 145x91")
        title = played.wait_for_log(r"^\[vok [0-9.]+s \((\d+)\)\] NEW LAYOUT 960x640 ")
        game = played.wait_for_log(r"^\[vok [0-9.]+s \((\d+)\)\] BUTTON HEIGHT")
        pid = played.process.pid
        test.assertEqual(os.readlink("/proc/%d/exe" % pid), os.path.realpath(program))
        test.assertEqual(os.readlink("/proc/%d/cwd" % pid), os.path.realpath(data))
        # The layout's line comes before the frame that shows it.
        shot = played.screenshot_when(lambda s: 0.3 * 1440 < lit_cells(s) < 0.7 * 1440, "game")
        status = played.stop()
        log = played.log_text()
    test.assertEqual(status, 0, log[-3000:])
    test.assertNotIn("load failed", log)
    test.assertEqual(os.listdir(elsewhere), [])
    lit = lit_cells(shot)
    test.assertTrue(0.3 * 1440 < lit < 0.7 * 1440, "%d of 1440 cells lit (%s)" % (lit, shot.png))
    return title, game, log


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
