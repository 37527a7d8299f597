"""Peers that stop without going away never stall the game: a terminal that
never reads the log or stops reading it, a small pipe read steadily, and a
private PulseAudio that hangs (SIGSTOP), stays away or starts after the
program. Each time the program acts on clicks (the cell drawn shows on the
screen), ends on Escape with its grid saved, and, where a server comes back
or late, plays its sound there again."""

import array
import fcntl
import os
import re
import select
import signal
import threading
import time
import unittest

import harness
import settings_file
import test_game  # the module, so that its tests are not collected here
import test_plumbing
import test_sound_servers
from test_game import LANDSCAPE, grid_of
import xvfb
from test_signals import MARK

RATE = test_game.RATE
F_SETPIPE_SZ = 1031
# How long the sound server stays away while the program is played.
AWAY_SECONDS = 10
LOST = r"\] sound lost \(.+\): trying to reopen it every 2 s$"


def heard(path):
    """Whether a recording holds a sound."""
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[:len(data) // 2 * 2])
    return bool(harness.find_sounds(samples))


def saved(settings):
    """Whether the program has written settings.cfg (its mark cleared)."""
    with open(settings, "rb") as f:
        return f.read()[MARK] == 0


class TerminalPump(threading.Thread):
    """Reads a pty's master into the program's log file until `stop` is
    set; from then on nobody reads the terminal."""

    def __init__(self, fd, path):
        super().__init__(daemon=True)
        self.fd, self.path = fd, path
        self.stop = threading.Event()

    def run(self):
        with open(self.path, "ab") as log:
            while not self.stop.is_set():
                ready, _, _ = select.select([self.fd], [], [], 0.05)
                if not ready:
                    continue
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    return
                log.write(chunk)
                log.flush()


class StalledPeersTest(unittest.TestCase):
    setUp = test_sound_servers.SoundServerTest.setUp
    need = test_sound_servers.SoundServerTest.need
    pactl = test_sound_servers.SoundServerTest.pactl
    wait_for_server = test_sound_servers.SoundServerTest.wait_for_server
    start_pulseaudio = test_sound_servers.SoundServerTest.start_pulseaudio
    press_pips = test_sound_servers.SoundServerTest.press_pips

    runs = 0

    def program(self, env=None, stdout=None, name=None):
        """The program (not started) with a fresh HOME holding a stopped grid
        and a mark outside it that only a save clears; the program, the
        settings file and the grid."""
        self.runs += 1
        home = os.path.join(self.tmp, "home%d" % self.runs)
        folder = os.path.join(home, ".tillbrae", "vokterra")
        os.makedirs(folder, exist_ok=True)
        cells = settings_file.random_cells(self.runs, 35)
        old = bytearray(settings_file.pack((3, 6), (2, 3), cells, running=0, show_steps=0,
                                           step_count=7))
        old[MARK] = 1
        settings = os.path.join(folder, "settings.cfg")
        with open(settings, "wb") as f:
            f.write(old)
        program = harness.VokProgram("%s.%s" % (self.id(), name or self.runs), home=home,
                                     env=env, stdout=stdout, start=False)
        self.addCleanup(program.cleanup)
        return program, settings, cells

    def shows(self, program, cells, name="game"):
        shot = program.screenshot_when(lambda s: grid_of(s, LANDSCAPE) == cells, name, timeout=30)
        self.assertEqual(grid_of(shot, LANDSCAPE), cells, "the grid is not as drawn: " + shot.png)

    def draw(self, program, cells, x):
        """Clicks cell (x, 1), which flips it, and waits for the screen to
        show it: the program has acted on the click."""
        program.click(*LANDSCAPE.cell_centre(x, 1))
        cells[x][1] = 1 - cells[x][1]
        self.shows(program, cells, "drawn")

    def escape(self, program):
        """Escape, held until the program has ended; its exit status."""
        program.xdotool("keydown", "Escape")
        try:
            return program.wait_exit(30)
        finally:
            program.xdotool("keyup", "Escape")

    def ends_saved(self, program, settings, cells, x):
        """A last cell drawn, then Escape: the program ends with it saved."""
        self.draw(program, cells, x)
        self.assertEqual(self.escape(program), 0, program.stderr_text())
        self.assert_saved(settings, cells)

    def assert_saved(self, settings, cells):
        with open(settings, "rb") as f:
            saved = f.read()
        self.assertEqual(saved[MARK], 0, "settings.cfg was not written")
        self.assertEqual(settings_file.unpack(saved)["cells"], cells)

    def lock_free(self, settings):
        """Whether another copy could take the settings folder now."""
        with open(settings + ".lock", "a") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(f, fcntl.LOCK_UN)
            return True

    def terminal(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        return master, slave

    # Standard output

    def test_a_terminal_that_never_reads(self):
        master, slave = self.terminal()
        program, settings, cells = self.program(stdout=slave)
        program.start()
        os.close(slave)
        self.shows(program, cells)
        for x in (10, 11, 12):
            self.draw(program, cells, x)
        self.assertEqual(self.escape(program), 0, program.stderr_text())
        self.assert_saved(settings, cells)

    def test_a_terminal_that_stops_reading(self):
        master, slave = self.terminal()
        program, settings, cells = self.program(stdout=slave)
        pump = TerminalPump(master, program.log_path)
        pump.start()
        program.start()
        os.close(slave)
        program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
        self.shows(program, cells)
        pump.stop.set()
        pump.join()
        for x in (20, 21, 22):
            self.draw(program, cells, x)
        # Escape: the program saves and lets the settings go while what it
        # logs has nowhere to go, and then ends.
        program.xdotool("keydown", "Escape")
        try:
            test_sound_servers.wait_until(self, lambda: saved(settings), "save", timeout=30)
            test_sound_servers.wait_until(self, lambda: self.lock_free(settings),
                                          "settings folder let go", timeout=30)
        finally:
            program.xdotool("keyup", "Escape")
        self.assert_saved(settings, cells)
        # A second copy started now owns the folder, and shows the grid saved.
        second = harness.VokProgram(self.id() + ".second", home=program.home)
        self.addCleanup(second.cleanup)
        second.wait_for_log(r"\] file_lock_save '.*settings\.cfg\.lock': OK$", timeout=30)
        self.shows(second, cells, "second")
        self.assertEqual(program.wait_exit(30), 0, program.stderr_text())
        self.assertEqual(second.stop(), 0)
        self.assertNotIn("another copy", second.stderr_text())

    def test_a_small_pipe_read_steadily_loses_no_line(self):
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
        program, settings, cells = self.program(stdout=write_end)
        test_plumbing.Pump(read_end, program.log_path).start()
        program.start()
        os.close(write_end)
        program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
        self.shows(program, cells)
        for x in (30, 31):
            self.draw(program, cells, x)
        self.assertEqual(program.stop(), 0)
        self.assert_saved(settings, cells)
        # The pump reads to the end: the log is whole once it has.
        test_sound_servers.wait_until(self, lambda: "] Bye! :)\n" in program.log_text(), "end")
        log = program.log_text()
        self.assertNotIn("dropped", log)
        test_sound_servers.wait_until(
            self, lambda: len(re.findall(r"(?m)^  [0-9a-f]{4} ", program.log_text())) >= 2 * 261,
            "both hex dumps whole")
        self.assertIn("] wrote 4172 bytes\n", program.log_text())

    # Sound servers

    def pulse_program(self, name, socket=None):
        program, settings, cells = self.program(name=name, env={
            "SDL_AUDIODRIVER": "pulse", "XDG_RUNTIME_DIR": self.run_dir,
            "PULSE_RUNTIME_PATH": self.server_env["PULSE_RUNTIME_PATH"],
            "PULSE_SERVER": "unix:" + (socket or os.path.join(self.run_dir, "native"))})
        return program, settings, cells

    def pip_recorded(self, program, recording):
        """A click on a rule digit is heard in the server's recording."""
        clicked = recording.wait(recording.frames() + RATE // 2)
        program.click(*LANDSCAPE.digit(0, 6), hold=0.2)
        recording.wait(clicked + RATE)
        samples = recording.samples(os.path.join(program.artifacts, "pulse.wav"))
        sounds = self.press_pips(samples, clicked)
        self.assertTrue(sounds and test_game.near(sounds[0], test_game.PRESS_HZ), sounds)

    def playing(self, program, cells):
        """Starts the program and waits for the game screen, with sound."""
        program.start()
        program.wait_for_log(r"\] START audio STREAM$")
        program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
        self.shows(program, cells)

    def server_comes(self, program, log):
        """A server starts: the program plays into it."""
        mark = program.mark()
        self.start_pulseaudio(log)
        recording = test_sound_servers.Recording(self, self.server_env,
                                                 os.path.join(program.artifacts, "pulse.raw"))
        program.wait_for_log(r"\] sound back$", timeout=30, after=mark)
        self.pip_recorded(program, recording)

    def test_a_sound_server_that_hangs(self):
        self.need("pulseaudio", "parec", "pactl")
        for resume in (False, True):
            with self.subTest(resume=resume):
                program, settings, cells = self.pulse_program("resume" if resume else "hung")
                log = os.path.join(program.artifacts, "pulseaudio.log")
                server = self.start_pulseaudio(log)
                try:
                    self.hang(program, settings, cells, server, resume)
                finally:
                    server.send_signal(signal.SIGCONT)
                    xvfb.end(server)

    def hang(self, program, settings, cells, server, resume):
        recording = test_sound_servers.Recording(self, self.server_env,
                                                 os.path.join(program.artifacts, "pulse.raw"))
        self.playing(program, cells)
        # The stream plays (a stream still starting may wait for its server).
        test_sound_servers.wait_until(self, lambda: heard(recording.path), "the title's pips")
        server.send_signal(signal.SIGSTOP)
        program.wait_for_log(LOST, timeout=30)
        for x in (5, 6, 7):
            self.draw(program, cells, x)
        if resume:
            mark = program.mark()
            server.send_signal(signal.SIGCONT)
            program.wait_for_log(r"\] sound back$", timeout=30, after=mark)
            self.pip_recorded(program, recording)
        self.ends_saved(program, settings, cells, 8)

    def test_a_sound_server_away_for_a_while(self):
        # Under SDL 2 each failed reopen once lowered the event system's
        # count, until input stopped for good.
        self.need("pulseaudio", "parec", "pactl")
        program, settings, cells = self.pulse_program("away")
        log = os.path.join(program.artifacts, "pulseaudio.log")
        server = self.start_pulseaudio(log)
        self.playing(program, cells)
        server.kill()
        server.wait()
        program.wait_for_log(LOST, timeout=30)
        # Clicks all the while the server is away, each one acted on.
        away = time.monotonic() + AWAY_SECONDS
        x = 0
        while time.monotonic() < away:
            self.draw(program, cells, x % 48)
            x += 1
        self.server_comes(program, log)
        self.ends_saved(program, settings, cells, 40)

    def test_a_sound_server_that_starts_after_the_program(self):
        self.need("pulseaudio", "parec", "pactl")
        program, settings, cells = self.pulse_program("late")
        program.start()
        program.wait_for_log(r"\] Mix_OpenAudio: .+$")
        program.wait_for_log(r"BUTTON HEIGHT", timeout=30)
        self.shows(program, cells)
        self.assertRegex(program.stderr_text(), r"(?m)^vokterra: no sound: .+; running silent$")
        self.server_comes(program, os.path.join(program.artifacts, "pulseaudio.log"))
        self.assertEqual(program.stop(), 0)
        self.assert_saved(settings, cells)


if __name__ == "__main__":
    unittest.main()
