"""The game screen driven like a user: pointer and keys into the real
program, with HOME in a temporary folder holding a settings.cfg written
here, checked through the log, screenshots, the saved settings.cfg and the
audio stream of the run.
"""

import math
import os
import random
import shutil
import struct
import tempfile
import unittest

import harness
from test_about import Font

W, H = 48, 30
CELL = 8  # cell width in play units
RECORD = struct.Struct("<10s10s9i4i4096sI")
assert RECORD.size == 4172
FIELDS = ("border_mode", "freq", "running", "show_steps", "fg", "bg", "icon_cell", "icon_grid",
          "icon_glow")
RATE = harness.AUDIO_RATE
PRESS_HZ = 261.632
RELEASE_HZ = (523.264, 1046.528)
FONT = Font(harness.SOURCE_DIR)


# ---- The record ----

def flags(digits):
    return bytes(1 if d in digits else 0 for d in range(10))


def record(birth, survive, cells, step_count=0, **fields):
    """settings.cfg as the program keeps it."""
    values = dict(border_mode=0, freq=60, running=0, show_steps=1, fg=0, bg=0, icon_cell=0,
                  icon_grid=0, icon_glow=0)
    values.update(fields)
    grid = bytearray(64 * 64)
    for x in range(W):
        for y in range(H):
            grid[64 * x + y] = cells[x][y]
    return RECORD.pack(flags(birth), flags(survive), *(values[f] for f in FIELDS), 0, 0, 0, 0,
                       bytes(grid), step_count)


def cells_of(data):
    grid = RECORD.unpack(data)[-2]
    return [[grid[64 * x + y] for y in range(H)] for x in range(W)]


def random_cells(seed, percent):
    rnd = random.Random(seed)
    return [[1 if rnd.randrange(100) < percent else 0 for _ in range(H)] for _ in range(W)]


def life_step(cells, birth, survive):
    """One generation on the torus."""
    out = [[0] * H for _ in range(W)]
    for x in range(W):
        for y in range(H):
            n = sum(cells[(x + dx) % W][(y + dy) % H]
                    for dy in (-1, 0, 1) for dx in (-1, 0, 1) if dx or dy)
            out[x][y] = 1 if n in (survive if cells[x][y] else birth) else 0
    return out


# ---- Where things are on the screen ----

