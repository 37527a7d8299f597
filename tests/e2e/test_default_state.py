"""The program as it starts: the default state's window, log and clean exit."""

import os
import subprocess
import tempfile
import time
import unittest

import harness


def green_only(p):
    return p[0] == 0 and p[2] == 0


class DefaultStateTest(unittest.TestCase):
    def test_figure_log_and_escape(self):
        with harness.VokProgram(self) as program:
            program.wait_for_log(r"changed logic rate 0 -> 60$")
            origin, size = program.wait_for_window()
            self.assertEqual(size, (960, 640))
            cx, cy = size[0] // 2, size[1] // 2

            # Background and figure pulse in opposite phase and look alike
            # near the crossing, so wait for a frame with contrast.
            for attempt in range(30):
                shot = program.screenshot("figure%02d" % attempt)
                background = shot.pixel(4, 4)
                if abs(background[1] - 127) > 70:
                    break
                time.sleep(0.15)
            else:
                self.fail("background never pulsed away from mid green")

            for corner in [(4, 4), (955, 4), (4, 635), (955, 635)]:
                self.assertEqual(shot.pixel(*corner), background, corner)
            self.assertTrue(green_only(background), background)
            box = shot.region(cx - 100, cy - 100, 200, 200)
            figure = [p for p in box if abs(p[1] - background[1]) > 40]
            # Three blades of a quarter turn each cover most of the centre.
            self.assertGreater(len(figure), len(box) // 2, shot.png)
            for p in figure:
                self.assertTrue(green_only(p), p)
                self.assertAlmostEqual(p[1], 255 - background[1], delta=2)

            status = program.stop()
            log = program.log_text()
        self.assertEqual(status, 0, log)
        for line in ["vok init", "changed logic rate 0 -> 60", "draw: reset (960 x 640)"]:
            self.assertIn("] %s\n" % line, log)
        self.assertLess(log.index("] vok init\n"), log.index("] changed logic rate 0 -> 60\n"))
        self.assertTrue(log.rstrip("\n").endswith("] Bye! :)"), log[-300:])
        self.assertLess(log.index("] Quitting...\n"), log.index("] Bye! :)\n"))

    def test_no_display_is_refused_with_one_line(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SDL_VIDEODRIVER")}
        with tempfile.TemporaryDirectory() as home:
            env.update(HOME=home, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.devnull)
            program = os.environ.get("VOK_BINARY") or os.path.join(harness.SOURCE_DIR, "build",
                                                                   "vokterra")
            result = subprocess.run([program], env=env, capture_output=True, text=True,
                                    timeout=30, stdin=subprocess.DEVNULL,
                                    cwd=os.environ.get("VOK_SOURCE_DIR", harness.SOURCE_DIR))
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stderr.splitlines(),
                         ["vokterra: cannot open the window: no display (DISPLAY is not set)"])
        self.assertNotIn("draw: reset", result.stdout)
        self.assertNotIn("\x1b", result.stdout, "nothing is drawn into the terminal")


if __name__ == "__main__":
    unittest.main()
