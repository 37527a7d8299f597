"""The program as it starts and ends: framework start-up, the window, Escape.

The default state's own picture is checked with a real window in
tests/sdl/wrapper_gltest.cpp: the application switches away from it before
its first frame.
"""

import os
import subprocess
import tempfile
import unittest

import harness


class DefaultStateTest(unittest.TestCase):
    def test_start_up_window_and_escape(self):
        with harness.VokProgram(self) as program:
            program.wait_for_log(r"changed logic rate 0 -> 60$")
            # Found by its title, which is the application's name.
            origin, size = program.wait_for_window()
            self.assertEqual(size, (960, 640))
            shot = program.screenshot("running")
            self.assertEqual((shot.width, shot.height), (960, 640))
            status = program.stop()
            log = program.log_text()
        self.assertEqual(status, 0, log)
        for line in ["vok init", "changed logic rate 0 -> 60", "draw: reset (960 x 640)"]:
            self.assertIn("] %s\n" % line, log)
        self.assertLess(log.index("] vok init\n"), log.index("] draw: reset (960 x 640)\n"))
        self.assertLess(log.index("] draw: reset (960 x 640)\n"),
                        log.index("] changed logic rate 0 -> 60\n"))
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
