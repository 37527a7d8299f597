"""The program on today's desktops: its window's icon, a window manager that
gives the focus to the window clicked, and a Wayland-only session.

The X window carries the program's icon in _NET_WM_ICON, pixel for pixel
the desktop icon's 64 by 64 picture. Under openbox, with another window
(xlogo) focused, the first click on a rule digit focuses the program's
window and flips the digit as well. Under weston (its x11 backend inside a
private Xvfb, a runtime folder of its own) with no DISPLAY, the
compatibility library opens a native Wayland window and the game screen
comes up, and the classic library, which has no Wayland, says what to do.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from PIL import Image

import harness
import settings_file
import xvfb
from test_game import LANDSCAPE

COMPAT = harness.AUDIO_RATE != 22050


def build_tree():
    binary = os.environ.get("VOK_BINARY") or os.path.join(harness.SOURCE_DIR, "build",
                                                          "vokterra")
    return os.path.dirname(os.path.abspath(binary))


class WindowIconTest(unittest.TestCase):
    def test_the_window_carries_the_desktop_icon(self):
        if not shutil.which("xprop"):
            self.skipTest("xprop is not installed (tools/deps.sh installs it)")
        picture = os.path.join(build_tree(), "icons", "64x64", "vokterra.png")
        if not os.path.isfile(picture):
            self.skipTest("no icon drawn at %s" % picture)
        with Image.open(picture) as image:
            expected = [a << 24 | r << 16 | g << 8 | b
                        for r, g, b, a in image.convert("RGBA").getdata()]
        with harness.VokProgram(self) as program:
            program.wait_for_window()
            result = subprocess.run(
                ["xprop", "-id", program.window, "-notype", "32c", "_NET_WM_ICON"],
                capture_output=True, text=True, timeout=20,
                env=dict(os.environ, DISPLAY=program.xvfb.display))
            self.assertEqual(program.stop(), 0, program.log_text()[-2000:])
        numbers = [int(n) for n in re.findall(r"\d+", result.stdout.partition("=")[2])]
        self.assertEqual(numbers[:2], [64, 64], result.stdout[:200] + result.stderr)
        self.assertEqual(numbers[2:2 + 64 * 64], expected)


class WindowManagerTest(unittest.TestCase):
    def x(self, program, *command):
        """A command's output on the program's display; empty when it failed."""
        result = subprocess.run(command, capture_output=True, text=True, timeout=20,
                                env=dict(os.environ, DISPLAY=program.xvfb.display))
        return result.stdout.strip() if result.returncode == 0 else ""

    def wait_until(self, program, what, check, timeout=20):
        deadline = time.monotonic() + timeout
        while not check():
            self.assertTrue(program.running(), "the program ended while waiting for " + what)
            self.assertLess(time.monotonic(), deadline, "no %s after %g s" % (what, timeout))
            time.sleep(0.05)

    def managed(self, program, window):
        """Whether the window manager has taken the window on (WM_STATE)."""
        return "window state: Normal" in self.x(program, "xprop", "-id", window, "WM_STATE")

    def focus(self, program):
        return self.x(program, "xdotool", "getwindowfocus")

    def start_client(self, program, command):
        log = open(os.path.join(program.artifacts, command[0] + ".log"), "wb")
        self.addCleanup(log.close)
        client = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  env=dict(os.environ, DISPLAY=program.xvfb.display,
                                           HOME=self.home, XDG_CONFIG_HOME=self.home))
        self.addCleanup(xvfb.end, client)

    def test_the_click_that_takes_the_focus_counts(self):
        for tool in ("openbox", "xlogo", "xprop"):
            if not shutil.which(tool):
                self.skipTest("%s is not installed (tools/deps.sh installs it)" % tool)
        self.home = tempfile.mkdtemp(prefix="vok-e2e-wm.")
        self.addCleanup(shutil.rmtree, self.home, True)
        folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.cfg"), "wb") as f:
            f.write(settings_file.pack((3,), (2, 3)))
        program = harness.VokProgram(self, home=self.home)
        self.addCleanup(program.cleanup)
        program.wait_for_window()
        program.wait_for_log(r"BUTTON HEIGHT")
        # openbox as it comes (no configuration in this HOME): the focus
        # follows clicks, and the click that focuses a window is passed on
        # to it.
        self.start_client(program, ["openbox", "--sm-disable"])
        self.wait_until(program, "window managed by openbox",
                        lambda: self.managed(program, program.window))
        # Another window, clear of the program's, takes the focus.
        self.start_client(program, ["xlogo", "-geometry", "100x100+1170+910"])
        logo = []
        self.wait_until(program, "xlogo window focused",
                        lambda: logo or logo.extend(self.x(program, "xdotool", "search",
                                                           "--class", "xlogo").split()))
        self.wait_until(program, "xlogo window focused",
                        lambda: self.managed(program, logo[0]) and self.focus(program) in logo)
        mark = program.mark()
        program.click(*LANDSCAPE.digit(0, 5))
        program.wait_for_log(r"CONFIG SET: b35s23w$", after=mark)
        self.wait_until(program, "focus on the program's window",
                        lambda: self.focus(program) == program.window)
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.log_text()[-2000:])
        # One click, one change.
        self.assertEqual(re.findall(r"CONFIG SET: (\S+)$", program.log_text()[mark:], re.M),
                         ["b35s23w"])


class WaylandTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("weston"):
            self.skipTest("weston is not installed (tools/deps.sh installs it)")
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-wayland.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.run_dir = os.path.join(self.tmp, "run")
        os.mkdir(self.run_dir, 0o700)

    def start_weston(self, artifacts):
        """weston in an Xvfb of its own; the environment of its clients."""
        display = harness.Xvfb(log=os.path.join(artifacts, "weston-xvfb.log"))
        self.addCleanup(display.stop)
        env = dict(os.environ, DISPLAY=display.display, XDG_RUNTIME_DIR=self.run_dir)
        log = open(os.path.join(artifacts, "weston.log"), "wb")
        self.addCleanup(log.close)
        # --debug lets weston-screenshooter take the screen.
        weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--socket=wayland-vok",
             "--width=1024", "--height=768", "--idle-time=0", "--debug"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        self.addCleanup(xvfb.end, weston)
        socket = os.path.join(self.run_dir, "wayland-vok")
        deadline = time.monotonic() + 20
        while not os.path.exists(socket):
            self.assertIsNone(weston.poll(), "weston ended; see weston.log")
            self.assertLess(time.monotonic(), deadline, "weston has no socket after 20 s")
            time.sleep(0.05)
        return {"DISPLAY": "", "WAYLAND_DISPLAY": "wayland-vok", "XDG_RUNTIME_DIR": self.run_dir}

    def screenshot(self, client_env, artifacts):
        """The compositor's screen through weston-screenshooter, or None when
        it cannot be had."""
        if not shutil.which("weston-screenshooter"):
            return None
        folder = os.path.join(self.tmp, "shots")
        os.mkdir(folder)
        subprocess.run(["weston-screenshooter"], cwd=folder, timeout=30, capture_output=True,
                       env=dict(os.environ, **client_env))
        shots = glob.glob(os.path.join(folder, "*.png"))
        if not shots:
            return None
        kept = os.path.join(artifacts, "weston.png")
        shutil.move(shots[0], kept)
        return kept

    def test_a_wayland_only_session(self):
        program = harness.VokProgram(self, start=False)
        self.addCleanup(program.cleanup)
        client_env = self.start_weston(program.artifacts)
        program.env.update(client_env)
        program.env["VOK_DRAW_LOG"] = "1"
        program.start()
        if not COMPAT:
            self.assertEqual(program.wait_exit(), 1)
            self.assertRegex(program.stderr_text(), r"(?m)^vokterra: cannot open the window: "
                             r"no X display: under Wayland .*Xwayland.* compatibility library")
            return
        program.wait_for_log(r"BUTTON HEIGHT")
        # Frames have been drawn and presented by then.
        program.wait_for_log(r"draw: still for \d+ frames")
        shot = self.screenshot(client_env, program.artifacts)
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.log_text()[-2000:])
        self.assertNotIn("cannot open the window", program.stderr_text())
        if shot:
            # The game screen's grid: about half of its cells lit red.
            with Image.open(shot) as image:
                pixels = list(image.convert("RGB").getdata())
            lit = sum(1 for r, g, _ in pixels if r > 153 and g < 102) / len(pixels)
            self.assertGreater(lit, 0.05, shot)


if __name__ == "__main__":
    unittest.main()
