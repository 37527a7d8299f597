"""The program's sound through a real PulseAudio server.

The test starts a private server (its own runtime and home folders, a null
sink, a socket only this test uses, anonymous clients), records the sink's
monitor with parec from before the program starts, plays the title and one
click on a rule digit through SDL's PulseAudio driver (SDL 1.2's name for
it, which libsdl1.2-compat hands on to SDL 2's), and stops everything
again. In the recording (kept as pulse.wav) the title's run of pips
rises, and the click sounds its press pip and then its release pip at
their pitches. The stream is listed under the program's name and icon,
or the ones the user sets where the manual page says.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import test_game  # the module, so that its tests are not collected here
import xvfb

RATE = test_game.RATE


def crossing_hz(samples, first, end):
    """Half the zero crossings per second of a stretch (with a little
    hysteresis): the pitch of its loudest voice, roughly."""
    crossings, sign = 0, 0
    for v in samples[first:end]:
        if v > 300 and sign <= 0:
            crossings += sign < 0
            sign = 1
        elif v < -300 and sign >= 0:
            crossings += sign > 0
            sign = -1
    return crossings / 2 / ((end - first) / RATE)


class PulseTest(unittest.TestCase):
    def setUp(self):
        for tool in ("pulseaudio", "parec", "pactl"):
            if not shutil.which(tool):
                self.skipTest("%s is not installed (tools/deps.sh installs it)" % tool)
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-pulse.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.socket = os.path.join(self.tmp, "native")
        self.server = "unix:" + self.socket

    def start_server(self, log):
        env = dict(os.environ)
        for name in ("run", "home"):
            os.mkdir(os.path.join(self.tmp, name))
        env.update(XDG_RUNTIME_DIR=os.path.join(self.tmp, "run"),
                   PULSE_RUNTIME_PATH=os.path.join(self.tmp, "run", "pulse"),
                   PULSE_STATE_PATH=os.path.join(self.tmp, "run", "state"),
                   HOME=os.path.join(self.tmp, "home"))
        env.pop("PULSE_SERVER", None)
        errors = open(log, "wb")
        self.addCleanup(errors.close)
        server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "-L", "module-null-sink sink_name=vok",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=env, stdin=subprocess.DEVNULL, stdout=errors, stderr=errors)
        self.addCleanup(xvfb.end, server)
        deadline = time.monotonic() + 20
        while True:
            probe = subprocess.run(["pactl", "-s", self.server, "info"], capture_output=True,
                                   timeout=10)
            if probe.returncode == 0:
                return
            if server.poll() is not None or time.monotonic() > deadline:
                with open(log, errors="replace") as f:
                    self.fail("the PulseAudio server did not come up:\n" + f.read()[-2000:])
            time.sleep(0.05)

    def test_title_and_a_click_through_the_sound_server(self):
        program = harness.VokProgram(self, start=False, env={
            "SDL_AUDIODRIVER": "pulse", "PULSE_SERVER": self.server})
        self.addCleanup(program.cleanup)
        self.start_server(os.path.join(program.artifacts, "pulseaudio.log"))
        raw = os.path.join(program.artifacts, "pulse.raw")
        with open(raw, "wb") as out:
            parec = subprocess.Popen(
                ["parec", "-s", self.server, "-d", "vok.monitor", "--raw", "--format=s16le",
                 "--rate=%d" % RATE, "--channels=1", "--latency-msec=20"],
                stdout=out, stderr=subprocess.DEVNULL)
        self.addCleanup(xvfb.end, parec)

        def recorded(frames):
            """Waits for that many frames in the recording; how many there are."""
            deadline = time.monotonic() + 20
            while os.path.getsize(raw) < 2 * frames:
                self.assertIsNone(parec.poll(), "parec ended")
                self.assertLess(time.monotonic(), deadline, "parec records no more")
                time.sleep(0.02)
            return os.path.getsize(raw) // 2

        # The recording is running once its first frames are on disk.
        recorded(RATE // 10)
        program.start()
        program.wait_for_log(r"\] START audio STREAM$")
        program.wait_for_log(r"BUTTON HEIGHT")
        # The title's pips are over 1.2 s later; the click comes after them.
        clicked = recorded(os.path.getsize(raw) // 2 + int(1.2 * RATE))
        program.click(*test_game.LANDSCAPE.digit(0, 6), hold=0.2)
        recorded(clicked + RATE)
        status = program.stop()
        xvfb.end(parec)
        log = program.log_text()
        self.assertEqual(status, 0, log[-2000:])
        self.assertNotIn("Mix_OpenAudio", log)

        with open(raw, "rb") as f:
            samples = harness.keep_as_wav(f.read(), os.path.join(program.artifacts, "pulse.wav"), 1)

        # The title: a run of 15 pips over half a second, each pitched at
        # random within an octave that rises from 65-131 Hz to 190-380 Hz.
        # Its first quarter sounds well below its last (before the last
        # pip's release): about half as high on average, and at least 1.25
        # times unless both quarters' random pitches fall three standard
        # deviations the wrong way.
        title = [(at, n) for at, n in harness.find_sounds(samples) if at < clicked]
        self.assertTrue(title, "no title pips")
        first, end = title[0][0], title[-1][0] + title[-1][1] - int(0.15 * RATE)
        self.assertTrue(0.3 * RATE < end - first < 1.2 * RATE, title)
        quarter = (end - first) // 4
        early = crossing_hz(samples, first, first + quarter)
        late = crossing_hz(samples, end - quarter, end)
        self.assertTrue(50 < early and late < 500 and late > 1.25 * early, (early, late))

        # The click: the press pip, then the release pip, 0.2 s apart. A
        # server on a loaded machine may let a buffer or two of a pip go
        # missing, so silences shorter than 50 ms join.
        sounds = [test_game.pitch(samples, s, n) for s, n in
                  harness.find_sounds(samples[clicked:], clicked, quiet=25)]
        self.assertEqual(len(sounds), 2, sounds)
        self.assertTrue(test_game.near(sounds[0], test_game.PRESS_HZ), sounds)
        self.assertTrue(any(test_game.near(sounds[1], hz) for hz in test_game.RELEASE_HZ),
                        sounds)

    def test_the_streams_name_and_icon(self):
        # What the server lists the stream as, and which of the user's
        # settings change it (as the manual page says).
        self.start_server(os.path.join(self.tmp, "pulseaudio.log"))
        compat = RATE != 22050
        cases = [
            ({}, "vokterra", "vokterra"),
            ({"PULSE_PROP": "application.icon_name=ice application.name=Baz"}, "vokterra",
             "ice"),
            ({"PULSE_PROP_application.icon_name": "ice", "PULSE_PROP_application.name": "Foo"},
             "vokterra", "ice"),
            ({"PULSE_PROP_OVERRIDE_application.name": "Foo"}, "Foo", "vokterra"),
            ({"SDL_AUDIO_DEVICE_APP_NAME": "Foo"}, "Foo" if compat else "vokterra", "vokterra"),
        ]
        for n, (env, name, icon) in enumerate(cases):
            with self.subTest(env=env):
                program = harness.VokProgram("%s.%d" % (self.id(), n), env=dict(
                    env, SDL_AUDIODRIVER="pulse", PULSE_SERVER=self.server))
                self.addCleanup(program.cleanup)
                program.wait_for_log(r"\] START audio STREAM$")
                deadline = time.monotonic() + 20
                while True:
                    inputs = subprocess.run(["pactl", "-s", self.server, "list", "sink-inputs"],
                                            capture_output=True, text=True, timeout=10).stdout
                    if "application.name" in inputs:
                        break
                    self.assertTrue(program.running(), program.log_text()[-2000:])
                    self.assertLess(time.monotonic(), deadline, "no stream on the server")
                    time.sleep(0.05)
                self.assertEqual(program.stop(), 0, program.log_text()[-2000:])
                self.assertIn('application.name = "%s"\n' % name, inputs)
                self.assertIn('application.icon_name = "%s"\n' % icon, inputs)


if __name__ == "__main__":
    unittest.main()
