"""A still screen is not drawn again: the real program on the idle game
screen presents no frame while the picture stays the same, and draws again
as soon as it changes (a click, RUN) or the window's contents may be gone
(covered and uncovered, unmapped and mapped, a new size with F1). A hidden
window runs on and draws nothing. Frames are counted through the lines the
program logs with VOK_DRAW_LOG set: "draw: still for N frames, P
presented" when a still spell reaches 120 frames and at each doubling,
"draw: drawing again after N still frames, P presented" when it ends, and
"draw: window hidden/shown, P presented". Run on the classic SDL 1.2 and on
libsdl1.2-compat.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import test_game
from test_game import LANDSCAPE, PORTRAIT, W, H

COMPAT_DIR = "/usr/lib/x86_64-linux-gnu/sdl12-compat"
STILL = r"draw: still for %d frames, (\d+) presented$"
AGAIN = r"draw: drawing again after (\d+) still frames, (\d+) presented$"
WINDOW = r"draw: window %s, (\d+) presented$"
TICK = re.compile(r"\[vok [0-9.]+s \((\d+)\)\]")


def tick_of(program, match):
    """The logic tick of the log line a match lies in."""
    text = program.log_text()
    start = text.rfind("\n", 0, match.start()) + 1
    return int(TICK.match(text, start).group(1))


class StillScreenTest(unittest.TestCase):
    ENV = {"VOK_DRAW_LOG": "1"}
    START = test_game.random_cells(11, 30)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vok-e2e-still.")
        folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.cfg"), "wb") as f:
            f.write(test_game.record([3], [2, 3], self.START))

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        program = harness.VokProgram(self, home=self.home, env=self.ENV)
        program.wait_for_window()
        program.wait_for_log(r"NEW LAYOUT 960x640 global_scale 2\.000000 \(480x320\)$")
        return program

    def still(self, program, after, frames=120):
        """Waits for a still spell of `frames` frames after a mark; the
        number of frames presented before it."""
        return int(program.wait_for_log(STILL % frames, after=after).group(1))

    def wait_for_shot(self, program, name, check, timeout=15):
        """Screenshots until one passes `check`; that one."""
        deadline = time.monotonic() + timeout
        while True:
            shot = program.screenshot(name)
            if check(shot):
                return shot
            if time.monotonic() > deadline:
                self.fail("%s: the screen did not show it after %gs" % (name, timeout))

    def assert_grid(self, shot, layout, where):
        seen = test_game.grid_of(shot, layout)
        wrong = [(x, y) for x in range(W) for y in range(H)
                 if seen[x][y] != self.START[x][y] and not layout.under_counter(x, y)]
        self.assertEqual(wrong, [], "%s: cells that differ from the grid" % where)

    def test_idle_screen_presents_nothing_and_changes_show(self):
        with self.start() as program:
            # Idle: one still spell of 240 frames with the same count of
            # presented frames at 120 and at 240, and the same picture.
            presented = self.still(program, 0)
            first = program.screenshot("idle1")
            self.assert_grid(first, LANDSCAPE, "idle")
            self.assertEqual(self.still(program, 0, 240), presented)
            self.assertEqual(program.screenshot("idle2").data, first.data)

            # A click on B6: drawn again, and the lit digit stays on screen
            # through the next still spell.
            digit = LANDSCAPE.digit(0, 6)
            dark = test_game.tile_mean(first, digit)[0]
            lit = lambda shot: test_game.tile_mean(shot, digit)[0] > dark + 60
            mark = program.mark()
            test_game.click(program, digit)
            config = program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            again = program.wait_for_log(AGAIN, after=mark)
            self.assertGreaterEqual(int(again.group(1)), 240)
            self.assertLessEqual(tick_of(program, again), tick_of(program, config),
                                 "drawing resumes at the press at the latest")
            self.wait_for_shot(program, "b6", lit)
            presented = self.still(program, mark)
            settled = program.screenshot("b6_still")
            self.assertTrue(lit(settled))

            # RUN: frames keep coming, each screenshot another generation
            # with the counter moving on, and no still spell while it runs.
            mark = program.mark()
            test_game.click(program, LANDSCAPE.run_step(0))
            program.wait_for_log(AGAIN, after=mark)
            shots = [settled]
            for n in range(3):
                shots.append(self.wait_for_shot(
                    program, "run%d" % n,
                    lambda shot: test_game.counter_mask(shot) !=
                    test_game.counter_mask(shots[-1])))
            self.assertNotRegex(program.log_text()[mark:], r"draw: still for")
            stop = program.mark()
            test_game.click(program, LANDSCAPE.run_step(0))
            self.assertGreater(self.still(program, stop), presented + 3)
            self.assertEqual(program.stop(), 0, program.log_text())

    def test_window_covered_unmapped_and_resized_is_drawn_again(self):
        with self.start() as program:
            self.still(program, 0)
            idle = program.screenshot("idle")
            self.assert_grid(idle, LANDSCAPE, "idle")
            display = dict(os.environ, DISPLAY=program.xvfb.display)

            # Another window mapped over it, then taken away.
            mark = program.mark()
            cover = subprocess.Popen(["xlogo", "-geometry", "1280x1024+0+0"], env=display,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                program.xdotool("search", "--sync", "--onlyvisible", "--class", "xlogo")
                self.wait_for_shot(program, "covered", lambda shot: shot.data != idle.data)
            finally:
                cover.terminate()
                cover.wait(timeout=10)
            program.wait_for_log(AGAIN, after=mark)
            self.wait_for_shot(program, "uncovered", lambda shot: shot.data == idle.data)

            # Unmapped and mapped again.
            self.still(program, mark)
            mark = program.mark()
            program.xdotool("windowunmap", "--sync", program.window)
            program.xdotool("windowmap", "--sync", program.window)
            program.wait_for_log(AGAIN, after=mark)
            self.wait_for_shot(program, "mapped", lambda shot: shot.data == idle.data)
            # Without a window manager the keyboard focus went with the
            # window: the keys below need it back.
            program.xdotool("windowfocus", "--sync", program.window)

            # F1: the next window size, drawn in full.
            self.still(program, mark)
            mark = program.mark()
            program.key("F1")
            program.wait_for_log(r"NEW LAYOUT 320x480 global_scale 1\.000000 \(320x480\)$",
                                 after=mark)
            program.wait_for_log(AGAIN, after=mark)
            self.still(program, mark)
            portrait = program.screenshot("portrait")
            self.assertEqual((portrait.width, portrait.height), (320, 480))
            self.assert_grid(portrait, PORTRAIT, "portrait")
            self.assertEqual(program.stop(), 0, program.log_text())

    def test_hidden_window_runs_on_and_draws_nothing(self):
        with self.start() as program:
            self.still(program, 0)
            mark = program.mark()
            test_game.click(program, LANDSCAPE.run_step(0))
            program.wait_for_log(AGAIN, after=mark)
            before = self.wait_for_shot(program, "running", lambda shot: True)

            mark = program.mark()
            program.xdotool("windowunmap", "--sync", program.window)
            hidden = program.wait_for_log(WINDOW % "hidden", after=mark)
            # The grid runs on out of sight: the generations go by, the
            # counter with them, and not one frame is presented for it.
            program.xdotool("windowmap", "--sync", program.window)
            shown = program.wait_for_log(WINDOW % "shown", after=mark)
            self.assertEqual(shown.group(1), hidden.group(1), "frames presented while hidden")
            self.assertGreater(tick_of(program, shown), tick_of(program, hidden))
            # Without a window manager the keyboard focus went with the
            # window: Escape, which ends the program, needs it back.
            program.xdotool("windowfocus", "--sync", program.window)

            # Shown again: drawn at once, with the generation it has got to.
            mark = program.mark()
            after = self.wait_for_shot(program, "shown", lambda shot: test_game.counter_mask(
                shot) != test_game.counter_mask(before))
            self.assertNotRegex(program.log_text()[mark:], WINDOW % "hidden")
            self.assertEqual((after.width, after.height), (before.width, before.height))
            self.assertEqual(program.stop(), 0, program.log_text())


@unittest.skipUnless(os.path.isdir(COMPAT_DIR), "libsdl1.2-compat is not installed")
class StillScreenCompatTest(StillScreenTest):
    ENV = dict(StillScreenTest.ENV, LD_LIBRARY_PATH=COMPAT_DIR)


if __name__ == "__main__":
    unittest.main()
