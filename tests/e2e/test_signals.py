"""SIGTERM and SIGINT end the program the way closing the window does:
through the run loop, with the settings written on the way out."""

import os
import re
import shutil
import signal
import tempfile
import unittest

import harness
import settings_file


def grid_pixels(shot):
    """The pixels of the grid at 960 by 640: 48 by 30 cells of 16 pixels
    from (96, 8)."""
    return b"".join(shot.data[3 * (y * shot.width + 96):3 * (y * shot.width + 864)]
                    for y in range(8, 488))


class SignalTest(unittest.TestCase):
    def test_quit_signals_save_and_exit_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.check_signal(sig)

    def check_signal(self, sig):
        home = tempfile.mkdtemp(prefix="vok-e2e-signal.")
        self.addCleanup(shutil.rmtree, home, True)
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.cfg")
        cells = settings_file.random_cells(int(sig), 35)
        with open(settings, "wb") as f:
            f.write(settings_file.pack((3, 6), (2, 3), cells, running=1, freq=60, fg=2))

        with harness.VokProgram("%s.%s" % (self.id(), sig.name), home=home) as program:
            program.wait_for_log(r"CONFIG SET: b36s23w$")
            program.wait_for_log(r"BUTTON HEIGHT")  # the game screen is up
            # Generations go by: the grid changes twice (the first change
            # may be the title giving way to the game screen).
            grid = program.screenshot("running")
            for n in range(2):
                before = grid_pixels(grid)
                grid = program.screenshot_when(lambda shot: grid_pixels(shot) != before,
                                               "running")
            self.assertNotEqual(grid_pixels(grid), before, "the grid does not change")
            mark = program.mark()
            program.process.send_signal(sig)
            status = program.wait_exit(10)
            log = program.log_text()
            errors = program.stderr_text()

        self.assertEqual(status, 0, log[-3000:] + errors)
        tail = log[mark:]
        order = ["] %s received: quitting\n" % sig.name, "] Quitting...\n", "] Bye! :)\n",
                 ": save_settings\n", "] wrote 4172 bytes\n"]
        where = [tail.find(line) for line in order]
        self.assertNotIn(-1, where, tail)
        self.assertEqual(where, sorted(where), tail)
        self.assertNotIn("SDL_QUIT", tail, "the signal is ours, not SDL's")
        self.assertNotIn("failed", errors)

        with open(settings, "rb") as f:
            saved = settings_file.unpack(f.read())
        # The running game as it was when the signal came, not the file as
        # it was read.
        self.assertEqual((saved["birth"], saved["survive"], saved["running"], saved["fg"]),
                         ([3, 6], [2, 3], 1, 2))
        self.assertGreater(saved["step_count"], 0)
        self.assertNotEqual(saved["cells"], cells)
        # And the step count is the one the game screen reached.
        ticks = [int(t) for t in re.findall(r"^\[vok [0-9.]+s \((\d+)\)\] ", tail, re.M)]
        self.assertLess(saved["step_count"], max(ticks) + 1)


if __name__ == "__main__":
    unittest.main()
