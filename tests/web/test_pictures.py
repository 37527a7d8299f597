"""The page's pictures beside the desktop program's: both played through the
same states by the same clicks (the grid cleared, a rule digit and three
cells set, the about screen, back, the portrait layout), each state's two
screenshots compared pixel by pixel. Every differing pixel is counted and
drawn into a difference picture kept with the screenshots (the page's
artifacts: diff_<state>.png, and pictures.txt with the counts). Outside
the about screen's random sky and particles, no pixel may differ by more
than the one level the two rasterisers round apart.
"""

import os
import sys
import unittest

from PIL import Image, ImageChops

import browser

sys.path.insert(0, os.path.join(browser.SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
import test_about  # noqa: E402
import test_game  # noqa: E402
from test_game import LANDSCAPE, PORTRAIT  # noqa: E402

W, H = test_game.W, test_game.H
CLR = LANDSCAPE.side(True, 3.5)
CELLS = [(3, 4), (4, 4), (20, 20)]
OK = (test_about.column_x(3), test_about.BUTTON_Y)


def grid_is(expected, layout=LANDSCAPE):
    def check(shot):
        seen = test_game.grid_of(shot, layout)
        return all(seen[x][y] == expected[x][y] for x in range(W) for y in range(H)
                   if not layout.under_counter(x, y))
    return check


def still(check):
    """check, on a picture that is the one before it again: what a click
    set going (a button's fade) has come to rest."""
    last = []

    def settled(shot):
        pixels = shot.data
        same = bool(last) and pixels == last[0]
        last[:] = [pixels]
        return same and check(shot)
    return settled


def play(user, portrait, shoot):
    """The states, each a screenshot taken once the picture shows it and has
    come to rest; user is the desktop program or the page, portrait turns it
    upright."""
    screenshot = lambda check, name: shoot(still(check), name)
    shots = {}
    expected = [[0] * H for _ in range(W)]
    user.click(*CLR)
    shots["cleared"] = screenshot(grid_is(expected), "cleared")
    user.click(*LANDSCAPE.digit(0, 6))
    for x, y in CELLS:
        user.click(*LANDSCAPE.cell_centre(x, y))
        expected[x][y] = 1
    six = lambda s: (test_game.tile_mean(s, LANDSCAPE.digit(0, 6))[0] >
                     test_game.tile_mean(s, LANDSCAPE.digit(0, 7))[0] + 40)
    shots["edited"] = screenshot(lambda s: grid_is(expected)(s) and six(s), "edited")
    user.click(*test_about.ABOUT)
    # Its halos' particles never come to rest.
    shots["about"] = shoot(test_about.about_shown, "about")
    user.click(*OK)
    shots["back"] = screenshot(lambda s: grid_is(expected)(s) and six(s), "back")
    portrait()
    turned = lambda s: (s.width, s.height) == (320, 480) and grid_is(expected, PORTRAIT)(s)
    shots["portrait"] = screenshot(turned, "portrait")
    return shots


def difference(a, b, path):
    """Pixels that differ at all, by more than one level in a channel, and
    by more than 8; the difference picture (white where they differ) saved
    at path."""
    if a.size != b.size:
        return None
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    levels = [max(p) for p in diff.getdata()]
    diff.point(lambda v: 255 if v else 0).save(path)
    return (sum(1 for v in levels if v > 0), sum(1 for v in levels if v > 1),
            sum(1 for v in levels if v > 8))


class PicturesTest(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(os.path.join(browser.WEB_DIR, "index.html")):
            self.fail("no page in %s: build it with tools/web.sh" % browser.WEB_DIR)
        self.profile = browser.new_profile()

    def tearDown(self):
        browser.remove_profile(self.profile)

    def desktop(self):
        with harness.VokProgram(self) as program:
            program.wait_for_window()
            program.wait_for_log(r"BUTTON HEIGHT")

            def portrait():
                mark = program.mark()
                program.key("F1")
                program.wait_for_log(r"NEW LAYOUT 320x480 ", after=mark)
                program.wait_for_window()

            # Ended by the harness (Escape, then by its id): its exit is
            # the desktop tests' matter.
            return play(program, portrait, program.screenshot_when)

    def web(self):
        with browser.Page(self, self.profile) as page:
            page.wait_for_log(r"BUTTON HEIGHT")

            def portrait():
                mark = page.mark()
                page.resize(360, 640)
                page.wait_for_log(r"NEW LAYOUT 320x480 ", after=mark)

            return play(page, portrait, page.screenshot_when), page.artifacts

    def test_the_same_states_look_the_same(self):
        desktop = self.desktop()
        web, artifacts = self.web()
        lines, counts = [], {}
        for state in desktop:
            a, b = Image.open(desktop[state].png), Image.open(web[state].png)
            counts[state] = difference(a, b, os.path.join(artifacts, "diff_%s.png" % state))
            lines.append("%s: %s pixels differ, %s by more than a level, %s by more than 8" % (
                state, *(counts[state] or ("sizes", a.size, b.size))))
        with open(os.path.join(artifacts, "pictures.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        print("\n".join(lines))
        for state, count in counts.items():
            self.assertIsNotNone(count, "%s: the same size" % state)
            # The about screen's sky is one of four at random, and its halos
            # are random particles. Elsewhere the lit tiles' grey comes out
            # one level apart (130 on the desktop's Mesa, 129 in Chromium's
            # SwiftShader: the texture times the colour rounded apart);
            # nothing else differs.
            if state != "about":
                self.assertEqual(count[1], 0, "%s: %s" % (state, lines))


if __name__ == "__main__":
    unittest.main()
