"""Start-up to shut-down: the first layout, the title screen, the debug keys
F9 and F1, and the settings file written at exit."""

import os
import re
import time
import unittest

import harness

LAYOUT_960 = "NEW LAYOUT 960x640 global_scale 2.000000 (480x320)"
LAYOUT_320 = "NEW LAYOUT 320x480 global_scale 1.000000 (320x480)"


def bright_columns(shot, y0, y1, level=150):
    """The x range of pixels brighter than `level` in every channel in rows
    y0 to y1, or None."""
    xs = set()
    for y in range(y0, y1):
        row = shot.data[y * shot.width * 3:(y + 1) * shot.width * 3]
        xs.update(x for x in range(shot.width) if min(row[3 * x:3 * x + 3]) > level)
    return (min(xs), max(xs)) if xs else None


class TitleTest(unittest.TestCase):
    def test_title_keys_and_exit(self):
        with harness.VokProgram(self) as program:
            program.wait_for_window()
            # Keys go to the window under the pointer.
            program.move(480, 320)
            # Slow motion at once, so the half-second title lasts long enough
            # to be photographed.
            program.key("F9")
            rate = program.wait_for_log(r"\] RATE 4$")

            log = program.log_text()
            first = re.search(r"\((\d+)\)\] NEW LAYOUT .*$", log, re.MULTILINE)
            self.assertIsNotNone(first, log)
            self.assertTrue(first.group(0).endswith("] " + LAYOUT_960), first.group(0))
            # Laid out in the very first tick, the one after the loop's first pass began.
            start = re.search(r"\((\d+)\)\] changed logic rate 0 -> 60$", log, re.MULTILINE)
            self.assertEqual(int(first.group(1)), int(start.group(1)) + 1, log)
            self.assertLess(first.start(), rate.start())

            # Two frames of the title, the second once the text has shrunk
            # (a few slow ticks later): the text alone on black, nothing
            # above or below its band.
            early = program.screenshot("title_early")
            wide = bright_columns(early, 250, 390)
            self.assertIsNotNone(wide, early.png)

            def shrunk(shot):
                narrow = bright_columns(shot, 290, 350)
                return narrow is not None and narrow[1] - narrow[0] < wide[1] - wide[0]
            late = program.screenshot_when(shrunk, "title_late")
            for shot in (early, late):
                self.assertEqual((shot.width, shot.height), (960, 640))
                self.assertIsNone(bright_columns(shot, 0, 240), shot.png)
                self.assertIsNone(bright_columns(shot, 400, 640), shot.png)
                for corner in [(2, 2), (957, 2), (2, 637), (957, 637)]:
                    self.assertEqual(shot.pixel(*corner), (0, 0, 0), shot.png)
            # The title is centred on the window and shrinks into place.
            self.assertTrue(shrunk(late), late.png)
            narrow = bright_columns(late, 290, 350)
            self.assertAlmostEqual((narrow[0] + narrow[1]) / 2, 480, delta=12)

            mark = program.mark()
            program.key("F9")
            program.wait_for_log(r"\] RATE 60$", after=mark)
            program.wait_for_log(r"\] changed logic rate 4 -> 60$", after=mark)

            # The title hands over to the game screen.
            program.wait_for_log(r"\] BUTTON HEIGHT ")
            game = program.screenshot("game_960x640")

            mark = program.mark()
            program.key("F1")
            program.wait_for_log(re.escape(LAYOUT_320) + "$", after=mark)
            deadline = time.monotonic() + 15
            while True:
                program.wait_for_window()
                if program.size == (320, 480) or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(program.size, (320, 480))
            program.move(160, 240)
            portrait = program.screenshot("game_320x480")
            self.assertEqual((portrait.width, portrait.height), (320, 480))

            status = program.stop()
            log = program.log_text()
            settings = os.path.join(program.home, ".tillbrae", "vokterra", "settings.cfg")
            self.assertTrue(os.path.isfile(settings), log[-2000:])
            self.assertEqual(os.path.getsize(settings), 4172)
        self.assertEqual(status, 0, log[-2000:])
        # The settings are written after the framework has shut down.
        self.assertLess(log.index("] Bye! :)\n"), log.rindex("save_settings\n"))
        self.assertIn("] wrote 4172 bytes\n", log)
        self.assertNotIn("save_settings failed", log)
        self.assertIsNotNone(game)


if __name__ == "__main__":
    unittest.main()
