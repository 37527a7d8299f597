"""A one-minute soak of the game screen (tools/soak.sh 60): RUN at speed 60,
Glow on, strokes now and then; no memory growth once settled, nothing
error-like in the log, logic ticks that keep pace with the clock."""

import os
import subprocess
import sys
import unittest

import harness


class SoakTest(unittest.TestCase):
    def test_one_minute(self):
        script = os.path.join(harness.SOURCE_DIR, "tools", "soak.sh")
        env = dict(os.environ)
        env.setdefault("VOK_BINARY", os.path.join(harness.SOURCE_DIR, "build", "vokterra"))
        if "VOK_ARTIFACTS" in env:
            env["VOK_ARTIFACTS"] = os.path.join(env["VOK_ARTIFACTS"], self.id())
        result = subprocess.run([script, "60"], env=env, capture_output=True, text=True,
                                timeout=240)
        sys.stdout.write(result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("soak: OK", result.stdout)


if __name__ == "__main__":
    unittest.main()
