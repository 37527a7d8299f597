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
import time
import unittest
from array import array

import harness

W, H = 48, 30
CELL = 8  # cell width in play units
RECORD = struct.Struct("<10s10s9i4i4096sI")
assert RECORD.size == 4172
FIELDS = ("border_mode", "freq", "running", "show_steps", "fg", "bg", "icon_cell", "icon_grid",
          "icon_glow")
RATE = harness.AUDIO_RATE
PRESS_HZ = 261.632
RELEASE_HZ = (523.264, 1046.528)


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

def audio_left(path):
    data = array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    return data[0::2]


def stream_after_title(program):
    """The stream position (frames) once the title's pips are over; the
    driver's file lags the device, so the true position is later still."""
    path = os.path.join(program.artifacts, "audio.raw")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and program.running():
        if os.path.exists(path) and os.path.getsize(path) >= int(1.2 * RATE) * 4:
            return os.path.getsize(path) // 4
        time.sleep(0.05)
    raise harness.HarnessError("the stream did not reach the end of the title's pips")


def sound_segments(samples, start):
    """(first sample, length) of every sound after `start`, from a 2 ms
    loudness envelope; gaps under 4 ms join."""
    block = 44
    loud = [max(abs(s) for s in samples[i:i + block]) > 300
            for i in range(start, len(samples) - block, block)]
    segments, begin, quiet = [], None, 0
    for n, on in enumerate(loud + [False] * 3):
        if on:
            if begin is None:
                begin = n
            quiet = 0
        elif begin is not None:
            quiet += 1
            if quiet > 2:
                segments.append((start + begin * block, (n - quiet - begin + 1) * block))
                begin, quiet = None, 0
    return segments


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
    """A click, and a pause so that the release is seen where it was made
    before the pointer moves on."""
    program.click(*at, hold=hold)
    time.sleep(0.05)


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
        with open(self.settings, "wb") as f:
            f.write(data)
        program = harness.VokProgram(self, home=self.home)
        program.wait_for_window()
        program.wait_for_log(r"NEW LAYOUT 960x640 global_scale 2\.000000 \(480x320\)$")
        program.wait_for_log(r"BUTTON HEIGHT")
        time.sleep(0.3)
        return program

    def saved(self, program):
        self.assertEqual(program.stop(), 0, program.log_text())
        with open(self.settings, "rb") as f:
            return f.read()

    def shot(self, program, name):
        time.sleep(0.15)
        return program.screenshot(name)

    def assert_grid(self, shot, layout, expected, where):
        seen = grid_of(shot, layout)
        wrong = [(x, y) for x in range(W) for y in range(H)
                 if seen[x][y] != expected[x][y] and not layout.under_counter(x, y)]
        self.assertEqual(wrong, [], "%s: cells that differ from the engine" % where)

    def test_rule_page_steps_border_speed_and_sounds(self):
        with self.start(record([3], [2, 3], self.START, freq=50)) as program:
            first = self.shot(program, "rules")
            self.assert_grid(first, LANDSCAPE, self.START, "start")
            lit, dark = tile_mean(first, LANDSCAPE.digit(0, 3)), tile_mean(
                first, LANDSCAPE.digit(0, 6))
            self.assertGreater(lit[0], dark[0] + 60, "B3 is highlighted, B6 not")

            clicks = 0
            quiet_from = stream_after_title(program)
            mark = program.mark()
            click(program, LANDSCAPE.digit(0, 6))
            clicks += 1
            program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            shot = self.shot(program, "birth6")
            self.assertGreater(tile_mean(shot, LANDSCAPE.digit(0, 6))[0], dark[0] + 60)

            expected = self.START
            counter = counter_mask(shot)
            self.assertTrue(any(counter), "the counter shows")
            for n in range(1, 4):
                click(program, LANDSCAPE.run_step(1))
                clicks += 1
                expected = life_step(expected, [3, 6], [2, 3])
                shot = self.shot(program, "step%d" % n)
                self.assert_grid(shot, LANDSCAPE, expected, "step %d" % n)
                self.assertNotEqual(counter_mask(shot), counter, "the counter moves on")
                counter = counter_mask(shot)

            border = LANDSCAPE.side(True, 1.5)
            for rule in ("b36s23d", "b36s23l", "b36s23w", "b36s23d"):
                mark = program.mark()
                click(program, border)
                clicks += 1
                program.wait_for_log(r"CONFIG SET: %s$" % rule, after=mark)

            # Held "+" repeats after half a second, once a tick, up to 60.
            click(program, LANDSCAPE.side(False, 1.5), hold=1.2)
            clicks += 1
            self.shot(program, "speed60")
            data = self.saved(program)
            audio = os.path.join(program.artifacts, "audio.raw")

        self.assertEqual(data, record([3, 6], [2, 3], expected, step_count=3, border_mode=1,
                                      freq=60))

        # Each click: the low pip of the press, then a higher one for the
        # release; nothing else sounds after the title.
        samples = audio_left(audio)
        pitches = [pitch(samples, s, n) for s, n in sound_segments(samples, quiet_from)]
        presses = sum(near(hz, PRESS_HZ) for hz in pitches)
        releases = sum(any(near(hz, r) for r in RELEASE_HZ) for hz in pitches)
        self.assertEqual(presses, clicks, pitches)
        self.assertEqual(releases, clicks, pitches)
        self.assertEqual(len(pitches), 2 * clicks, pitches)

    def test_strokes_clear_and_random(self):
        start = [[0] * H for _ in range(W)]
        for x in range(10, 20):
            start[x][12] = 1  # a wall to erase along
        with self.start(record([3], [2, 3], start)) as program:
            # Drawn: a stroke from an empty cell over empty and live cells.
            program.drag([LANDSCAPE.cell_centre(x, 8) for x in range(5, 16)] +
                         [LANDSCAPE.cell_centre(15, y) for y in range(9, 14)])
            # Erased: a stroke from a live cell, along the wall and off it.
            program.drag([LANDSCAPE.cell_centre(x, 12) for x in range(12, 18)] +
                         [LANDSCAPE.cell_centre(17, y) for y in range(13, 16)])
            expected = [column[:] for column in start]
            for x in range(5, 16):
                expected[x][8] = 1
            for y in range(9, 14):
                expected[15][y] = 1
            for x in range(12, 18):
                expected[x][12] = 0
            self.assert_grid(self.shot(program, "strokes"), LANDSCAPE, expected, "strokes")

            click(program, LANDSCAPE.side(True, 3.5))
            cleared = self.shot(program, "cleared")
            self.assert_grid(cleared, LANDSCAPE, [[0] * H for _ in range(W)], "CLR")

            click(program, LANDSCAPE.side(True, 2.5))
            filled = self.shot(program, "random")
            live = sum(map(sum, grid_of(filled, LANDSCAPE)))
            self.assertTrue(W * H * 0.4 < live < W * H * 0.6, live)
            data = self.saved(program)

        # What was saved is what was on the screen.
        self.assert_grid(filled, LANDSCAPE, cells_of(data), "saved")
        self.assertEqual(data, record([3], [2, 3], cells_of(data)))

    def test_options_page_and_portrait(self):
        with self.start(record([3], [2, 3], self.START)) as program:
            click(program, LANDSCAPE.corner(True))
            options = self.shot(program, "options")
            live = next((x, y) for x in range(W) for y in range(H)
                        if self.START[x][y] and not LANDSCAPE.under_counter(x, y))
            empty = next((x, y) for x in range(W) for y in range(H)
                         if not self.START[x][y] and not LANDSCAPE.under_counter(x, y))
            red_live = cell_mean(options, LANDSCAPE, *live)
            red_empty = cell_mean(options, LANDSCAPE, *empty)
            self.assertGreater(red_live[0], 2 * red_live[1], "red cells")
            step_display, glow_toggle = LANDSCAPE.strip(4, 2, 0, 0), LANDSCAPE.strip(4, 2, 0, 1)
            self.assertGreater(tile_mean(options, step_display)[0],
                               tile_mean(options, glow_toggle)[0] + 60, "counter on, glow off")

            # Colours: FG + makes the cells green, BG + tints the grid green.
            click(program, LANDSCAPE.strip(8, 2, 4, 0))
            click(program, LANDSCAPE.strip(8, 2, 4, 1))
            shot = self.shot(program, "green")
            green_live = cell_mean(shot, LANDSCAPE, *live)
            self.assertGreater(green_live[1], 2 * green_live[0], "green cells")
            self.assertGreater(cell_mean(shot, LANDSCAPE, *empty)[1], red_empty[1] + 10)

            # Icons: CELL + and GRID + change both pictures; the grid's
            # pattern stays.
            click(program, LANDSCAPE.strip(8, 2, 7, 0))
            click(program, LANDSCAPE.strip(8, 2, 7, 1))
            icons = self.shot(program, "icons")
            self.assertNotEqual(icons.region(*LANDSCAPE.cell_rect(*live)),
                                shot.region(*LANDSCAPE.cell_rect(*live)))
            self.assertNotEqual(icons.region(*LANDSCAPE.cell_rect(*empty)),
                                shot.region(*LANDSCAPE.cell_rect(*empty)))

            # Glow: the cells are added onto the backing, so they brighten.
            click(program, glow_toggle)
            glow = self.shot(program, "glow")
            self.assertGreater(sum(cell_mean(glow, LANDSCAPE, *live)),
                               sum(cell_mean(icons, LANDSCAPE, *live)) + 3)

            # Step Display off: the counter goes.
            counter = (LANDSCAPE.w // 2 - 16, 16, 32, 32)
            click(program, step_display)
            no_counter = self.shot(program, "no_counter")
            self.assertNotEqual(no_counter.region(*counter), glow.region(*counter))

            mark = program.mark()
            program.key("F1")
            program.wait_for_log(r"NEW LAYOUT 320x480 global_scale 1\.000000 \(320x480\)$",
                                 after=mark)
            self.shot(program, "portrait_options")
            click(program, PORTRAIT.corner(True))
            self.shot(program, "portrait_rules")
            mark = program.mark()
            click(program, PORTRAIT.digit(0, 6))
            program.wait_for_log(r"CONFIG SET: b36s23w$", after=mark)
            # Screen cell (0, 0) of the turned grid is engine cell (0, 29).
            program.drag([(PORTRAIT.grid_left + 4, PORTRAIT.grid_top + 4)] * 2)
            expected = [column[:] for column in self.START]
            expected[0][29] ^= 1
            self.assert_grid(self.shot(program, "portrait_edit"), PORTRAIT, expected, "portrait")
            data = self.saved(program)

        self.assertEqual(data, record([3, 6], [2, 3], expected, show_steps=0, fg=1, bg=1,
                                      icon_cell=1, icon_grid=1, icon_glow=1))


if __name__ == "__main__":
    unittest.main()
