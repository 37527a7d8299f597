"""The about screen in the real program: "?" on the game screen opens it,
the screenshot shows the band, the logo, the name, the four title icons
with their titles and halos and the four buttons, with "Store error" since
the desktop store refuses every request; "Web" opens its link (logged), and
"OK" returns to the game screen with the grid as it was. Texts are found by
matching the glyphs of gfx/font8x8.png against the screenshot.
"""

import os
import random
import shutil
import struct
import tempfile
import unittest

from PIL import Image

import harness

W, H = 48, 30
RECORD = struct.Struct("<10s10s9i4i4096sI")
assert RECORD.size == 4172

SCREEN_W, SCREEN_H = 960, 640
GS = 2
# The about screen's box for the title and link buttons: 8 units of the play
# width in from the sides and the bottom, from below the band and the name.
BOX = (16, 352, SCREEN_W - 16, SCREEN_H - SCREEN_H / 60)
COLUMN_W = (BOX[2] - BOX[0]) / 4
ICON_Y = BOX[1] + (BOX[3] - BOX[1]) / 6
BUTTON_Y = BOX[1] + (BOX[3] - BOX[1]) * 3.5 / 4
ICONS = ("brasshollow", "spindleworks", "kettlewing", "murkdelve")
ICON_PX = 72  # the title icons' pictures are square
TITLES = ("Brass Hollow", "SpindleWorks", "Kettlewing!", "Murkdelve")
BUTTONS = ("Store error", "Web", "Contact", "OK")
SKY = ((1.0, 0.3, 0.3), (0.5, 0.3, 1.0), (0.0, 0.8, 0.4), (0.3, 0.75, 1.0))
# "?" in the game screen's top-left tile.
ABOUT = (48, 8 + (496 - 8) / 10)


def column_x(column):
    return BOX[0] + COLUMN_W * (column + 0.5)


def record(cells):
    """settings.cfg with rule B3/S23, stopped, without the counter."""
    grid = bytearray(64 * 64)
    for x in range(W):
        for y in range(H):
            grid[64 * x + y] = cells[x][y]
    flags = lambda digits: bytes(1 if d in digits else 0 for d in range(10))
    return RECORD.pack(flags([3]), flags([2, 3]), 0, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       bytes(grid), 0)


def grid_of(shot):
    """Live (1) or empty (0) for every cell of the game screen's grid."""
    def live(x, y):
        left, top = 96 + 16 * x, 8 + 16 * y
        return 1 if max(shot.mean(left + 2, top + 2, 12, 12)) > 128 else 0
    return [[live(x, y) for y in range(H)] for x in range(W)]


def rgba_of(png, scale=1):
    """(width, height, bytes) of a picture, RGBA, scaled by pixel repetition."""
    with Image.open(png) as image:
        rgba = image.convert("RGBA")
    if scale != 1:
        rgba = rgba.resize((rgba.width * scale, rgba.height * scale), Image.NEAREST)
    return rgba.width, rgba.height, rgba.tobytes()


