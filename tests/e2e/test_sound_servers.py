"""The program among the sound servers of today's desktops.

A sound server named in SDL_AUDIODRIVER that is not running must not stop
the program: it says so on standard error and runs silent. A private
PulseAudio (a null sink, a socket of its own) killed and started again
under the running program gets the program's sound back. A private PipeWire
session (pipewire, wireplumber and pipewire-pulse under dbus-run-session,
with a runtime folder of its own) plays the title and a click, and lists
the stream under the program's name and icon. The servers' recordings of their
null sink's monitor are kept as WAV files beside the logs.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import wave
from array import array

import harness
import test_game  # the module, so that its tests are not collected here
import xvfb

RATE = test_game.RATE
COMPAT = RATE != 22050
# The classic SDL 1.2 knows PulseAudio as "pulse"; SDL 2 under
# libsdl1.2-compat takes that name too and has a PipeWire driver of its own.
PIPEWIRE_DRIVER = "pipewire" if COMPAT else "pulse"


def wait_until(test, check, what, timeout=20, alive=()):
    """Polls check() until it is true; fails when a process in `alive` ends
    or the time is up."""
    deadline = time.monotonic() + timeout
    while not check():
        for process in alive:
            test.assertIsNone(process.poll(), "ended while waiting for " + what)
        test.assertLess(time.monotonic(), deadline, "no " + what + " after %gs" % timeout)
        time.sleep(0.05)


class Recording:
    """parec on a sink's monitor into a raw file, mono at RATE."""

    def __init__(self, test, server_env, path, monitor="vok.monitor"):
        self.test, self.path = test, path
        self.file = open(path, "wb")
        test.addCleanup(self.file.close)
        self.process = subprocess.Popen(
            ["parec", "-d", monitor, "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=1", "--latency-msec=20"],
            env=server_env, stdout=self.file, stderr=subprocess.DEVNULL)
        test.addCleanup(xvfb.end, self.process)
        # It runs once its first frames are on disk.
        self.wait(RATE // 10)

    def frames(self):
        return os.path.getsize(self.path) // 2

    def wait(self, frames):
        """Waits until that many frames are recorded; how many there are."""
        wait_until(self.test, lambda: self.frames() >= frames, "recorded sound",
                   alive=(self.process,))
        return self.frames()

    def samples(self, wav):
        xvfb.end(self.process)
        with open(self.path, "rb") as f:
            data = f.read()
        data = data[:len(data) // 2 * 2]
        with wave.open(wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(data)
        samples = array("h")
        samples.frombytes(data)
        return samples


class SoundServerTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-sound.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.run_dir = os.path.join(self.tmp, "run")
        os.mkdir(self.run_dir, 0o700)
        os.mkdir(os.path.join(self.tmp, "home"))
        # What every client of the private servers is given: their runtime
        # folder, and never a server of the machine's.
        self.server_env = dict(os.environ, XDG_RUNTIME_DIR=self.run_dir,
                               PULSE_RUNTIME_PATH=os.path.join(self.run_dir, "pulse"),
                               HOME=os.path.join(self.tmp, "home"))
        for name in ("PULSE_SERVER", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS"):
            self.server_env.pop(name, None)

    def need(self, *tools):
        for tool in tools:
            if not shutil.which(tool):
                self.skipTest("%s is not installed (tools/deps.sh installs it)" % tool)

    def program(self, driver, name=None, **env):
        env.update(SDL_AUDIODRIVER=driver, XDG_RUNTIME_DIR=self.run_dir,
                   PULSE_RUNTIME_PATH=self.server_env["PULSE_RUNTIME_PATH"])
        program = harness.VokProgram(name or self, start=False, env=env)
        self.addCleanup(program.cleanup)
        return program

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.server_env, capture_output=True,
                              text=True, timeout=20)

    def wait_for_server(self, server, log):
        def answers():
            if server.poll() is not None:
                with open(log, errors="replace") as f:
                    self.fail("the sound server ended:\n" + f.read()[-2000:])
            return self.pactl("info").returncode == 0
        wait_until(self, answers, "answer from the sound server")

    def start_pulseaudio(self, log):
        socket = os.path.join(self.run_dir, "native")
        self.server_env["PULSE_SERVER"] = "unix:" + socket
        errors = open(log, "ab")
        self.addCleanup(errors.close)
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "-L", "module-null-sink sink_name=vok",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket],
            env=self.server_env, stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        self.addCleanup(xvfb.end, server)
        self.wait_for_server(server, log)
        return server

    def press_pips(self, samples, after):
        """The pitches of the sounds recorded after a frame."""
        return [test_game.pitch(samples, s, n)
                for s, n in harness.find_sounds(samples[after:], after)]

    def test_a_sound_server_that_is_not_running(self):
        # Nothing listens in the private runtime folder, and the named
        # server is a socket that is not there.
        for driver in ("pulse", "pulseaudio", "pipewire"):
            with self.subTest(driver=driver):
                program = self.program(driver, "%s_%s" % (self.id(), driver),
                                       PULSE_SERVER="unix:" + os.path.join(self.tmp, "nobody"))
                program.start()
                program.wait_for_log(r"BUTTON HEIGHT")
                program.wait_for_window()
                status = program.stop()
                log, errors = program.log_text(), program.stderr_text()
                self.assertEqual(status, 0, log[-2000:])
                self.assertIn("save_settings", log)
                self.assertRegex(errors, r"(?m)^vokterra: no sound: .+; running silent$")
                self.assertNotIn("cannot open the window", errors)
                # The log tells the audio's own reason, as the standard
                # error does.
                reason = re.search(r"no sound: (.+); running silent", errors).group(1)
                self.assertIn("] Mix_OpenAudio: %s\n" % reason, log)
                self.assertNotIn("sound lost", log)

    def test_pulseaudio_restarted_under_the_program(self):
        self.need("pulseaudio", "parec", "pactl")
        program = self.program("pulse")
        log = os.path.join(program.artifacts, "pulseaudio.log")
        server = self.start_pulseaudio(log)
        program.env["PULSE_SERVER"] = self.server_env["PULSE_SERVER"]
        program.start()
        program.wait_for_log(r"\] START audio STREAM$")
        program.wait_for_log(r"BUTTON HEIGHT")
        server.kill()
        server.wait()
        program.wait_for_log(r"\] sound lost \(.+\): trying to reopen it every 2 s$")
        self.start_pulseaudio(log)
        recording = Recording(self, self.server_env,
                              os.path.join(program.artifacts, "pulse.raw"))
        program.wait_for_log(r"\] sound back$", timeout=20)
        # The click once the stream plays into the new server again.
        clicked = recording.wait(recording.frames() + RATE // 2)
        program.click(*test_game.LANDSCAPE.digit(0, 6), hold=0.2)
        recording.wait(clicked + RATE)
        status = program.stop()
        self.assertEqual(status, 0, program.log_text()[-2000:])
        self.assertEqual(len(re.findall(r"sound (lost|back)", program.log_text())), 2)
        samples = recording.samples(os.path.join(program.artifacts, "pulse.wav"))
        sounds = self.press_pips(samples, clicked)
        self.assertTrue(sounds and test_game.near(sounds[0], test_game.PRESS_HZ), sounds)

    def test_pipewire_session(self):
        self.need("dbus-run-session", "pipewire", "wireplumber", "pipewire-pulse", "parec",
                  "pactl")
        program = self.program(PIPEWIRE_DRIVER)
        log = open(os.path.join(program.artifacts, "pipewire.log"), "wb")
        self.addCleanup(log.close)
        # Its own process group, so that the session's servers end with it.
        session = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             "pipewire & pipewire-pulse & wireplumber & wait"],
            env=self.server_env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)

        def end_session():
            if session.poll() is None:
                os.killpg(session.pid, signal.SIGTERM)
                try:
                    session.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(session.pid, signal.SIGKILL)
                    session.wait()
        self.addCleanup(end_session)
        self.wait_for_server(session, log.name)
        # No sound card: a null sink of the session's own, where the
        # program plays by default.
        loaded = self.pactl("load-module", "module-null-sink", "sink_name=vok")
        self.assertEqual(loaded.returncode, 0, loaded.stderr)
        wait_until(self, lambda: "vok" in self.pactl("list", "short", "sinks").stdout,
                   "null sink", alive=(session,))
        self.assertEqual(self.pactl("set-default-sink", "vok").returncode, 0)
        recording = Recording(self, self.server_env,
                              os.path.join(program.artifacts, "pipewire.raw"))
        program.start()
        program.wait_for_log(r"\] START audio STREAM$")
        program.wait_for_log(r"BUTTON HEIGHT")
        inputs = self.pactl("list", "sink-inputs").stdout
        self.assertRegex(inputs, r'application\.name = "vokterra"', inputs)
        self.assertRegex(inputs, r'application\.icon_name = "vokterra"', inputs)
        # The title's pips are over 1.2 s later; the click comes after them.
        clicked = recording.wait(recording.frames() + int(1.2 * RATE))
        program.click(*test_game.LANDSCAPE.digit(0, 6), hold=0.2)
        recording.wait(clicked + RATE)
        status = program.stop()
        self.assertEqual(status, 0, program.log_text()[-2000:])
        self.assertNotIn("Mix_OpenAudio", program.log_text())
        samples = recording.samples(os.path.join(program.artifacts, "pipewire.wav"))
        # The title's run of pips lasts about half a second.
        title = [s for s in harness.find_sounds(samples) if s[0] < clicked]
        self.assertTrue(title and 0.3 * RATE < title[-1][0] + title[-1][1] - title[0][0],
                        title)
        sounds = self.press_pips(samples, clicked)
        self.assertTrue(sounds and test_game.near(sounds[0], test_game.PRESS_HZ), sounds)


if __name__ == "__main__":
    unittest.main()
