"""The installed program: `cmake --install` into a temporary prefix, then the
launcher found on PATH and started from another working directory under
Xvfb, showing the title and the game screen with its grid."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness

PICTURES = sorted(name for name in os.listdir(os.path.join(harness.SOURCE_DIR, "gfx"))
                  if name.endswith(".png"))
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# The grid at 960 by 640: 48 by 30 cells of 16 pixels, centred, 8 pixels down.
CELL_PX, GRID_LEFT, GRID_TOP = 16, 96, 8


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def lit_cells(shot):
    """How many cells of the grid at 960 by 640 are lit red."""
    lit = 0
    for y in range(30):
        for x in range(48):
            r, g, b = shot.mean(GRID_LEFT + x * CELL_PX + 4, GRID_TOP + y * CELL_PX + 4, 8, 8)
            if r > 150 and r > 2 * g:
                lit += 1
    return lit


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
        self.assertEqual(sorted(os.listdir(gfx)), PICTURES)
        for name in PICTURES:
            with open(os.path.join(gfx, name), "rb") as a, \
                    open(os.path.join(harness.SOURCE_DIR, "gfx", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertTrue(os.path.isfile(self.installed("share", "doc", "vokterra", "README.md")))
        for n in ICON_SIZES:
            icon = self.installed("share", "icons", "hicolor", "%dx%d" % (n, n), "apps",
                                  "vokterra.png")
            self.assertEqual(png_size(icon), (n, n), icon)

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
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere)
        path = self.installed("bin") + os.pathsep + os.environ.get("PATH", "")
        with harness.VokProgram(self, binary="vokterra", source_dir=elsewhere,
                                env={"PATH": path}) as program:
            program.wait_for_log(r"\] image './gfx/font8x8\.png' 145x91")
            title = program.wait_for_log(r"^\[vok [0-9.]+s \((\d+)\)\] NEW LAYOUT 960x640 ")
            # The launcher has become the program, running in the pictures' folder.
            pid = program.process.pid
            self.assertEqual(os.readlink("/proc/%d/exe" % pid),
                             os.path.realpath(self.installed("libexec", "vokterra", "vokterra")))
            self.assertEqual(os.readlink("/proc/%d/cwd" % pid),
                             os.path.realpath(self.installed("share", "vokterra")))
            game = program.wait_for_log(r"^\[vok [0-9.]+s \((\d+)\)\] BUTTON HEIGHT")
            shot = program.screenshot("game")
            status = program.stop()
            log = program.log_text()
        self.assertEqual(status, 0, log[-3000:])
        self.assertNotIn("load failed", log)
        self.assertEqual(os.listdir(elsewhere), [])
        # The title screen laid itself out in its first tick and gave way to
        # the game screen 30 ticks later; the game screen shows the first
        # start's random grid, about half of its cells lit red.
        self.assertEqual(int(game.group(1)) - int(title.group(1)), 29, log[-3000:])
        lit = lit_cells(shot)
        self.assertTrue(0.3 * 1440 < lit < 0.7 * 1440, "%d of 1440 cells lit (%s)" %
                        (lit, shot.png))


if __name__ == "__main__":
    unittest.main()
