"""Short clicks into the real program: a press released after 0 to 20 ms on
a rule digit flips it once and on a grid cell draws it, a burst of quick
clicks while the grid runs counts every click, and a press that slides off
a button still clicks nothing. Checked through the log and the
settings.cfg saved after the log showed the last input handled; each press
is one xdotool call, so its length is the only timing that matters.
"""

import os
import re
import shutil
import signal
import tempfile
import unittest

import harness
import settings_file
from test_game import LANDSCAPE

PRESSES_MS = (0, 5, 10, 20)
CONFIG = re.compile(r"CONFIG SET: (\S+)$", re.MULTILINE)


class ShortClickTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vok-e2e-clicks.")
        self.addCleanup(shutil.rmtree, self.home, True)
        folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        self.settings = os.path.join(folder, "settings.cfg")

    def start(self, name, **fields):
        """The game screen over an empty grid with rule B3/S23; the program
        and a log mark after the screen is up."""
        with open(self.settings, "wb") as f:
            f.write(settings_file.pack((3,), (2, 3), **fields))
        program = harness.VokProgram("%s.%s" % (self.id(), name), home=self.home)
        self.addCleanup(program.cleanup)
        program.wait_for_window()
        program.wait_for_log(r"BUTTON HEIGHT")
        return program, program.mark()

    def press(self, program, at, ms):
        """Moves to window point `at`, presses and releases after `ms`, in
        one xdotool call (0: the release right behind the press)."""
        x, y = program.origin[0] + int(at[0]), program.origin[1] + int(at[1])
        hold = ["sleep", "%.3f" % (ms / 1000)] if ms else []
        program.xdotool("mousemove", x, y, "mousedown", 1, *hold, "mouseup", 1)

    def rules_since(self, program, mark):
        return CONFIG.findall(program.log_text(), mark)

    def saved(self, program):
        """Ends the program with SIGTERM, which saves; the record it wrote.
        The test has seen its last input handled in the log before."""
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait_exit(), 0, program.log_text()[-3000:])
        with open(self.settings, "rb") as f:
            return settings_file.unpack(f.read())

    def test_short_presses_on_a_digit_flip_it_once(self):
        program, mark = self.start("digits")
        birth = [3]
        for digit, ms in zip((5, 6, 7, 8), PRESSES_MS):
            with self.subTest(ms=ms):
                self.press(program, LANDSCAPE.digit(0, digit), ms)
                birth.append(digit)
                rule = "b%ss23w" % "".join(map(str, birth))
                program.wait_for_log(r"CONFIG SET: %s$" % rule, after=mark)
        saved = self.saved(program)
        # Each press one change: a press counted twice would have logged a
        # further rule and flipped its digit back.
        self.assertEqual(self.rules_since(program, mark),
                         ["b35s23w", "b356s23w", "b3567s23w", "b35678s23w"])
        self.assertEqual(saved["birth"], [3, 5, 6, 7, 8])

    def test_short_taps_on_a_cell_draw_it(self):
        program, mark = self.start("cells")
        drawn = [(10 + 9 * n, 20) for n in range(len(PRESSES_MS))]
        for cell, ms in zip(drawn, PRESSES_MS):
            self.press(program, LANDSCAPE.cell_centre(*cell), ms)
        # A click behind the taps: once it shows, the taps are all in.
        self.press(program, LANDSCAPE.digit(0, 5), 100)
        program.wait_for_log(r"CONFIG SET: b35s23w$", after=mark)
        cells = self.saved(program)["cells"]
        live = [(x, y) for x in range(settings_file.W) for y in range(settings_file.H)
                if cells[x][y]]
        self.assertEqual(live, drawn, "each tap draws its cell, once")

    def test_a_burst_of_clicks_while_the_grid_runs(self):
        program, mark = self.start("burst", cells=settings_file.random_cells(12, 30), running=1,
                                   freq=60)
        x, y = LANDSCAPE.digit(1, 8)
        x, y = program.origin[0] + int(x), program.origin[1] + int(y)
        burst = ["mousemove", x, y]
        for _ in range(10):
            burst += ["mousedown", 1, "sleep", "0.012", "mouseup", 1, "sleep", "0.012"]
        program.xdotool(*burst)
        # A click behind the burst: once it shows, the burst is all in.
        self.press(program, LANDSCAPE.digit(0, 5), 100)
        program.wait_for_log(r"CONFIG SET: b35s23w$", after=mark)
        self.assertEqual(self.rules_since(program, mark),
                         ["b3s238w", "b3s23w"] * 5 + ["b35s23w"])
        saved = self.saved(program)
        self.assertEqual((saved["survive"], saved["running"]), ([2, 3], 1))
        self.assertGreater(saved["step_count"], 0, "the grid ran meanwhile")

    def test_a_press_that_slides_off_clicks_nothing(self):
        program, mark = self.start("slide")
        b5, b6 = LANDSCAPE.digit(0, 5), LANDSCAPE.digit(0, 6)
        ox, oy = program.origin
        program.xdotool("mousemove", ox + int(b5[0]), oy + int(b5[1]), "mousedown", 1)
        # F9 (slow motion) logs once it is handled, and the press came
        # before it: from here on the press is on B5 for the program.
        program.key("F9")
        program.wait_for_log(r"\] RATE 4$", after=mark)
        program.xdotool("mousemove", ox + int(b6[0]), oy + int(b6[1]), "mouseup", 1)
        program.key("F9")
        program.wait_for_log(r"\] RATE 60$", after=mark)
        self.press(program, LANDSCAPE.digit(0, 8), 100)
        program.wait_for_log(r"CONFIG SET: b38s23w$", after=mark)
        self.assertEqual(self.rules_since(program, mark), ["b38s23w"],
                         "neither the digit pressed nor the one released on clicks")
        self.assertEqual(self.saved(program)["birth"], [3, 8])


if __name__ == "__main__":
    unittest.main()
