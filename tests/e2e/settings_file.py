"""settings.cfg as the program keeps it: the 4172-byte game record."""

import random
import struct

W, H = 48, 30
RECORD = struct.Struct("<10s10s9i4i4096sI")
SIZE = RECORD.size
assert SIZE == 4172
FIELDS = ("border_mode", "freq", "running", "show_steps", "fg", "bg", "icon_cell", "icon_grid",
          "icon_glow")


def _flags(digits):
    return bytes(1 if d in digits else 0 for d in range(10))


def pack(birth=(3,), survive=(2, 3), cells=None, step_count=0, **fields):
    """A record; cells[x][y] for the 48 by 30 grid (empty when None)."""
    values = dict(border_mode=0, freq=60, running=0, show_steps=1, fg=0, bg=0, icon_cell=0,
                  icon_grid=0, icon_glow=0)
    values.update(fields)
    grid = bytearray(64 * 64)
    if cells is not None:
        for x in range(W):
            for y in range(H):
                grid[64 * x + y] = cells[x][y]
    return RECORD.pack(_flags(birth), _flags(survive), *(values[f] for f in FIELDS), 0, 0, 0, 0,
                       bytes(grid), step_count)


def unpack(data):
    """The fields of a record by name, plus birth and survive digit lists and cells[x][y]."""
    parts = RECORD.unpack(data)
    out = dict(zip(FIELDS, parts[2:11]))
    out["birth"] = [d for d in range(9) if parts[0][d]]
    out["survive"] = [d for d in range(9) if parts[1][d]]
    grid = parts[15]
    out["cells"] = [[grid[64 * x + y] for y in range(H)] for x in range(W)]
    out["step_count"] = parts[16]
    return out


def random_cells(seed, percent):
    rnd = random.Random(seed)
    return [[1 if rnd.randrange(100) < percent else 0 for _ in range(H)] for _ in range(W)]
