"""SIGTERM, SIGINT and SIGHUP end the program the way closing the window
does: through the run loop, with the settings written on the way out, however
many of them come. Losing the display saves too; a crash signal leaves the
old file whole and never hangs."""

import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import tempfile
import time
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


# The second SDL 1.2 (over SDL 2), picked by the library path.
COMPAT = "/usr/lib/x86_64-linux-gnu/sdl12-compat"
LIBRARIES = [("sdl12", {})] + ([("compat", {"LD_LIBRARY_PATH": COMPAT})]
                               if os.path.exists(os.path.join(COMPAT, "libSDL-1.2.so.0")) else [])
# A cell outside the 48 by 30 grid: the program reads it and writes it back
# as 0, so a file that still has it was never written by the program.
MARK = 72 + 64 * 50 + 3


def old_record(seed):
    """Every other record runs, so that the grid saved is the one evolved;
    a stopped one must come back cell for cell."""
    data = bytearray(settings_file.pack((3, 6), (2, 3), settings_file.random_cells(seed, 35),
                                        running=seed % 2, freq=60, fg=3, step_count=7))
    data[MARK] = 1
    return bytes(data)


class EndingsTest(unittest.TestCase):
    """Every way the system ends the program, a few times each and on both
    SDL libraries: the live record saved, or (where nothing can save) the
    old file whole. Never a hang."""

    def setUp(self):
        # A crash signal dumps no core into the working directory.
        resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-endings.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.runs = 0

    def start(self, name, env, binary=None):
        """The program on the game screen with an old settings file; the
        program, the file's name and its old bytes."""
        self.runs += 1
        home = os.path.join(self.tmp, "home%d" % self.runs)
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.cfg")
        old = old_record(self.runs)
        with open(settings, "wb") as f:
            f.write(old)
        program = harness.VokProgram("%s.%s.%d" % (self.id(), name, self.runs), home=home,
                                     env=env, binary=binary)
        self.addCleanup(program.cleanup)
        program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
        return program, settings, old

    def assert_saved(self, program, settings, old):
        log = program.log_text()
        self.assertEqual(log.count("] wrote 4172 bytes\n"), 1, log[-3000:])
        # The time since start-up never goes back, the lines logged after
        # SDL_Quit included (SDL 2 starts its own count again there).
        times = [float(t) for t in re.findall(r"^\[vok (-?[0-9.]+)s ", log, re.M)]
        self.assertEqual(times, sorted(times), log[-3000:])
        with open(settings, "rb") as f:
            saved = f.read()
        self.assertEqual(len(saved), settings_file.SIZE)
        self.assertEqual(saved[MARK], 0, "settings.cfg was not written")
        record, before = settings_file.unpack(saved), settings_file.unpack(old)
        self.assertEqual((record["birth"], record["survive"], record["fg"], record["running"]),
                         ([3, 6], [2, 3], 3, before["running"]))
        if before["running"]:
            # The running grid as the program had it, counted on from the old one.
            self.assertGreaterEqual(record["step_count"], 7)
        else:
            self.assertEqual((record["cells"], record["step_count"]), (before["cells"], 7))
        self.assertEqual([n for n in os.listdir(os.path.dirname(settings))
                          if n.endswith(".tmp")], [])

    def assert_old_whole(self, settings, old):
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), old, "the old settings file is not whole")

    def signals(self, *steps):
        """Sends (signal, pause before the next) steps to the running program;
        it must exit 0 after one save."""
        for library, env in LIBRARIES:
            for _ in range(3):
                with self.subTest(library=library, run=self.runs + 1):
                    program, settings, old = self.start(library, env)
                    for sig, pause in steps:
                        program.process.send_signal(sig)
                        time.sleep(pause)
                    status = program.wait_exit(30)
                    self.assertEqual(status, 0, program.log_text()[-3000:] + program.stderr_text())
                    self.assertIn("] %s received: quitting\n" % steps[0][0].name,
                                  program.log_text())
                    self.assert_saved(program, settings, old)

    def test_sigterm_twice_20ms_apart(self):
        self.signals((signal.SIGTERM, 0.02), (signal.SIGTERM, 0))

    def test_sigterm_twice_50ms_apart(self):
        self.signals((signal.SIGTERM, 0.05), (signal.SIGTERM, 0))

    def test_sigint_then_sigterm(self):
        self.signals((signal.SIGINT, 0.02), (signal.SIGTERM, 0))

    def test_sighup(self):
        self.signals((signal.SIGHUP, 0),)

    def test_a_burst_of_quit_signals(self):
        self.signals(*[(s, 0.005) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP) * 5])

    def test_sigquit_ends_at_once_and_leaves_the_old_file(self):
        for library, env in LIBRARIES:
            for _ in range(4):
                with self.subTest(library=library, run=self.runs + 1):
                    program, settings, old = self.start(library, env)
                    program.process.send_signal(signal.SIGQUIT)
                    self.assertEqual(program.wait_exit(30), -signal.SIGQUIT)
                    self.assert_old_whole(settings, old)

    def test_under_timeout(self):
        # GNU timeout signals the program and then its whole process group.
        script = os.path.join(self.tmp, "under-timeout")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec timeout 3 '%s'\n" % os.path.abspath(binary()))
        os.chmod(script, stat.S_IRWXU)
        for library, env in LIBRARIES:
            for _ in range(2):
                with self.subTest(library=library, run=self.runs + 1):
                    program, settings, old = self.start(library, env, binary=script)
                    self.assertEqual(program.wait_exit(30), 124)  # timeout's own "timed out"
                    self.assertIn("] SIGTERM received: quitting\n", program.log_text())
                    self.assertIn("] Bye! :)\n", program.log_text())
                    self.assert_saved(program, settings, old)

    def display_lost(self, end_display, quit_signal=None):
        for library, env in LIBRARIES:
            for _ in range(3):
                with self.subTest(library=library, run=self.runs + 1):
                    program, settings, old = self.start(library, env)
                    if quit_signal:
                        program.process.send_signal(quit_signal)
                    end_display(program)
                    status = program.wait_exit(30)
                    log, errors = program.log_text(), program.stderr_text()
                    self.assert_saved(program, settings, old)
                    if "] Bye! :)\n" in log:
                        # The shut-down got through before the loss showed.
                        self.assertEqual(status, 0, log[-3000:] + errors)
                    else:
                        self.assertEqual(status, 1, log[-3000:] + errors)
                        self.assertEqual(len(re.findall(
                            r"^vokterra: .*\(display :\d+\): saving the settings and ending$",
                            errors, re.M)), 1, errors)
                        self.assertIn("] display connection lost: saving and ending\n", log)
                        self.assertNotIn("XIO", errors)

    def test_display_server_killed(self):
        self.display_lost(lambda program: program.xvfb.process.kill())

    def test_logout_ends_program_and_display_at_once(self):
        self.display_lost(lambda program: program.xvfb.process.terminate(), signal.SIGTERM)

    def test_window_killed(self):
        def windowkill(program):
            program.wait_for_window()
            program.xdotool("windowkill", program.window)
        self.display_lost(windowkill)


def binary():
    return os.environ.get("VOK_BINARY") or os.path.join(harness.SOURCE_DIR, "build", "vokterra")


if __name__ == "__main__":
    unittest.main()
