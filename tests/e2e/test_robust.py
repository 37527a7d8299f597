"""Start-up in a hostile place: no pictures in the working directory, no
HOME, a HOME that cannot be written, a settings file that is not one. Each
time the program runs, says in its log what is wrong, and quits with status
0 on Escape."""

import os
import random
import shutil
import stat
import subprocess
import tempfile
import unittest

import harness
import settings_file

GAME_SCREEN = r"BUTTON HEIGHT"
PICTURES = ["font8x8", "tillbrae", "brasshollow", "kettlewing", "spindleworks", "murkdelve"]
# Offsets and ranges of the record fields that index tables.
RANGED = [("border_mode", 20, 0, 2), ("freq", 24, 1, 60), ("fg", 36, 0, 7), ("bg", 40, 0, 8),
          ("icon_cell", 44, 0, 15), ("icon_grid", 48, 0, 15)]


def int_at(data, offset):
    return int.from_bytes(data[offset:offset + 4], "little", signed=True)


class RobustStartTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-robust.")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def run_program(self, name, **options):
        """Starts, waits for the game screen, draws across the window, quits
        with Escape; the log and the error stream."""
        with harness.VokProgram("%s.%s" % (self.id(), name), **options) as program:
            program.wait_for_window()
            program.wait_for_log(GAME_SCREEN, timeout=20)
            w, h = program.size
            program.drag([(w * i / 20, h * (0.3 + 0.02 * i)) for i in range(1, 20)])
            program.click(w // 2, h * 0.9)
            program.screenshot("game")
            self.assertTrue(program.running(), program.log_text()[-3000:])
            status = program.stop()
            log, errors = program.log_text(), program.stderr_text()
        self.assertEqual(status, 0, log[-3000:] + errors)
        self.assertIn("] Bye! :)\n", log)
        self.assertNotIn("runtime error", errors)  # the sanitizers' reports
        self.assertNotIn("Sanitizer", errors)
        return log, errors

    def test_without_pictures(self):
        empty = os.path.join(self.tmp, "empty")
        os.mkdir(empty)
        log, errors = self.run_program("no_gfx", source_dir=empty)
        for name in PICTURES:
            self.assertIn("image './gfx/%s.png' load failed\n" % name, log)
        # One line where a person sees it: where it looked, how to start it.
        binary = os.path.realpath(self.binary())
        source = os.path.realpath(os.path.join(os.path.dirname(binary), ".."))
        hint = [line for line in errors.splitlines() if "no pictures" in line]
        self.assertEqual(hint, ["vokterra: no pictures in %s/gfx/ (read from the folder it is "
                                "started in): start it as cd '%s' && '%s'" % (
                                    os.path.realpath(empty), source, binary)], errors)
        self.assertIn("] wrote 4172 bytes\n", log)
        self.assertEqual(os.listdir(empty), [], "nothing is written to the working directory")

    def test_home_below_a_file(self):
        # Not even root can make a folder inside a regular file.
        blocker = os.path.join(self.tmp, "file")
        open(blocker, "w").close()
        home = os.path.join(blocker, "home")
        log, errors = self.run_program("home_below_file", home=home)
        self.assertIn("file_open_read '%s/.tillbrae/vokterra/settings.cfg': FAIL\n" % home, log)
        self.assertIn("] save_settings failed (cannot open the temporary file)", log)
        self.assertIn("file open failed: Not a directory", errors)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "runs the program as nobody, whose home is not ours")
    def test_home_unset(self):
        # Without HOME the program takes the home folder from the password
        # database; for nobody that folder does not exist and cannot be made.
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        binary = os.path.abspath(self.binary())
        # A checkout in a private folder (mktemp -d makes them 0700) is out
        # of nobody's reach.
        if subprocess.run(as_nobody + ["test", "-x", binary]).returncode != 0:
            self.skipTest("nobody cannot run %s from where it is" % binary)
        script = os.path.join(self.tmp, "as-nobody")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexec %s env -u HOME '%s'\n" % (" ".join(as_nobody), binary))
        os.chmod(script, stat.S_IRWXU)
        log, _ = self.run_program("home_unset", binary=script,
                                  env={"SDL_DISKAUDIOFILE": os.devnull})
        self.assertIn("] HOME not set, using '/nonexistent' from the password database\n", log)
        self.assertIn("file_open_read '/nonexistent/.tillbrae/vokterra/settings.cfg': FAIL\n",
                      log)
        self.assertIn("] save_settings failed", log)

    def test_settings_not_a_record(self):
        rnd = random.Random(4172)
        cases = [("random_full_%d" % n, rnd.randbytes(settings_file.SIZE)) for n in range(3)]
        cases += [("random_%d" % n, rnd.randbytes(n)) for n in (1, 24, 57, 4171, 4173, 100000)]
        cases += [("empty", b""), ("ones", b"\xff" * settings_file.SIZE)]
        for name, data in cases:
            with self.subTest(name):
                self.check_settings(name, data)
        with self.subTest("a folder"):
            home = os.path.join(self.tmp, "folder")
            os.makedirs(os.path.join(home, ".tillbrae", "vokterra", "settings.cfg"))
            log, _ = self.run_program("settings_folder", home=home)
            self.assertIn("] settings.cfg is not a regular file: defaults kept\n", log)
            self.assertIn("] save_settings failed (cannot replace it)", log)
            self.assertTrue(os.path.isdir(os.path.join(home, ".tillbrae", "vokterra",
                                                       "settings.cfg")))

    def check_settings(self, name, data):
        home = os.path.join(self.tmp, name)
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.cfg")
        with open(settings, "wb") as f:
            f.write(data)
        log, _ = self.run_program(name, home=home)
        taken = min(len(data), settings_file.SIZE)
        if taken == 0:
            self.assertIn("settings.cfg is empty: defaults kept\n", log)
        else:
            self.assertIn("] read %d bytes\n" % taken, log)
        for field, offset, lo, hi in RANGED:
            if offset + 4 <= taken and not lo <= int_at(data, offset) <= hi:
                self.assertIn("] settings: %s %d out of range" % (field, int_at(data, offset)),
                              log)
        # What is written back is a whole record that loads cleanly.
        with open(settings, "rb") as f:
            saved = f.read()
        self.assertEqual(len(saved), settings_file.SIZE)
        for field, offset, lo, hi in RANGED:
            self.assertTrue(lo <= int_at(saved, offset) <= hi, (field, int_at(saved, offset)))

    def test_settings_fifo_is_neither_waited_on_nor_replaced(self):
        # A plain open of a FIFO waits for a writer for good.
        for run in range(3):
            with self.subTest(run=run):
                home = os.path.join(self.tmp, "fifo%d" % run)
                folder = os.path.join(home, ".tillbrae", "vokterra")
                os.makedirs(folder)
                fifo = os.path.join(folder, "settings.cfg")
                os.mkfifo(fifo)
                log, errors = self.run_program("settings_fifo%d" % run, home=home)
                self.assertIn("] settings.cfg is not a regular file: defaults kept\n", log)
                self.assertIn("file open failed: '%s' is not a regular file\n" % fifo, errors)
                self.assertIn("] save_settings failed (cannot replace it)", log)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["doc", "settings.cfg", "settings.cfg.lock", "temp"])

    def test_second_copy_with_the_same_settings_does_not_save(self):
        home = os.path.join(self.tmp, "shared")
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        settings = os.path.join(folder, "settings.cfg")
        with open(settings, "wb") as f:
            f.write(settings_file.pack((3,), (2, 3), settings_file.random_cells(2, 35),
                                       running=1, freq=60))
        first = harness.VokProgram("%s.first" % self.id(), home=home)
        self.addCleanup(first.cleanup)
        first.wait_for_log(GAME_SCREEN, timeout=20)
        for run in range(2):
            with self.subTest(run=run):
                with harness.VokProgram("%s.second%d" % (self.id(), run), home=home) as second:
                    second.wait_for_log(GAME_SCREEN, timeout=20)
                    self.assertIn("] settings.cfg is in use by another copy: this copy will not "
                                  "save\n", second.log_text())
                    self.assertIn("vokterra: another copy is running with the settings in %s/: "
                                  "this copy will not save\n" % folder, second.stderr_text())
                    self.assertEqual(second.stop(), 0)
                    self.assertIn("] save_settings: another copy owns settings.cfg: not saved\n",
                                  second.log_text())
                    self.assertNotIn("wrote 4172", second.log_text())
        with open(settings, "rb") as f:
            self.assertEqual(f.read(), settings_file.pack((3,), (2, 3),
                                                          settings_file.random_cells(2, 35),
                                                          running=1, freq=60))
        self.assertEqual(first.stop(), 0)
        self.assertNotIn("another copy", first.log_text() + first.stderr_text())
        self.assertIn("] wrote 4172 bytes\n", first.log_text())
        with open(settings, "rb") as f:
            self.assertGreater(settings_file.unpack(f.read())["step_count"], 0)
        # The first copy gone, the next one owns the settings again.
        log, errors = self.run_program("after", home=home)
        self.assertNotIn("another copy", log + errors)
        self.assertIn("] wrote 4172 bytes\n", log)

    @staticmethod
    def binary():
        return os.environ.get("VOK_BINARY") or os.path.join(harness.SOURCE_DIR, "build",
                                                            "vokterra")


if __name__ == "__main__":
    unittest.main()