class Font:
    """The 8 by 8 glyphs of the font image: 16 a row from character 32, each
    in a box of its own behind a one-pixel separator."""

    def __init__(self, source_dir):
        self.w, _, self.data = rgba_of(os.path.join(source_dir, "gfx", "font8x8.png"))

    def lit(self, code, x, y):
        i = code - 32
        px, py = 1 + 9 * (i % 16) + x, 1 + 9 * (i // 16) + y
        r, g, b, a = self.data[4 * (py * self.w + px):4 * (py * self.w + px) + 4]
        return a > 128 and r + g + b > 384

    def mask(self, text, scale, shadow=False):
        """Lit pixels of a text plotted at `scale`, left-top at (0, 0);
        with its shadow one unit right and down when asked."""
        pixels = set()
        for n, ch in enumerate(text.encode("latin-1")):
            for y in range(8 * scale):
                for x in range(8 * scale):
                    if self.lit(ch, x // scale, y // scale):
                        pixels.add((8 * scale * n + x, y))
        if shadow:
            pixels |= {(x + scale, y + scale) for x, y in pixels}
        return pixels

    def match(self, shot, text, cx, cy, scale, seen, shadow=False):
        """How well the text, centred at (cx, cy), covers the pixels `seen`
        picks out: the best overlap over small shifts, 1.0 exact (one wrong
        letter scores about 0.94)."""
        want = self.mask(text, scale, shadow)
        w, h = 8 * scale * len(text) + scale, 8 * scale + scale
        left, top = int(round(cx - 4 * scale * len(text))), int(round(cy - 4 * scale))
        best = 0.0
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                got = {(x, y) for y in range(-2, h + 2) for x in range(-2, w + 2)
                       if seen(shot.pixel(left + dx + x, top + dy + y))}
                best = max(best, len(want & got) / len(want | got))
        return best


def halo(shot, column, w, h):
    """The mean brightness just outside a title icon of w by h pixels: above
    and beside it (its title is below)."""
    cx, cy = column_x(column), ICON_Y
    left, top = int(cx - w / 2), int(cy - h / 2)
    ring = (shot.region(left - 8, int(cy) - 20, 6, 40) +
            shot.region(left + w + 2, int(cy) - 20, 6, 40) +
            shot.region(int(cx) - 40, top - 8, 80, 6))
    return sum(sum(p) for p in ring) / len(ring)


def about_shown(shot):
    """The band is up and the halos have grown in (each is made of the
    particles of the last four ticks)."""
    size = ICON_PX * GS
    return bool(sky_of(shot.pixel(2, 2))) and all(halo(shot, column, size, size) > 3
                                                   for column in range(len(ICONS)))


def sky_of(pixel):
    """The sky colours whose half the pixel shows."""
    return [c for c in SKY if all(abs(v - int(255 * 0.5 * s)) <= 2 for v, s in zip(pixel, c))]


def bright(p):
    return sum(p) > 450


def dark(p):
    return max(p) < 40


def correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a)
    vb = sum((y - mb) ** 2 for y in b)
    return cov / (va * vb) ** 0.5


class AboutScreenTest(unittest.TestCase):
    def setUp(self):
        rnd = random.Random(7)
        self.cells = [[1 if rnd.randrange(100) < 30 else 0 for _ in range(H)] for _ in range(W)]
        self.home = tempfile.mkdtemp(prefix="vok-e2e-about.")
        folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(folder)
        with open(os.path.join(folder, "settings.cfg"), "wb") as f:
            f.write(record(self.cells))

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def click(self, program, at):
        # Released once the press is heard, so the program sees the two in
        # different ticks; the log line that each click waits for comes with
        # the release, so the pointer moves on only once that is handled.
        program.press(*at, listen=True)
        program.release(hold=harness.HOLD_SECONDS)

    def test_about_screen_links_and_back(self):
        with harness.VokProgram(self, home=self.home) as program:
            program.wait_for_window()
            program.wait_for_log(r"BUTTON HEIGHT")
            game = program.screenshot_when(lambda shot: grid_of(shot) == self.cells, "game")
            self.assertEqual(grid_of(game), self.cells, "the game screen shows the saved grid")

            mark = program.mark()
            self.click(program, ABOUT)
            program.wait_for_log(r"'\?' -> state switch$", after=mark)
            program.wait_for_log(r"fetch_iap$", after=mark)
            program.wait_for_log(r"ABORT CODE -1000$", after=mark)
            shot = program.screenshot_when(about_shown, "about")
            self.check_about(program.source_dir, shot)

            mark = program.mark()
            self.click(program, (column_x(1), BUTTON_Y))
            program.wait_for_log(r"OPEN URL \(hint 0\): https://example\.org/tillbrae$", after=mark)

            self.click(program, (column_x(3), BUTTON_Y))
            program.wait_for_log(r"'OK' -> state switch$", after=mark)
            back = program.screenshot_when(lambda shot: grid_of(shot) == self.cells, "back")
            self.assertEqual(grid_of(back), self.cells, "the grid is as it was")
            self.assertEqual(program.stop(), 0)

    def check_about(self, source_dir, shot):
        font = Font(source_dir)

        # The band: half one of the sky colours, in the corners the logo
        # leaves free, down to twice the logo's height (256 pixels).
        band = shot.pixel(2, 2)
        self.assertEqual(len(sky_of(band)), 1, "band colour %s" % (band,))
        self.assertEqual(shot.pixel(SCREEN_W - 3, 2), band)
        self.assertTrue(all(abs(a - b) < 12 for a, b in zip(shot.pixel(2, 253), band)))
        self.assertEqual(max(shot.pixel(2, 259)), 0, "the band ends at 256")
        # The logo over it, tinted with the same colour: letters brighter
        # than the band, outlines darker.
        pixels = shot.region(0, 0, SCREEN_W, 256)
        self.assertGreater(sum(1 for p in pixels if sum(p) > 1.5 * sum(band)), 20000)
        self.assertGreater(sum(1 for p in pixels if sum(p) < 0.5 * sum(band)), 5000)
        self.assertGreater(font.match(shot, "tillbrae", SCREEN_W / 2, 288, 4, bright), 0.97)

        for column, name in enumerate(ICONS):
            cx, cy = column_x(column), ICON_Y
            # The icon itself, at twice its size, unhidden by its halo.
            w, h, art = rgba_of(os.path.join(source_dir, "gfx", name + ".png"), GS)
            left, top = int(cx - w / 2), int(cy - h / 2)
            want, got_best = [], 0
            for y in range(0, h, 2):
                for x in range(0, w, 2):
                    r, g, b, a = art[4 * (y * w + x):4 * (y * w + x) + 4]
                    want.append((r + g + b) * a / 255)
            for dy in range(-1, 2):
                for dx in range(-1, 2):
                    got = [sum(shot.pixel(left + dx + x, top + dy + y))
                           for y in range(0, h, 2) for x in range(0, w, 2)]
                    got_best = max(got_best, correlation(want, got))
            self.assertGreater(got_best, 0.9, "%s is seen as drawn" % name)
            # A halo just outside the icon (above and beside it; the title
            # is below), dim, in the icon's own colours warmed, fading out
            # before the next icon.
            # Its strength breathes: a dark-edged icon's halo sums to about
            # 8 at its weakest, against 0 beyond it.
            glow = halo(shot, column, w, h)
            self.assertGreater(glow, 3, "%s has a halo" % name)
            self.assertLess(glow, 150, "%s's halo is dim" % name)
            far = shot.region(int(cx - COLUMN_W / 2), int(cy) - 10, 3, 20)
            self.assertLess(max(max(p) for p in far), 8, "%s's halo fades out" % name)
            # The title under it, white, 42 units down.
            self.assertGreater(font.match(shot, TITLES[column], cx, cy + 42 * GS, GS, bright),
                               0.97, TITLES[column])

        # The buttons: the same backing in grey 0.25, or 0.3 when disabled.
        backings = [shot.mean(int(column_x(column) - 100), int(BUTTON_Y) - 20, 10, 10)[0]
                    for column in range(4)]
        self.assertEqual(len(set(backings[1:])), 1, backings)
        self.assertAlmostEqual(backings[0] / backings[1], 0.3 / 0.25, delta=0.05)
        for column, label in enumerate(BUTTONS):
            if label == "Store error":
                # Disabled, in black.
                seen, shadow = dark, True
            else:
                seen, shadow = (lambda p: min(p) > 150), False
            self.assertGreater(font.match(shot, label, column_x(column), BUTTON_Y, GS, seen,
                                          shadow), 0.97, label)

if __name__ == "__main__":
    unittest.main()
