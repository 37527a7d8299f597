"""Frames drawn again only where they differ give the very picture that
drawing them whole gives, on the window itself. The real program checks
itself with VOK_DRAW_CHECK set: after each frame drawn in areas has been
shown, it reads back what reached the window (the window's own pixels, from
the X server) and draws the frame whole as well, compares the two pixel for
pixel, and logs "draw: check: N frames drawn in areas, D not as drawn whole,
R read from the window" every 60 frames; and screenshots of the program
against the same program with VOK_DRAW_FULL set (every frame drawn whole,
straight into the window) agree bit for bit. A frame that reached the window
only in some of its changed areas fails them. Run on the classic SDL 1.2,
where the window's own back buffer keeps the picture and is copied to the
window only where it changed, and on libsdl1.2-compat, where a framebuffer
of the program's keeps it; and, with VOK_DRAW_SWAP set (no part of the
window shown alone, as where GLX_MESA_copy_sub_buffer is missing), through
the kept framebuffer copied whole and swapped in, upside down on the
classic SDL 1.2.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import test_game
from test_game import LANDSCAPE

COMPAT_DIR = "/usr/lib/x86_64-linux-gnu/sdl12-compat"
STILL = r"draw: still for 120 frames"
CHECKED = (r"draw: check: (\d+) frames drawn in areas, (\d+) not as drawn whole, "
           r"(\d+) read from the window$")
# "?" in the game screen's top-left tile at 960 by 640.
ABOUT = (48, 8 + (496 - 8) / 10)
RAND = LANDSCAPE.side(True, 2.5)


class FramesInAreasTest(unittest.TestCase):
    ENV = {}
    # How frames drawn in areas reach the window (VOK_DRAW_LOG): on the
    # classic SDL 1.2, and under libsdl1.2-compat, whose window's picture is
    # itself a framebuffer; with VOK_DRAW_SWAP set, on either.
    ROUTE = "drawn in areas in the window's back buffer and shown there"
    COMPAT_ROUTE = "drawn in areas in a framebuffer and shown there"
    SWAPPED = "drawn in areas in a framebuffer and swapped in whole"

    def route(self):
        library = self.ENV.get("LD_LIBRARY_PATH") or os.environ.get("LD_LIBRARY_PATH", "")
        return self.COMPAT_ROUTE if COMPAT_DIR in library else self.ROUTE

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vok-e2e-frames.")
        self.folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(self.folder)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def write_record(self, **fields):
        with open(os.path.join(self.folder, "settings.cfg"), "wb") as f:
            f.write(test_game.record([3], [2, 3], test_game.random_cells(5, 30), **fields))

    def start(self, **env):
        program = harness.VokProgram(self, home=self.home, env=dict(self.ENV, **env))
        program.wait_for_window()
        program.wait_for_log(r"NEW LAYOUT 960x640 global_scale 2\.000000 \(480x320\)$")
        return program

    def checked(self, program, after):
        """Waits for 60 more frames drawn in areas after a mark, every one
        as drawn whole, and read back from the window itself."""
        first = program.wait_for_log(CHECKED, after=after)
        again = program.wait_for_log(CHECKED, after=first.end())
        self.assertEqual(again.group(2), "0", program.log_text()[after:])
        self.assertNotRegex(program.log_text(), r"draw: check: frame drawn in")
        self.assertGreater(int(again.group(3)), int(first.group(3)), "the window was not read")

    def running_glow_atlas_view_and_about(self, route, **env):
        self.write_record(running=1, icon_glow=1)
        with self.start(VOK_DRAW_CHECK="1", VOK_DRAW_LOG="1", **env) as program:
            self.checked(program, 0)
            # A young soup all along: RAND while running.
            for _ in range(2):
                mark = program.mark()
                program.click(*RAND)
                self.checked(program, mark)
            # The atlas view over the running grid, and off again.
            mark = program.mark()
            program.key("F12")
            self.checked(program, mark)
            mark = program.mark()
            program.key("F12")
            self.checked(program, mark)
            # The about screen: halos and particles on the move.
            mark = program.mark()
            program.click(*ABOUT)
            program.wait_for_log(r"'\?' -> state switch$", after=mark)
            self.checked(program, program.mark())
            self.assertEqual(program.stop(), 0, program.log_text())
            routes = set(re.findall(r"draw: frames (.*)$", program.log_text(), re.MULTILINE))
            self.assertEqual(routes, {route})

    def test_running_with_glow_the_atlas_view_and_the_about_screen_as_drawn_whole(self):
        self.running_glow_atlas_view_and_about(self.route())

    def test_swapped_in_whole_as_drawn_whole(self):
        self.running_glow_atlas_view_and_about(self.SWAPPED, VOK_DRAW_SWAP="1")

    def test_exposed_and_resized_running_as_drawn_whole(self):
        self.write_record(running=1, icon_glow=1)
        with self.start(VOK_DRAW_CHECK="1") as program:
            self.checked(program, 0)
            display = dict(os.environ, DISPLAY=program.xvfb.display)
            cover = subprocess.Popen(["xlogo", "-geometry", "400x300+100+100"], env=display,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                program.xdotool("search", "--sync", "--onlyvisible", "--class", "xlogo")
            finally:
                cover.terminate()
                cover.wait(timeout=10)
            self.checked(program, program.mark())
            program.xdotool("windowfocus", "--sync", program.window)
            mark = program.mark()
            program.key("F1")
            program.wait_for_log(r"NEW LAYOUT 320x480", after=mark)
            self.checked(program, program.mark())
            self.assertEqual(program.stop(), 0, program.log_text())

    def test_screenshots_match_the_frames_drawn_whole(self):
        """A still grid, a click that lights one digit (drawn again in its
        area), then the next window size: the same screenshots either way."""
        shots = {}
        for mode, env in (("areas", {}), ("whole", {"VOK_DRAW_FULL": "1"})):
            # The first run's exit wrote the lit digit into the record.
            self.write_record()
            with self.start(VOK_DRAW_LOG="1", **env) as program:
                program.wait_for_log(STILL)
                mark = program.mark()
                test_game.click(program, LANDSCAPE.digit(0, 6))
                program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
                program.wait_for_log(STILL, after=mark)
                lit = program.screenshot(mode + "_lit")
                mark = program.mark()
                program.key("F1")
                program.wait_for_log(r"NEW LAYOUT 320x480", after=mark)
                program.wait_for_log(STILL, after=mark)
                small = program.screenshot(mode + "_small")
                # The pointer is outside the smaller window: Escape, which
                # ends the program, needs the focus.
                program.xdotool("windowfocus", "--sync", program.window)
                shots[mode] = (lit, small)
                self.assertEqual(program.stop(), 0, program.log_text())
                if mode == "areas":
                    self.assertIn("draw: frames " + self.route(), program.log_text())
        for n, name in enumerate(("lit digit", "320 by 480")):
            self.assertEqual(shots["areas"][n].data, shots["whole"][n].data, name)


@unittest.skipUnless(os.path.isdir(COMPAT_DIR), "libsdl1.2-compat is not installed")
class FramesInAreasCompatTest(FramesInAreasTest):
    ENV = {"LD_LIBRARY_PATH": COMPAT_DIR}


if __name__ == "__main__":
    unittest.main()
