"""The program in the plumbing of real sessions: standard output a pipe
nobody reads, closed, or one whose reader goes; a file-size limit; links in
the settings folder; a FIFO among the pictures. Each time, on both SDL
libraries, the program reaches the game screen (or runs without pictures),
ends on SIGTERM through its own shut-down (not the watchdog's, which would
end it 5 s later with status 1), and saves where the user expects it (a
link's target, made when it is not there yet), or, where no save can
happen, says so and leaves the old file whole. No file that is not the
program's own changes, also where its names look like temporary files, and
no temporary file is left."""

import fcntl
import os
import re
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
# In the name of the program's own temporary file beside what it saves.
TEMP_MARK = ".vokterra-save."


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

    def start(self, library, env, stdout_pipe=None, **options):
        """The program with a fresh HOME holding an old settings file and a
        file of the user's. stdout_pipe: standard output a pipe of that
        many bytes (0: the system's size), whose read end is returned.
        Returns the program, the settings folder, the old file's name, its
        bytes, its grid and the read end."""
        self.runs += 1
        home = options.pop("home", os.path.join(self.tmp, "home%d" % self.runs))
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(home, "notes.txt"), "wb") as f:
            f.write(USER_TEXT)
        settings = options.pop("settings", os.path.join(folder, "settings.cfg"))
        # A stopped grid, so that the screen shows it cell for cell, and a
        # mark outside the grid that only a save clears.
        cells = settings_file.random_cells(self.runs, 35)
        old = bytearray(settings_file.pack((3, 6), (2, 3), cells, running=0, show_steps=0,
                                           step_count=7))
        old[MARK] = 1
        if settings:
            with open(settings, "wb") as f:
                f.write(old)
        for link, to in options.pop("links", ()):
            os.symlink(to, os.path.join(folder, link))
        read_end = write_end = None
        if stdout_pipe is not None:
            read_end, write_end = os.pipe()
            if stdout_pipe:
                fcntl.fcntl(write_end, F_SETPIPE_SZ, stdout_pipe)
        program = harness.VokProgram("%s.%s.%d" % (self.id(), library, self.runs), home=home,
                                     env=env, stdout=write_end, **options)
        self.addCleanup(program.cleanup)
        if write_end is not None:
            os.close(write_end)
        return program, folder, settings, bytes(old), cells, read_end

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

    def assert_saved(self, record, old, *folders):
        with open(record, "rb") as f:
            saved = f.read()
        self.assertEqual(len(saved), settings_file.SIZE)
        self.assertEqual(saved[MARK], 0, "not saved")
        self.assertEqual(saved[:MARK] + saved[MARK + 1:], old[:MARK] + old[MARK + 1:])
        self.assert_no_temps(*folders)

    def assert_no_temps(self, *folders):
        for folder in folders:
            self.assertEqual([n for n in os.listdir(folder) if ".tmp" in n or TEMP_MARK in n], [],
                             folder)

    def each_library(self, check):
        for library, env in LIBRARIES:
            for run in range(2):
                with self.subTest(library=library, run=run):
                    check(library, dict(env))

    # Standard output

    def test_stdout_a_small_pipe_nobody_reads(self):
        def check(library, env):
            program, folder, settings, old, cells, pipe = self.start(library, env, 4096)
            self.game_screen(program, cells)
            self.end(program)
            self.assert_saved(settings, old, folder)
            # The pipe holds the first lines of the log, whole.
            os.set_blocking(pipe, False)
            head = os.read(pipe, 65536).decode()
            os.close(pipe)
            self.assertTrue(head.startswith("[vok 0.00s (0)] vok init\n"), head[:200])
            self.assertTrue(head.endswith("\n"), head[-200:])
        self.each_library(check)

    def test_stdout_a_pager_that_resumes(self):
        # Paused until the game screen, then read on: what the pipe could
        # not take waited for it, and nothing was lost.
        def check(library, env):
            program, folder, settings, old, cells, pipe = self.start(library, env, 8192)
            self.game_screen(program, cells)
            pump = Pump(pipe, program.log_path)
            pump.start()
            self.end(program)
            pump.join(30)
            log = program.log_text()
            self.assertRegex(log, r"^\[vok 0\.00s \(0\)\] vok init\n(.*\n)*.*\] BUTTON HEIGHT"
                                  r"(.*\n)*.*\] SIGTERM received: quitting\n")
            self.assertNotIn("dropped", log)
            self.assertIn("] wrote 4172 bytes\n", log)
            self.assert_saved(settings, old, folder)
        self.each_library(check)

    def test_stdout_closed(self):
        def check(library, env):
            program, folder, settings, old, cells, _ = self.start(library, env,
                                                                  preexec_fn=close_stdout)
            self.game_screen(program, cells)
            self.end(program)
            self.assert_saved(settings, old, folder)
        self.each_library(check)

    def test_stdout_reader_gone(self):
        def check(library, env):
            program, folder, settings, old, cells, pipe = self.start(library, env, 0)
            pump = Pump(pipe, program.log_path, keep=100)
            pump.start()
            self.game_screen(program, cells)
            pump.join(30)
            self.assertTrue(program.log_text().startswith("[vok 0.00s (0)] vok init\n"))
            self.end(program)
            self.assert_saved(settings, old, folder)
        self.each_library(check)

    # Files

    def test_file_size_limit(self):
        # No record fits: the save fails, says why, and leaves the old file.
        def check(library, env):
            env["SDL_DISKAUDIOFILE"] = os.devnull
            program, folder, settings, old, cells, pipe = self.start(
                library, env, 0, preexec_fn=limit_file_size)
            pump = Pump(pipe, program.log_path)
            pump.start()
            self.game_screen(program, cells)
            errors = self.end(program)
            pump.join(30)
            self.assertIn("] save_settings failed (2048 of 4172 bytes written): settings.cfg "
                          "left as it was\n", program.log_text())
            self.assertIn("vokterra: the settings were not saved (2048 of 4172 bytes written: "
                          "File too large): %s/settings.cfg left as it was\n" % folder, errors)
            with open(settings, "rb") as f:
                self.assertEqual(f.read(), old)
            self.assert_no_temps(folder)
        self.each_library(check)

    def test_temporary_name_a_link_to_a_users_file(self):
        # A link where older versions wrote their temporary file: neither
        # written through nor removed.
        def check(library, env):
            notes = os.path.join(self.tmp, "home%d" % (self.runs + 1), "notes.txt")
            program, folder, settings, old, cells, _ = self.start(
                library, env, links=[("settings.cfg.tmp", notes)])
            self.game_screen(program, cells)
            self.end(program)
            self.assertTrue(stat.S_ISREG(os.lstat(settings).st_mode))
            self.assertEqual(os.readlink(os.path.join(folder, "settings.cfg.tmp")), notes)
            os.remove(os.path.join(folder, "settings.cfg.tmp"))
            self.assert_saved(settings, old, folder)
            with open(notes, "rb") as f:
                self.assertEqual(f.read(), USER_TEXT)
        self.each_library(check)

    def dotfiles(self):
        """The next run's home and a dotfiles folder in it, and a link to its
        settings.cfg as GNU Stow makes them: relative."""
        home = os.path.join(self.tmp, "home%d" % (self.runs + 1))
        dotfiles = os.path.join(home, "dotfiles", "vokterra")
        os.makedirs(dotfiles)
        return home, dotfiles, "../../dotfiles/vokterra/settings.cfg"

    def test_settings_a_link_into_a_dotfiles_folder(self):
        def check(library, env):
            home, dotfiles, to = self.dotfiles()
            program, folder, target, old, cells, _ = self.start(
                library, env, home=home, settings=os.path.join(dotfiles, "settings.cfg"),
                links=[("settings.cfg", to)])
            self.game_screen(program, cells)
            self.end(program)
            self.assertEqual(os.readlink(os.path.join(folder, "settings.cfg")), to)
            self.assert_saved(target, old, folder, dotfiles)
            self.assertEqual(os.listdir(dotfiles), ["settings.cfg"])
        self.each_library(check)

    def test_settings_a_link_to_a_file_not_made_yet(self):
        # A dotfiles folder set up before the first start.
        def check(library, env):
            home, dotfiles, to = self.dotfiles()
            program, folder, _, _, _, _ = self.start(library, env, home=home, settings=None,
                                                     links=[("settings.cfg", to)])
            program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
            errors = self.end(program)
            log = program.log_text()
            self.assertTrue("] wrote 4172 bytes\n" in log, log[-1500:] + errors)
            self.assertEqual(os.readlink(os.path.join(folder, "settings.cfg")), to)
            target = os.path.join(dotfiles, "settings.cfg")
            self.assertTrue(stat.S_ISREG(os.lstat(target).st_mode))
            with open(target, "rb") as f:
                saved = settings_file.unpack(f.read())
            self.assertEqual((saved["birth"], saved["survive"]), ([3], [2, 3]))
            self.assertEqual(os.path.getsize(target), settings_file.SIZE)
            self.assertEqual(os.listdir(dotfiles), ["settings.cfg"])
            self.assert_no_temps(folder)
        self.each_library(check)

    def test_files_beside_a_link_target_that_are_not_the_programs(self):
        # Names like temporary files, the user's own; and one the program
        # left itself, in a save cut short, which goes.
        def check(library, env):
            home = os.path.join(self.tmp, "home%d" % (self.runs + 1))
            dotfiles = os.path.join(home, "dotfiles")
            os.makedirs(dotfiles)
            users = ["vok.cfg.tmp", "vok.cfg.tmp.abc123", "notes.tmp"]
            for name in users:
                with open(os.path.join(dotfiles, name), "wb") as f:
                    f.write(USER_TEXT)
            # Even a name the program makes is left alone there: the folder is
            # the user's.
            users.append("vok.cfg" + TEMP_MARK + "Ab12Cd")
            with open(os.path.join(dotfiles, users[-1]), "wb") as f:
                f.write(USER_TEXT)
            program, folder, target, old, cells, _ = self.start(
                library, env, home=home, settings=os.path.join(dotfiles, "vok.cfg"),
                links=[("settings.cfg", os.path.join(dotfiles, "vok.cfg"))])
            self.game_screen(program, cells)
            self.end(program)
            self.assertEqual(re.findall(r"\] delete '(.*)'$", program.log_text(), re.M), [])
            self.assertEqual(sorted(os.listdir(dotfiles)), sorted(users + ["vok.cfg"]))
            for name in users:
                with open(os.path.join(dotfiles, name), "rb") as f:
                    self.assertEqual(f.read(), USER_TEXT, name)
            self.assert_saved(target, old, folder)
        self.each_library(check)

    def test_save_that_cannot_happen_says_so(self):
        # A home folder whose name does not fit the storage paths.
        def check(library, env):
            home = os.path.join(self.tmp, *("h" * 200 for _ in range(3)))
            program, _, _, _, _, _ = self.start(library, env, home=home)
            program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
            errors = self.end(program)
            self.assertIn("] home folder name too long: per-user folders not available\n",
                          program.log_text())
            self.assertIn("vokterra: the settings were not saved (no per-user folder: ", errors)
        self.each_library(check)

    # Pictures

    def test_fifo_as_the_font(self):
        def check(library, env):
            work = os.path.join(self.tmp, "work%d" % (self.runs + 1))
            shutil.copytree(os.path.join(harness.SOURCE_DIR, "gfx"), os.path.join(work, "gfx"))
            font = os.path.join(work, "gfx", "font8x8.png")
            os.remove(font)
            os.mkfifo(font)
            program, folder, settings, old, _, _ = self.start(library, env, source_dir=work)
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
            self.assert_saved(settings, old, folder)
        self.each_library(check)


if __name__ == "__main__":
    unittest.main()
