"""The page (tools/web.sh's build-web/) in headless Chromium, played like a
user with the mouse and with touch: the game screen, the rule, drawing,
running, the portrait layout, the about screen, the sound, the settings
kept in the browser's storage across a restart of the browser, and the
pictures beside the desktop program's.
"""

import os
import struct
import sys
import time
import unittest

import browser

sys.path.insert(0, os.path.join(browser.SOURCE_DIR, "tests", "e2e"))
import test_about  # noqa: E402
import test_game  # noqa: E402
from test_game import LANDSCAPE, PORTRAIT  # noqa: E402

W, H = test_game.W, test_game.H
SETTINGS = "/home/web_user/.tillbrae/vokterra/settings.cfg"
RECORD = test_game.RECORD
ABOUT = test_about.ABOUT
CLR = LANDSCAPE.side(True, 3.5)
SLOWER = LANDSCAPE.side(False, 3.5)
SPEED = LANDSCAPE.side(False, 2.5)

# Every buffer the page hands WebAudio, as its peak and its first channel
# (the program's 22050 frames a second), recorded before the page starts.
LISTEN = """
window.vokBuffers = [];
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function (...args) {
  if (this.buffer) {
    const data = this.buffer.getChannelData(0);
    let peak = 0;
    for (let i = 0; i < data.length; i++) peak = Math.max(peak, Math.abs(data[i]));
    window.vokBuffers.push({peak: peak, samples: Array.from(data, v => Math.round(v * 32767))});
  }
  return start.apply(this, args);
};
"""


def empty_grid():
    return [[0] * H for _ in range(W)]


class PageTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(os.path.join(browser.WEB_DIR, "index.html")):
            self.fail("no page in %s: build it with tools/web.sh" % browser.WEB_DIR)
        self.profile = browser.new_profile()
        # One address for every browser of a test: the page's storage is
        # the address's (its port included).
        self.server = browser.Server()

    def tearDown(self):
        self.server.stop()
        browser.remove_profile(self.profile)

    def open(self, w=960, h=640, touch=False, before=None, layout=LANDSCAPE):
        page = browser.Page(self, self.profile, w, h, touch=touch, before=before,
                            server=self.server)
        try:
            page.wait_for_log(r"NEW LAYOUT %dx%d global_scale %d\.000000 \(%dx%d\)$" %
                              (layout.w, layout.h, layout.gs, layout.play_w, layout.play_h))
            page.wait_for_log(r"RESET \d+ buttons COUNTER")
        except BaseException:
            page.close()
            raise
        return page

    def wrong_cells(self, shot, layout, expected):
        seen = test_game.grid_of(shot, layout)
        return [(x, y) for x in range(W) for y in range(H)
                if seen[x][y] != expected[x][y] and not layout.under_counter(x, y)]

    def shot_of_grid(self, page, name, expected, layout=LANDSCAPE):
        shot = page.screenshot_when(lambda s: not self.wrong_cells(s, layout, expected), name)
        self.assertEqual(self.wrong_cells(shot, layout, expected), [], "%s: %s" % (name, shot.png))
        return shot

    def clear(self, page, layout=LANDSCAPE):
        page.click(*CLR)
        return self.shot_of_grid(page, "cleared", empty_grid(), layout)

    def test_rule_by_click_and_tap_drawing_and_running(self):
        with self.open(touch=True) as page:
            self.assertEqual(page.canvas_box()[2:], [960, 640])
            mark = page.mark()
            page.click(*LANDSCAPE.digit(0, 6))
            page.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            mark = page.mark()
            page.tap(*LANDSCAPE.digit(1, 4))
            page.wait_for_log(r"CONFIG SET: b36s234w$", after=mark)

            self.clear(page)
            expected = empty_grid()
            row = [(x, 12) for x in range(10, 16)]
            page.drag([LANDSCAPE.cell_centre(x, y) for x, y in row])
            for x, y in row:
                expected[x][y] = 1
            self.shot_of_grid(page, "drawn", expected)

            before = test_game.counter_mask(page.screenshot("counter0"))
            page.click(*LANDSCAPE.run_step(0))
            shot = page.screenshot_when(lambda s: test_game.counter_mask(s) != before, "running")
            self.assertNotEqual(test_game.counter_mask(shot), before, "the counter moves on")

    def test_second_finger_leaves_the_first_alone(self):
        # The first finger holds a digit while a second goes down on the
        # grid and moves along a row: the digit's tap comes whole, once, and
        # the second finger neither moves the first's pointer nor draws.
        with self.open(touch=True) as page:
            self.clear(page)
            digit = LANDSCAPE.digit(1, 4)
            row = [LANDSCAPE.cell_centre(x, 12) for x in range(10, 16)]
            mark = page.mark()
            page.touch("touchStart", {1: digit})
            page._hold(browser.HOLD_SECONDS)
            page.touch("touchStart", {1: digit, 2: row[0]})
            for p in row[1:]:
                page._hold(browser.HOLD_SECONDS)
                page.touch("touchMove", {1: digit, 2: p})
            page._hold(browser.HOLD_SECONDS)
            page.touch("touchEnd", {1: digit})
            page._hold(browser.HOLD_SECONDS)
            page.touch("touchEnd", {})
            page.wait_for_log(r"CONFIG SET: b3s234w$", after=mark)
            self.shot_of_grid(page, "two fingers", empty_grid())
            with page.lock:
                sets = [line for line in page.log[mark:] if "CONFIG SET" in line]
            self.assertEqual(len(sets), 1, sets)

    def test_portrait_viewport_and_turning(self):
        with self.open(360, 640, touch=True, layout=PORTRAIT) as page:
            self.assertEqual(page.canvas_box()[2:], [320, 480])
            shot = page.screenshot("portrait")
            self.assertEqual((shot.width, shot.height), (320, 480))
            mark = page.mark()
            page.tap(*PORTRAIT.digit(0, 6))
            page.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            # Turned to landscape: the largest landscape size that fits.
            mark = page.mark()
            page.resize(1000, 700, touch=True)
            page.wait_for_log(r"NEW LAYOUT 960x640 global_scale 2\.000000 \(480x320\)$",
                              after=mark)
            self.assertEqual(page.canvas_box()[2:], [960, 640])

    def test_about_screen_and_back(self):
        with self.open() as page:
            mark = page.mark()
            page.click(*ABOUT)
            page.wait_for_log(r"'\?' -> state switch$", after=mark)
            page.wait_for_log(r"ABORT CODE -1000$", after=mark)
            shot = page.screenshot_when(test_about.about_shown, "about")
            self.assertTrue(test_about.about_shown(shot), shot.png)
            mark = page.mark()
            # The page goes behind the new tab at once.
            page.click(test_about.column_x(1), test_about.BUTTON_Y, settle=False)
            page.wait_for_log(r"OPEN URL \(hint 0\): https://example\.org/tillbrae$", after=mark)
            # In a tab of its own, which is closed again: the page is in
            # front once more.
            tab = page.wait_for_target("example.org")
            page.call("Target.closeTarget", targetId=tab["targetId"])
            page.call("Page.bringToFront")
            page.click(test_about.column_x(3), test_about.BUTTON_Y)
            page.wait_for_log(r"'OK' -> state switch$", after=mark)
            page.wait_for_log(r"RESET \d+ buttons COUNTER", after=mark)

    def test_sound_starts_at_the_first_click(self):
        with self.open(before=LISTEN) as page:
            self.assertEqual(page.evaluate("SDL.audioContext.state"), "suspended")
            page.click(*LANDSCAPE.digit(0, 6))
            page.wait_until("SDL.audioContext.state === 'running'", what="a running context")
            heard = page.evaluate("vokBuffers.length")
            page.click(*LANDSCAPE.digit(0, 7))
            # The press's pip, among what the stream carries from the click
            # on (the first click's release may still be going out).
            deadline = time.monotonic() + 30
            while True:
                buffers = page.evaluate("vokBuffers.slice(%d).map(b => b.samples)" % heard)
                samples = sum(buffers, [])
                found = test_game.harness.find_sounds(samples)
                hz = [test_game.pitch(samples, *sound) for sound in found]
                if any(test_game.near(f, test_game.PRESS_HZ) for f in hz):
                    break
                self.assertLess(time.monotonic(), deadline, "no pip in the stream: %s" % hz)
                page.wait_until("vokBuffers.length > %d" % (heard + len(buffers)))

    def saved_record(self, page):
        return bytes(page.evaluate("Array.from(FS.readFile('%s'))" % SETTINGS))

    def test_settings_back_after_the_browser_restarts(self):
        expected = empty_grid()
        with self.open() as page:
            self.clear(page)
            mark = page.mark()
            page.click(*LANDSCAPE.digit(0, 6))
            page.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            page.click(*SLOWER)
            cells = [(3, 4), (4, 4), (20, 20)]
            for x, y in cells:
                page.click(*LANDSCAPE.cell_centre(x, y))
                expected[x][y] = 1
            self.shot_of_grid(page, "before", expected)
            # Durable once the save after the last input is in IndexedDB.
            synced = page.evaluate("Module.vokSynced")
            mark = page.mark()
            page.wait_for_log(r"wrote 4172 bytes$", after=mark)
            page.wait_until("Module.vokSynced > %d" % synced, what="the settings stored")
            saved = self.saved_record(page)
        values = RECORD.unpack(saved)
        self.assertEqual(values[0], test_game.flags([3, 6]))
        self.assertEqual(values[3], 59, "freq")
        self.assertEqual(test_game.cells_of(saved), expected)

        with self.open() as page:
            self.assertEqual(self.saved_record(page), saved)
            page.wait_for_log(r"CONFIG SET: b36s23w$")
            shot = self.shot_of_grid(page, "after", expected)
            self.assertTrue(test_game.shows_text(shot, "59Hz", SPEED), shot.png)


if __name__ == "__main__":
    unittest.main()
