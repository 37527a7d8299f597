"""The program's own sound in the real stream.

The disk audio driver writes what the device plays, 16-bit stereo at 22050
frames per second (44100 on libsdl1.2-compat: harness.AUDIO_RATE), to
audio.raw in the artifact folder (kept there, and as audio.wav for a person
to listen to). The title screen plays its run of pips, the idle game screen
is silent, and a press on the grid is heard. The driver's file lags the
device by its stdio buffer (harness.STREAM_LAG frames), so a sound made now
is written after the file's current end, and a sound made before the file
held N frames is within N + STREAM_LAG.
"""

import math
import os
import unittest

import harness

RATE = harness.AUDIO_RATE
# The title's last pip, started before the game screen, rings on for its
# envelope (2 + 25 + 125 ms) at most.
TITLE_TAIL = RATE // 4


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


class AudioStreamTest(unittest.TestCase):
    def test_title_pips_quiet_game_screen_and_a_press(self):
        with harness.VokProgram(self) as program:
            program.wait_for_log(r"\] START audio STREAM$")
            origin, size = program.wait_for_window()
            program.wait_for_log(r"\] BUTTON HEIGHT ")
            # Everything the title started is in the file by then.
            game = program.stream.frames() + harness.STREAM_LAG
            quiet = game + TITLE_TAIL
            # Half a second of the idle game screen, then a press on the grid
            # (a cell drawn), held until it is heard.
            pressed = program.wait_for_frames(quiet + RATE // 2)
            press = program.press(size[0] // 2, size[1] // 2, listen=True)
            program.release(hold=0.2)
            status = program.stop()
            log = program.log_text()
            with open(program.stream.path, "rb") as f:
                samples = harness.keep_as_wav(f.read(), os.path.join(program.artifacts,
                                                                     "audio.wav"), 2)
        self.assertEqual(status, 0, log[-2000:])
        self.assertIn("] stream setting 22050hz, 512 byte update\n", log)
        frames = len(samples) // 2
        left, right = samples[0::2], samples[1::2]
        # The synthesizer is mono: both channels carry the same samples.
        self.assertEqual(left, right)

        sounding = [i for i in range(frames) if left[i]]
        self.assertTrue(sounding, "the stream is silent throughout")
        title = [i for i in sounding if i < pressed]
        self.assertTrue(title, "no title pips")
        self.assertLess(title[-1], quiet, "the title pips go on into the game screen")
        self.assertGreater(rms(left[title[0]:title[0] + RATE // 2]), 1000)
        # The game screen is silent until the press.
        self.assertEqual([i for i in sounding if quiet <= i < pressed], [])

        self.assertGreaterEqual(press[0], pressed)
        # Nothing sounds between the press and its own sound (whose first
        # block may start within its 2 ms attack).
        self.assertEqual([i for i in sounding if pressed <= i < press[0] - harness.BLOCK], [])
        self.assertGreater(max(abs(v) for v in left[press[0]:press[0] + RATE // 10]), 1000)


if __name__ == "__main__":
    unittest.main()
