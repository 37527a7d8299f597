"""The installed program: `cmake --install` into a temporary prefix, then the
launcher found on PATH and started from another working directory under
Xvfb, showing the title and the game screen with its grid."""

import os
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

import harness

ICON_SIZES = (16, 32, 48, 64, 128, 256)


class InstallTest(unittest.TestCase):
    def setUp(self):
        binary = os.environ.get("VOK_BINARY") or os.path.join(harness.SOURCE_DIR, "build",
                                                              "vokterra")
        self.build = os.path.dirname(os.path.abspath(binary))
        if not os.path.exists(os.path.join(self.build, "cmake_install.cmake")):
            self.skipTest("%s is not a build tree" % self.build)
        self.tmp = tempfile.mkdtemp(prefix="vok-e2e-install.")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.prefix = os.path.join(self.tmp, "prefix")
        result = subprocess.run(["cmake", "--install", self.build, "--prefix", self.prefix],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_installed_tree(self):
        launcher = self.installed("bin", "vokterra")
        self.assertTrue(os.access(launcher, os.X_OK), launcher)
        self.assertTrue(os.access(self.installed("libexec", "vokterra", "vokterra"), os.X_OK))
        gfx = self.installed("share", "vokterra", "gfx")
        self.assertEqual(sorted(os.listdir(gfx)), harness.PICTURES)
        for name in harness.PICTURES:
            with open(os.path.join(gfx, name), "rb") as a, \
                    open(os.path.join(harness.SOURCE_DIR, "gfx", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertTrue(os.path.isfile(self.installed("share", "doc", "vokterra", "README.md")))
        for n in ICON_SIZES:
            icon = self.installed("share", "icons", "hicolor", "%dx%d" % (n, n), "apps",
                                  "vokterra.png")
            with Image.open(icon) as image:
                self.assertEqual((image.format, image.size), ("PNG", (n, n)), icon)

        self.assertTrue(os.path.isfile(self.installed("share", "man", "man6", "vokterra.6")))
        metainfo = self.installed("share", "metainfo",
                                  "org.example.tillbrae.vokterra.metainfo.xml")
        if shutil.which("appstreamcli"):
            result = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net",
                                     metainfo], capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        desktop = self.installed("share", "applications", "vokterra.desktop")
        with open(desktop) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual((entry["Exec"], entry["Icon"], entry["Type"]),
                         ("vokterra", "vokterra", "Application"))
        if shutil.which("desktop-file-validate"):
            result = subprocess.run(["desktop-file-validate", desktop], capture_output=True,
                                    text=True, timeout=30)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_launcher_on_path_from_elsewhere(self):
        path = self.installed("bin") + os.pathsep + os.environ.get("PATH", "")
        title, game, log = harness.play_installed(
            self, "vokterra", self.installed("libexec", "vokterra", "vokterra"),
            self.installed("share", "vokterra"), env={"PATH": path})
        # The title screen laid itself out in its first tick and gave way to
        # the game screen 30 ticks later.
        self.assertEqual(int(game.group(1)) - int(title.group(1)), 29, log[-3000:])


if __name__ == "__main__":
    unittest.main()
