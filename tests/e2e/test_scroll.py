"""Scrolling and floods of clicks never delay a click: a left click on a
rule digit after 120 wheel notches, or during steady scrolling, acts
within a few ticks of being queued; during a flood of left clicks Escape
quits at once with the grid saved, and a click right after a flood acts
within a few ticks, with the ticks going on and the memory given back.

Ticks are read from the log: VOK_INPUT_TRACE makes each tick whose poll
queued left presses log how many and where the first and last were, and the
rule change logs its own tick, so a click's delay is counted in the
program's ticks.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import settings_file
from test_game import LANDSCAPE

LINE = r"^\[vok (\d+\.\d+)s \((\d+)\)\] "
PRESSES = re.compile(LINE + r"input: \d+ left presses queued, from .*$", re.MULTILINE)
# Press, held tick and release: a click acts two ticks after its press is
# queued; one more for a release queued a tick after its press.
CLICK_TICKS = 3
# A flood leaves at most a hand's quick burst of its clicks waiting (a
# dozen), three ticks each, ahead of a click behind it, and the click going
# out when it comes may take three more.
AFTER_FLOOD_TICKS = CLICK_TICKS + 3 + 3 * 12
FLOOD_CELL = (20, 20)
TAP_CELL = (5, 5)


class ScrollTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vok-e2e-scroll.")
        self.addCleanup(shutil.rmtree, self.home, True)
        folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        self.settings = os.path.join(folder, "settings.cfg")
        with open(self.settings, "wb") as f:
            f.write(settings_file.pack((3,), (2, 3)))
        self.program = harness.VokProgram(self.id(), home=self.home,
                                          env={"VOK_INPUT_TRACE": "1"})
        self.addCleanup(self.program.cleanup)
        self.program.wait_for_window()
        self.program.wait_for_log(r"BUTTON HEIGHT")
        self.birth = [3]

    def root(self, at):
        return self.program.origin[0] + int(at[0]), self.program.origin[1] + int(at[1])

    def background(self, *args):
        """xdotool in the background, ended with the test if still going."""
        process = subprocess.Popen(["xdotool", *map(str, args)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, DISPLAY=self.program.xvfb.display))
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        return process

    def read_at(self, at, mark):
        """The log's tick at which a left press at window point `at` was queued."""
        x, y = map(int, at)
        pattern = LINE + r"input: \d+ left presses queued, from .* to %d %d$" % (x, y)
        return int(self.program.wait_for_log(pattern, after=mark).group(2))

    def click_digit(self, digit):
        """A 0 ms left click on a birth digit; the ticks from queueing its
        press to the rule change it makes."""
        at = LANDSCAPE.digit(0, digit)
        mark = self.program.mark()
        self.program.xdotool("mousemove", *self.root(at), "mousedown", 1, "mouseup", 1)
        self.birth = sorted(self.birth + [digit])
        rule = "b%ss23w" % "".join(map(str, self.birth))
        changed = self.program.wait_for_log(LINE + r"CONFIG SET: %s$" % rule, after=mark)
        return int(changed.group(2)) - self.read_at(at, mark)

    def assert_nothing_dropped(self):
        self.assertNotIn("dropped", self.program.log_text())

    def test_a_click_after_120_notches(self):
        self.program.xdotool("mousemove", *self.root(LANDSCAPE.cell_centre(*FLOOD_CELL)))
        self.program.xdotool("click", "--repeat", 120, "--delay", 4, 4)
        self.assertLessEqual(self.click_digit(5), CLICK_TICKS)
        self.assertLessEqual(self.click_digit(6), CLICK_TICKS, "and one without notches")
        self.assert_nothing_dropped()

    def test_a_click_each_second_while_scrolling(self):
        self.program.xdotool("mousemove", *self.root(LANDSCAPE.cell_centre(*FLOOD_CELL)))
        # Forty notches a second, for longer than the clicks take.
        scroll = self.background("click", "--repeat", 400, "--delay", 25, 4)
        for digit in (4, 5, 6, 7, 8):
            # Pacing the clicks as a person would; nothing waits on it.
            try:
                scroll.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
            self.assertIsNone(scroll.poll(), "the scrolling goes on under every click")
            with self.subTest(digit=digit):
                self.assertLessEqual(self.click_digit(digit), CLICK_TICKS)
        self.assert_nothing_dropped()

    def flood(self, clicks):
        """Left clicks on a grid cell as fast as the test extension sends them."""
        self.program.xdotool("mousemove", *self.root(LANDSCAPE.cell_centre(*FLOOD_CELL)))
        return ["click", "--repeat", clicks, "--delay", 0, 1]

    def rss_kib(self):
        with open("/proc/%d/status" % self.program.process.pid) as f:
            return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.MULTILINE).group(1))

    def test_escape_quits_during_a_flood(self):
        tap = LANDSCAPE.cell_centre(*TAP_CELL)
        self.program.xdotool("mousemove", *self.root(tap), "mousedown", 1, "mouseup", 1)
        # A click behind the tap: once it shows, the tap is all in.
        self.click_digit(5)
        flood = self.flood(100000)
        mark = self.program.mark()
        self.background(*flood)
        self.read_at(LANDSCAPE.cell_centre(*FLOOD_CELL), mark)
        self.program.xdotool("keydown", "Escape")
        self.assertEqual(self.program.wait_exit(), 0, self.program.log_text()[-3000:])
        log = self.program.log_text()
        self.assertRegex(log[mark:], r"(?m)\] Quitting\.\.\.$(?s:.*)save_settings")
        with open(self.settings, "rb") as f:
            saved = settings_file.unpack(f.read())
        self.assertEqual(saved["cells"][TAP_CELL[0]][TAP_CELL[1]], 1, "the grid as drawn is saved")
        self.assertEqual(saved["birth"], [3, 5])

    def taken_in(self, mark):
        """Waits until the program has read everything the X server had
        for it. A flood that reaches the program in one read, as it does
        when the machine is too busy to read it as it comes, overfills SDL
        1.2's own queue of 128 events, which drops the rest of that read
        before the program sees it: a click sent behind such a flood may be
        lost on the way in, as any burst past that queue is. So a click on
        a spare cell is sent, and sent again while it does not show, until
        one is queued; a click after it comes in a later read."""
        spare = LANDSCAPE.cell_centre(*TAP_CELL)
        x, y = map(int, spare)
        pattern = LINE + r"input: \d+ left presses queued, from .* to %d %d$" % (x, y)
        for _ in range(60):
            self.program.xdotool("mousemove", *self.root(spare), "mousedown", 1, "mouseup", 1)
            try:
                return self.program.wait_for_log(pattern, after=mark, timeout=2)
            except harness.HarnessError:
                if not self.program.running():
                    raise
        self.fail("no click on the spare cell was taken in after the flood")

    def test_a_click_right_after_a_flood(self):
        self.click_digit(4)
        before = self.rss_kib()
        mark = self.program.mark()
        self.program.xdotool(*self.flood(10000))
        self.taken_in(mark)
        self.assertLessEqual(self.click_digit(5), AFTER_FLOOD_TICKS)
        self.assertLess(self.rss_kib() - before, 8 * 1024, "memory back within a few MB")
        # The ticks went on during the flood at close to 60 a second.
        reads = [(float(s), int(t)) for s, t in PRESSES.findall(self.program.log_text(), mark)]
        self.assertGreater(len(reads), 10, "the flood was queued over many ticks")
        (s0, t0), (s1, t1) = reads[0], reads[-1]
        self.assertGreater((t1 - t0) / max(s1 - s0, 0.01), 30, "ticks a second")


if __name__ == "__main__":
    unittest.main()
