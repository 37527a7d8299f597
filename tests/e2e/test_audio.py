"""The program's own sound: the default state's two growls in the real stream.

The disk audio driver writes what the device plays, 16-bit stereo at 22050
frames per second, to a file in the artifact folder (kept there, and as
audio.wav for a person to listen to). The stream starts silent, the first
growl begins about 0.5 s after start-up and the second about 3 s, 2.5 s
after the first. The stream's clock runs a few per cent off the wall clock
(the driver sleeps between buffers, longer on a busy machine), so the test
measures how fast the stream grows and turns stream time into wall time.
"""

import math
import os
import struct
import time
import unittest
import wave

import harness

RATE = 22050
WINDOW = RATE // 20  # 50 ms


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def lowpass(samples, hz=200.0):
    """A one-pole lowpass: what is left is the growls' low-frequency energy."""
    a = 1 - math.exp(-2 * math.pi * hz / RATE)
    y = 0.0
    out = []
    for x in samples:
        y += a * (x - y)
        out.append(y)
    return out


class AudioStreamTest(unittest.TestCase):
    def record(self, seconds):
        """Runs the program until the device has written `seconds` of stream;
        the log, both channels, and stream seconds per wall second."""
        with harness.VokProgram(self) as program:
            program.wait_for_log(r"\] START audio STREAM$")
            path = os.path.join(program.artifacts, "audio.raw")
            wanted = int(seconds * RATE) * 4
            deadline = time.monotonic() + 3 * seconds + 10
            growth = []
            while time.monotonic() < deadline and program.running():
                size = os.path.getsize(path) if os.path.exists(path) else 0
                if size:
                    growth.append((time.monotonic(), size))
                if size >= wanted:
                    break
                time.sleep(0.05)
            status = program.stop()
            log = program.log_text()
            with open(path, "rb") as f:
                data = f.read()
            artifacts = program.artifacts
        self.assertEqual(status, 0, log[-2000:])
        self.assertGreaterEqual(len(data), wanted, "the device wrote too little")
        # The slope of the file's growth: stream seconds per wall second.
        mt = sum(t for t, _ in growth) / len(growth)
        ms = sum(s for _, s in growth) / len(growth)
        slope = sum((t - mt) * (s - ms) for t, s in growth) / \
            sum((t - mt) ** 2 for t, _ in growth)
        pace = slope / 4 / RATE
        self.assertAlmostEqual(pace, 1.0, delta=0.3, msg="the stream is far from real time")
        with wave.open(os.path.join(artifacts, "audio.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(data[:len(data) // 4 * 4])
        frames = len(data) // 4
        samples = struct.unpack("<%dh" % (2 * frames), data[:4 * frames])
        return log, samples[0::2], samples[1::2], pace

    def test_silence_then_two_growls(self):
        log, left, right, pace = self.record(4.5)
        self.assertIn("] stream setting 22050hz, 512 byte update\n", log)
        # The synthesizer is mono: both channels carry the same samples.
        self.assertEqual(left, right)

        first = next((i for i, s in enumerate(left) if s != 0), None)
        self.assertIsNotNone(first, "the stream is silent throughout")
        self.assertTrue(0.1 * RATE <= first <= 0.8 * RATE,
                        "first growl at %.3f s, not about 0.5 s" % (first / RATE))

        # The second growl starts over the fading first one: the first 50 ms
        # window whose level jumps well above the 200 ms before it.
        level = [rms(left[i:i + WINDOW]) for i in range(0, len(left) - WINDOW, WINDOW)]
        second = None
        for k in range(first // WINDOW + 20, len(level)):
            before = sum(level[k - 4:k]) / 4
            if level[k] > 1.45 * before:
                second = k * WINDOW
                break
        self.assertIsNotNone(second, "no second growl")
        self.assertTrue(2.2 * RATE <= second <= 3.3 * RATE,
                        "second growl at %.3f s, not about 3 s" % (second / RATE))
        self.assertAlmostEqual((second - first) / RATE / pace, 2.5, delta=0.25,
                               msg="stream runs at %.3f of real time" % pace)

        low = lowpass(left)
        quiet = rms(low[:first])
        for start in (first, second):
            loud = rms(low[start + WINDOW:start + 8 * WINDOW])
            self.assertGreater(loud, 1000, "growl at %.2f s" % (start / RATE))
            self.assertGreater(loud, 100 * (quiet + 1))


if __name__ == "__main__":
    unittest.main()
