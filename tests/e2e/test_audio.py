"""The program's own sound in the real stream.

The disk audio driver writes what the device plays, 16-bit stereo at 22050
frames per second (44100 on libsdl1.2-compat: harness.AUDIO_RATE), to
audio.raw in the artifact folder (kept there, and as audio.wav for a person
to listen to). The title screen plays its run of
pips in the first half second, the idle game screen is silent, and a press
on the grid is heard right after it. The driver's file lags the device by
its stdio buffer (at most 8 KiB, 2048 frames), so the stream position read
at the press is at most that far behind the true one.
"""

import math
import os
import struct
import time
import unittest
import wave

import harness

RATE = harness.AUDIO_RATE
FRAME_BYTES = 4


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


class AudioStreamTest(unittest.TestCase):
    def wait_frames(self, program, path, frames, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and program.running():
            if os.path.exists(path) and os.path.getsize(path) >= frames * FRAME_BYTES:
                return os.path.getsize(path) // FRAME_BYTES
            time.sleep(0.05)
        self.fail("the device wrote less than %d frames in %gs" % (frames, timeout))

    def test_title_pips_quiet_game_screen_and_a_press(self):
        with harness.VokProgram(self) as program:
            program.wait_for_log(r"\] START audio STREAM$")
            origin, size = program.wait_for_window()
            path = os.path.join(program.artifacts, "audio.raw")
            pressed = self.wait_frames(program, path, int(2.0 * RATE))
            program.click(size[0] // 2, size[1] // 2, hold=0.2)
            self.wait_frames(program, path, pressed + int(1.5 * RATE))
            status = program.stop()
            log = program.log_text()
            with open(path, "rb") as f:
                data = f.read()
            with wave.open(os.path.join(program.artifacts, "audio.wav"), "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(RATE)
                w.writeframes(data[:len(data) // FRAME_BYTES * FRAME_BYTES])
        self.assertEqual(status, 0, log[-2000:])
        self.assertIn("] stream setting 22050hz, 512 byte update\n", log)
        frames = len(data) // FRAME_BYTES
        samples = struct.unpack("<%dh" % (2 * frames), data[:FRAME_BYTES * frames])
        left, right = samples[0::2], samples[1::2]
        # The synthesizer is mono: both channels carry the same samples.
        self.assertEqual(left, right)

        sounding = [i for i in range(frames) if left[i]]
        self.assertTrue(sounding, "the stream is silent throughout")
        title = [i for i in sounding if i < pressed]
        self.assertTrue(title, "no title pips")
        self.assertLess(title[0], 0.5 * RATE, "the title pips start late")
        self.assertLess(title[-1], 1.2 * RATE, "the title pips go on too long")
        self.assertGreater(rms(left[title[0]:title[0] + RATE // 2]), 1000)
        # The game screen is silent until the press, for at least half a second.
        self.assertGreater(pressed - title[-1], 0.5 * RATE)

        press = [i for i in sounding if i >= pressed]
        self.assertTrue(press, "the press on the grid was not heard")
        self.assertLess(press[0] - pressed, 0.8 * RATE, "the press was heard late")
        self.assertGreater(max(abs(v) for v in left[press[0]:press[0] + RATE // 10]), 1000)


if __name__ == "__main__":
    unittest.main()