class Layout:
    """Button centres and the grid for a window, from the box-and-grid rules
    the screen lays itself out by."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.landscape = w > h
        self.gs = max(1, (w if self.landscape else h) // 480)
        self.play_w, self.play_h = w // self.gs, h // self.gs
        self.u = 0.5 * CELL / self.play_h
        self.v = 0.5 * CELL / self.play_w
        self.cols, self.rows = (W, H) if self.landscape else (H, W)
        self.strip_top = (self.rows + 1) * CELL / self.play_h
        self.margin = (self.play_w - (self.cols + 2) * CELL) * self.gs * 0.5
        self.cell_px = CELL * self.gs
        self.grid_left = w * 0.5 - self.cols * self.cell_px * 0.5
        self.grid_top = self.u * h

    def at(self, box, across, down, column, row):
        left, top, right, bottom = box
        cw = (right - left) * self.w / across
        ch = (bottom - top) * self.h / down
        return (self.w * left + cw * (column + 0.5), self.h * top + ch * (row + 0.5))

    def strip(self, across, down, column, row):
        """A button of the strip under the grid."""
        return self.at((self.v, self.strip_top, 1 - self.v, 1 - self.u), across, down, column,
                       row)

    def side(self, right, row):
        """A button of a side strip beside the grid (landscape rule page)."""
        _, y = self.at((self.v, self.u, 1 - self.v, (H + 1) * CELL / self.play_h), 12, 5, 0,
                       row)
        return (self.w - (4 * self.gs + 0.5 * self.margin) if right
                else 0.5 * self.margin + 4 * self.gs), y

    def corner(self, right):
        _, y = self.at((self.v, self.u, 1 - self.v, self.strip_top), 12, 5, 0, 0)
        return (self.w - (4 * self.gs + 0.5 * self.margin) if right
                else 0.5 * self.margin + 4 * self.gs), y

    def digit(self, row, d):
        return self.strip(12, 2 if self.landscape else 3, d + 1, row)

    def run_step(self, row):
        return self.strip(6, 2, 5, row)

    def screen_cell(self, x, y):
        """The screen column and row that show engine cell (x, y)."""
        return (x, y) if self.landscape else (H - 1 - y, x)

    def cell_rect(self, px, py):
        return (int(self.grid_left + px * self.cell_px), int(self.grid_top + py * self.cell_px),
                self.cell_px, self.cell_px)

    def cell_centre(self, x, y):
        px, py = self.screen_cell(x, y)
        left, top, size, _ = self.cell_rect(px, py)
        return left + size // 2, top + size // 2

    def under_counter(self, x, y):
        """Engine cells that the generation counter may cover."""
        px, py = self.screen_cell(x, y)
        return abs(px - self.cols / 2 + 0.5) <= 3 and py <= 3


LANDSCAPE = Layout(960, 640)
PORTRAIT = Layout(320, 480)


def cell_mean(shot, layout, x, y):
    left, top, size, _ = layout.cell_rect(*layout.screen_cell(x, y))
    inset = size // 8
    return shot.mean(left + inset, top + inset, size - 2 * inset, size - 2 * inset)


def grid_of(shot, layout):
    """Live (1) or empty (0) for every engine cell, read from the picture:
    the live icon is drawn bright, the empty one dim."""
    return [[1 if max(cell_mean(shot, layout, x, y)) > 128 else 0 for y in range(H)]
            for x in range(W)]


def tile_mean(shot, centre):
    """The backing of a tile beside its centred label."""
    x, y = int(centre[0]), int(centre[1])
    return shot.mean(x - 14, y - 20, 5, 6)


def counter_mask(shot):
    """Where the generation counter lies over the red grid: it is added in
    grey, so it lifts green where the cells have little."""
    return [g > 90 for _, g, _ in shot.region(LANDSCAPE.w // 2 - 40, 12, 80, 40)]


# ---- Sound ----

def pitches(stream, sounds):
    samples = stream.left()
    return [pitch(samples, first, length) for first, length in sounds]


def pitch(samples, first, length):
    """The strongest frequency of a short sound, 150 to 1500 Hz."""
    n = min(length, 300)
    chunk = samples[first:first + n]
    window = [0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1)) for i in range(n)]
    best, best_hz = 0, 0
    for hz in range(150, 1500, 2):
        w = 2 * math.pi * hz / RATE
        re = sum(s * c * math.cos(w * i) for i, (s, c) in enumerate(zip(chunk, window)))
        im = sum(s * c * math.sin(w * i) for i, (s, c) in enumerate(zip(chunk, window)))
        power = re * re + im * im
        if power > best:
            best, best_hz = power, hz
    return best_hz


def click(program, at, hold=harness.HOLD_SECONDS):
    """A click that the program has handled, the release where it was made,
    before the pointer moves on; the sounds of its press and release."""
    return program.click(*at, hold=hold, listen=True)


def stroke(program, cells, grid, layout=LANDSCAPE):
    """A stroke over engine cells; grid is what the program holds and is
    updated. The cells that the stroke changes are heard, and the stroke
    moves on from each only once it is."""
    target = 0 if grid[cells[0][0]][cells[0][1]] else 1
    heard = []
    for n, (x, y) in enumerate(cells):
        if grid[x][y] != target:
            grid[x][y] = target
            heard.append(n)
    program.drag([layout.cell_centre(x, y) for x, y in cells], heard=heard)


def shows_text(shot, text, centre):
    return FONT.match(shot, text, centre[0], centre[1], 2, lambda p: sum(p) > 450) > 0.97


def near(hz, target):
    return abs(hz - target) < target * 0.04


class GameScreenTest(unittest.TestCase):
    START = random_cells(6, 30)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vok-e2e-game.")
        self.folder = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(self.folder)
        self.settings = os.path.join(self.folder, "settings.cfg")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, data):
        """The program on its game screen, with the title's pips played out."""
        with open(self.settings, "wb") as f:
            f.write(data)
        program = harness.VokProgram(self, home=self.home)
        program.wait_for_window()
        program.wait_for_log(r"NEW LAYOUT 960x640 global_scale 2\.000000 \(480x320\)$")
        program.wait_for_log(r"BUTTON HEIGHT")
        program.wait_for_frames(program.stream.frames() + harness.STREAM_LAG + RATE // 4)
        return program

    def saved(self, program):
        self.assertEqual(program.stop(), 0, program.log_text())
        with open(self.settings, "rb") as f:
            return f.read()

    def wrong_cells(self, shot, layout, expected):
        seen = grid_of(shot, layout)
        return [(x, y) for x in range(W) for y in range(H)
                if seen[x][y] != expected[x][y] and not layout.under_counter(x, y)]

    def shot_of_grid(self, program, name, expected, layout=LANDSCAPE, also=lambda shot: True):
        """The first screenshot that shows the expected grid (and passes
        `also`), or the last one tried."""
        return program.screenshot_when(
            lambda shot: not self.wrong_cells(shot, layout, expected) and also(shot), name)

    def assert_grid(self, shot, layout, expected, where):
        self.assertEqual(self.wrong_cells(shot, layout, expected), [],
                         "%s: cells that differ from the engine" % where)

    def test_rule_page_steps_border_speed_and_sounds(self):
        with self.start(record([3], [2, 3], self.START, freq=50)) as program:
            first = self.shot_of_grid(program, "rules", self.START)
            self.assert_grid(first, LANDSCAPE, self.START, "start")
            lit, dark = tile_mean(first, LANDSCAPE.digit(0, 3)), tile_mean(
                first, LANDSCAPE.digit(0, 6))
            self.assertGreater(lit[0], dark[0] + 60, "B3 is highlighted, B6 not")

            heard = []  # the press and release sounds of every click
            mark = program.mark()
            heard += click(program, LANDSCAPE.digit(0, 6))
            program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            six_lit = lambda shot: tile_mean(shot, LANDSCAPE.digit(0, 6))[0] > dark[0] + 60
            shot = program.screenshot_when(six_lit, "birth6")
            self.assertTrue(six_lit(shot), "B6 is highlighted")

            expected = self.START
            counter = counter_mask(shot)
            self.assertTrue(any(counter), "the counter shows")
            for n in range(1, 4):
                heard += click(program, LANDSCAPE.run_step(1))
                expected = life_step(expected, [3, 6], [2, 3])
                shot = self.shot_of_grid(program, "step%d" % n, expected,
                                         also=lambda shot: counter_mask(shot) != counter)
                self.assert_grid(shot, LANDSCAPE, expected, "step %d" % n)
                self.assertNotEqual(counter_mask(shot), counter, "the counter moves on")
                counter = counter_mask(shot)

            border = LANDSCAPE.side(True, 1.5)
            for rule in ("b36s23d", "b36s23l", "b36s23w", "b36s23d"):
                mark = program.mark()
                heard += click(program, border)
                program.wait_for_log(r"CONFIG SET: %s$" % rule, after=mark)

            # Held "+" repeats after half a second, once a tick, up to 60:
            # held until the display says so.
            speed = LANDSCAPE.side(False, 2.5)
            heard.append(program.press(*LANDSCAPE.side(False, 1.5), listen=True))
            shot = program.screenshot_when(lambda shot: shows_text(shot, "60Hz", speed),
                                           "speed60", timeout=30)
            self.assertTrue(shows_text(shot, "60Hz", speed), shot.png)
            heard.append(program.release(listen=True))
            data = self.saved(program)
            stream = program.stream

        self.assertEqual(data, record([3, 6], [2, 3], expected, step_count=3, border_mode=1,
                                      freq=60))

        # Each click: the low pip of the press, then a higher one for the
        # release; nothing else sounds from the first click on. Every sound
        # was heard before the program was given the next press or release,
        # so none runs into another.
        clicks = len(heard) // 2
        self.assertEqual(clicks, 9)
        sounds = stream.sounds(heard[0][0])
        self.assertEqual(len(sounds), 2 * clicks, (sounds, heard))
        for (got, _), (want, _) in zip(sounds, heard):
            self.assertLess(abs(got - want), 2 * harness.BLOCK, (sounds, heard))
        found = pitches(stream, sounds)
        for n in range(clicks):
            self.assertTrue(near(found[2 * n], PRESS_HZ), (n, found))
            self.assertTrue(any(near(found[2 * n + 1], hz) for hz in RELEASE_HZ), (n, found))

    def test_strokes_clear_and_random(self):
        start = [[0] * H for _ in range(W)]
        for x in range(10, 20):
            start[x][12] = 1  # a wall to erase along
        with self.start(record([3], [2, 3], start)) as program:
            grid = [column[:] for column in start]
            # Drawn: a stroke from an empty cell over empty and live cells.
            stroke(program, [(x, 8) for x in range(5, 16)] + [(15, y) for y in range(9, 14)],
                   grid)
            # Erased: a stroke from a live cell, along the wall and off it.
            stroke(program, [(x, 12) for x in range(12, 18)] + [(17, y) for y in range(13, 16)],
                   grid)
            expected = [column[:] for column in start]
            for x in range(5, 16):
                expected[x][8] = 1
            for y in range(9, 14):
                expected[15][y] = 1
            for x in range(12, 18):
                expected[x][12] = 0
            self.assertEqual(grid, expected)
            self.assert_grid(self.shot_of_grid(program, "strokes", expected), LANDSCAPE,
                             expected, "strokes")

            click(program, LANDSCAPE.side(True, 3.5))
            empty = [[0] * H for _ in range(W)]
            self.assert_grid(self.shot_of_grid(program, "cleared", empty), LANDSCAPE, empty,
                             "CLR")

            click(program, LANDSCAPE.side(True, 2.5))
            filled = program.screenshot_when(
                lambda shot: sum(map(sum, grid_of(shot, LANDSCAPE))) > 0, "random")
            live = sum(map(sum, grid_of(filled, LANDSCAPE)))
            self.assertTrue(W * H * 0.4 < live < W * H * 0.6, live)
            data = self.saved(program)

        # What was saved is what was on the screen.
        self.assert_grid(filled, LANDSCAPE, cells_of(data), "saved")
        self.assertEqual(data, record([3], [2, 3], cells_of(data)))

    def test_options_page_and_portrait(self):
        with self.start(record([3], [2, 3], self.START)) as program:
            live = next((x, y) for x in range(W) for y in range(H)
                        if self.START[x][y] and not LANDSCAPE.under_counter(x, y))
            empty = next((x, y) for x in range(W) for y in range(H)
                         if not self.START[x][y] and not LANDSCAPE.under_counter(x, y))
            step_display, glow_toggle = LANDSCAPE.strip(4, 2, 0, 0), LANDSCAPE.strip(4, 2, 0, 1)
            counter_on = lambda shot: (tile_mean(shot, step_display)[0] >
                                       tile_mean(shot, glow_toggle)[0] + 60)

            click(program, LANDSCAPE.corner(True))
            options = program.screenshot_when(counter_on, "options")
            red_live = cell_mean(options, LANDSCAPE, *live)
            red_empty = cell_mean(options, LANDSCAPE, *empty)
            self.assertGreater(red_live[0], 2 * red_live[1], "red cells")
            self.assertTrue(counter_on(options), "counter on, glow off")

            # Colours: FG + makes the cells green, BG + tints the grid green.
            click(program, LANDSCAPE.strip(8, 2, 4, 0))
            click(program, LANDSCAPE.strip(8, 2, 4, 1))

            def green(shot):
                cell = cell_mean(shot, LANDSCAPE, *live)
                return (cell[1] > 2 * cell[0] and
                        cell_mean(shot, LANDSCAPE, *empty)[1] > red_empty[1] + 10)
            shot = program.screenshot_when(green, "green")
            self.assertTrue(green(shot), "green cells on a green-tinted grid")

            # Icons: CELL + and GRID + change both pictures; the grid's
            # pattern stays.
            click(program, LANDSCAPE.strip(8, 2, 7, 0))
            click(program, LANDSCAPE.strip(8, 2, 7, 1))

            def new_icons(icons):
                return (icons.region(*LANDSCAPE.cell_rect(*live)) !=
                        shot.region(*LANDSCAPE.cell_rect(*live)) and
                        icons.region(*LANDSCAPE.cell_rect(*empty)) !=
                        shot.region(*LANDSCAPE.cell_rect(*empty)))
            icons = program.screenshot_when(new_icons, "icons")
            self.assertTrue(new_icons(icons), "both icons change")

            # Glow: the cells are added onto the backing, so they brighten.
            click(program, glow_toggle)
            brighter = lambda glow: (sum(cell_mean(glow, LANDSCAPE, *live)) >
                                     sum(cell_mean(icons, LANDSCAPE, *live)) + 3)
            glow = program.screenshot_when(brighter, "glow")
            self.assertTrue(brighter(glow), "glowing cells are brighter")

            # Step Display off: the counter goes.
            counter = (LANDSCAPE.w // 2 - 16, 16, 32, 32)
            click(program, step_display)
            gone = lambda shot: shot.region(*counter) != glow.region(*counter)
            self.assertTrue(gone(program.screenshot_when(gone, "no_counter")), "no counter")

            mark = program.mark()
            program.key("F1")
            program.wait_for_log(r"NEW LAYOUT 320x480 global_scale 1\.000000 \(320x480\)$",
                                 after=mark)
            program.wait_for_window()
            program.screenshot_when(lambda shot: (shot.width, shot.height) == (320, 480),
                                    "portrait_options")
            click(program, PORTRAIT.corner(True))
            program.screenshot("portrait_rules")
            mark = program.mark()
            click(program, PORTRAIT.digit(0, 6))
            program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            # Screen cell (0, 0) of the turned grid is engine cell (0, 29).
            expected = [column[:] for column in self.START]
            program.drag([(PORTRAIT.grid_left + 4, PORTRAIT.grid_top + 4)] * 2, heard=[0])
            expected[0][29] ^= 1
            self.assert_grid(self.shot_of_grid(program, "portrait_edit", expected, PORTRAIT),
                             PORTRAIT, expected, "portrait")
            data = self.saved(program)

        self.assertEqual(data, record([3, 6], [2, 3], expected, show_steps=0, fg=1, bg=1,
                                      icon_cell=1, icon_grid=1, icon_glow=1))


if __name__ == "__main__":
    unittest.main()
