"""The program in the plumbing of real sessions: standard output a pipe
nobody reads, closed, or one whose reader goes; a file-size limit; links in
the settings folder; a FIFO among the pictures. Each time, on both SDL
libraries, the program reaches the game screen (or runs without pictures),
ends on SIGTERM through its own shut-down (not the watchdog's, which would
end it 5 s later with status 1), and saves where the user expects it, or,
where no save can happen, says so and leaves the old file whole. No file
that is not the program's own changes, and no temporary file is left."""

import fcntl
import os
import resource
import shutil
import signal
import stat
import tempfile
import threading
import unittest

import harness
import settings_file
from test_game import LANDSCAPE, grid_of
from test_signals import LIBRARIES, MARK

F_SETPIPE_SZ = 1031
USER_TEXT = b"the user's own notes\n"


class Pump(threading.Thread):
    """Copies the program's standard output, a pipe, into its log file; with
    `keep`, closes the pipe once that many bytes have come: a reader that
    goes away."""

    def __init__(self, fd, path, keep=None):
        super().__init__(daemon=True)
        self.fd, self.path, self.keep = fd, path, keep

    def run(self):
        got = 0
        with open(self.path, "ab") as log:
            while self.keep is None or got < self.keep:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                log.write(chunk)
                log.flush()
                got += len(chunk)
        os.close(self.fd)


def close_stdout():
    os.close(1)


def limit_file_size():
    # ulimit -f 2: 2 KiB, less than the record.
    resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))


class PlumbingTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-plumbing.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.runs = 0

    def home(self):
        """A fresh HOME with its settings folder, and a file of the user's."""
        self.runs += 1
        home = os.path.join(self.tmp, "home%d" % self.runs)
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        with open(os.path.join(home, "notes.txt"), "wb") as f:
            f.write(USER_TEXT)
        return home, folder

    def old_record(self, path):
        """A stopped grid, so that the screen shows it cell for cell, and a
        mark outside the grid that only a save clears."""
        cells = settings_file.random_cells(self.runs, 35)
        data = bytearray(settings_file.pack((3, 6), (2, 3), cells, running=0, show_steps=0,
                                            step_count=7))
        data[MARK] = 1
        with open(path, "wb") as f:
            f.write(data)
        return bytes(data), cells

    def program(self, name, home, env, **options):
        program = harness.VokProgram("%s.%s.%d" % (self.id(), name, self.runs), home=home,
                                     env=env, **options)
        self.addCleanup(program.cleanup)
        return program

    def game_screen(self, program, cells):
        shot = program.screenshot_when(lambda s: grid_of(s, LANDSCAPE) == cells, "game",
                                       timeout=30)
        self.assertEqual(grid_of(shot, LANDSCAPE), cells, "not on the game screen")

    def end(self, program):
        """SIGTERM; the program must end by its own shut-down."""
        program.process.send_signal(signal.SIGTERM)
        status = program.wait_exit(30)
        errors = program.stderr_text()
        self.assertEqual(status, 0, errors)
        self.assertNotIn("shut-down not finished", errors)
        return errors

    def assert_saved(self, record, old, folders):
        with open(record, "rb") as f:
            saved = f.read()
        self.assertEqual(len(saved), settings_file.SIZE)
        self.assertEqual(saved[MARK], 0, "not saved")
        self.assertEqual(saved[:MARK] + saved[MARK + 1:], old[:MARK] + old[MARK + 1:])
        self.assert_no_temps(folders)

    def assert_no_temps(self, folders):
        for folder in folders:
            self.assertEqual([n for n in os.listdir(folder) if ".tmp" in n], [], folder)

    def each_library(self, check):
        for library, env in LIBRARIES:
            for run in range(2):
                with self.subTest(library=library, run=run):
                    check(library, dict(env))

    # Standard output

    def test_stdout_a_small_pipe_nobody_reads(self):
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, read_end)
            fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
            program = self.program(library, home, env, stdout=write_end)
            os.close(write_end)
            self.game_screen(program, cells)
            self.end(program)
            self.assert_saved(settings, old, [folder])
            # The pipe holds the first lines of the log, whole.
            os.set_blocking(read_end, False)
            head = os.read(read_end, 65536).decode()
            self.assertTrue(head.startswith("[vok 0.00s (0)] vok init\n"), head[:200])
            self.assertTrue(head.endswith("\n"), head[-200:])
        self.each_library(check)

    def test_stdout_a_pager_that_resumes(self):
        # Paused until the game screen, then read on: the first line that
        # gets through says how many were dropped.
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            read_end, write_end = os.pipe()
            fcntl.fcntl(write_end, F_SETPIPE_SZ, 8192)
            program = self.program(library, home, env, stdout=write_end)
            os.close(write_end)
            self.game_screen(program, cells)
            pump = Pump(read_end, program.log_path)
            pump.start()
            mark = program.wait_for_log(r"\n$").end()
            program.process.send_signal(signal.SIGTERM)
            program.wait_for_log(r"^\[vok [0-9.]+s \(\d+\)\] \d+ log lines dropped: standard "
                                 r"output did not take them\n.*SIGTERM received: quitting$",
                                 after=mark)
            self.assertEqual(program.wait_exit(30), 0)
            pump.join(30)
            self.assertIn("] wrote 4172 bytes\n", program.log_text())
            self.assert_saved(settings, old, [folder])
        self.each_library(check)

    def test_stdout_closed(self):
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            program = self.program(library, home, env, preexec_fn=close_stdout)
            self.game_screen(program, cells)
            self.end(program)
            self.assert_saved(settings, old, [folder])
        self.each_library(check)

    def test_stdout_reader_gone(self):
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            read_end, write_end = os.pipe()
            program = self.program(library, home, env, stdout=write_end)
            os.close(write_end)
            pump = Pump(read_end, program.log_path, keep=100)
            pump.start()
            self.game_screen(program, cells)
            pump.join(30)
            self.assertTrue(program.log_text().startswith("[vok 0.00s (0)] vok init\n"))
            self.end(program)
            self.assert_saved(settings, old, [folder])
        self.each_library(check)

    # Files

    def test_file_size_limit(self):
        # No record fits: the save fails, says why, and leaves the old file.
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            read_end, write_end = os.pipe()
            env["SDL_DISKAUDIOFILE"] = os.devnull
            program = self.program(library, home, env, stdout=write_end,
                                   preexec_fn=limit_file_size)
            os.close(write_end)
            pump = Pump(read_end, program.log_path)
            pump.start()
            program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
            self.game_screen(program, cells)
            errors = self.end(program)
            pump.join(30)
            self.assertIn("] save_settings failed (2048 of 4172 bytes written): settings.cfg "
                          "left as it was\n", program.log_text())
            self.assertIn("vokterra: the settings were not saved (2048 of 4172 bytes written: "
                          "File too large): %s/settings.cfg left as it was\n" % folder, errors)
            with open(settings, "rb") as f:
                self.assertEqual(f.read(), old)
            self.assert_no_temps([folder])
        self.each_library(check)

    def test_temporary_name_a_link_to_a_users_file(self):
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, cells = self.old_record(settings)
            notes = os.path.join(home, "notes.txt")
            os.symlink(notes, settings + ".tmp")
            program = self.program(library, home, env)
            self.game_screen(program, cells)
            self.end(program)
            self.assertTrue(stat.S_ISREG(os.lstat(settings).st_mode))
            self.assert_saved(settings, old, [folder])
            with open(notes, "rb") as f:
                self.assertEqual(f.read(), USER_TEXT)
        self.each_library(check)

    def test_settings_a_link_into_a_dotfiles_folder(self):
        def check(library, env):
            home, folder = self.home()
            dotfiles = os.path.join(home, "dotfiles", "vokterra")
            os.makedirs(dotfiles)
            target = os.path.join(dotfiles, "settings.cfg")
            old, cells = self.old_record(target)
            link = os.path.join(folder, "settings.cfg")
            # As GNU Stow makes them: relative.
            os.symlink("../../dotfiles/vokterra/settings.cfg", link)
            program = self.program(library, home, env)
            self.game_screen(program, cells)
            self.end(program)
            self.assertEqual(os.readlink(link), "../../dotfiles/vokterra/settings.cfg")
            self.assert_saved(target, old, [folder, dotfiles])
            self.assertEqual(sorted(os.listdir(dotfiles)), ["settings.cfg"])
        self.each_library(check)

    def test_save_that_cannot_happen_says_so(self):
        # A home folder whose name does not fit the storage paths.
        def check(library, env):
            home = os.path.join(self.tmp, *("h" * 200 for _ in range(3)))
            program = self.program(library, home, env)
            program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
            errors = self.end(program)
            self.assertIn("] home folder name too long: per-user folders not available\n",
                          program.log_text())
            self.assertIn("vokterra: the settings were not saved (no per-user folder: ", errors)
        self.each_library(check)

    # Pictures

    def test_fifo_as_the_font(self):
        def check(library, env):
            home, folder = self.home()
            settings = os.path.join(folder, "settings.cfg")
            old, _ = self.old_record(settings)
            work = os.path.join(self.tmp, "work%d" % self.runs)
            shutil.copytree(os.path.join(harness.SOURCE_DIR, "gfx"), os.path.join(work, "gfx"))
            font = os.path.join(work, "gfx", "font8x8.png")
            os.remove(font)
            os.mkfifo(font)
            program = self.program(library, home, env, source_dir=work)
            program.wait_for_window()
            program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
            program.screenshot("without_font")
            errors = self.end(program)
            log = program.log_text()
            self.assertIn("] image './gfx/font8x8.png' load failed\n", log)
            self.assertIn("] image './gfx/font8x8.png': not a regular file\n", log)
            self.assertIn("vokterra: no pictures in %s/gfx/" % os.path.realpath(work), errors)
            self.assertIn("] image './gfx/tillbrae.png' 240x64", log)
            self.assertTrue(stat.S_ISFIFO(os.lstat(font).st_mode))
            self.assert_saved(settings, old, [folder])
        self.each_library(check)


if __name__ == "__main__":
    unittest.main()
