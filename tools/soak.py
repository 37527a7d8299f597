"""The soak run behind tools/soak.sh: the game screen with RUN on at speed
60 and Glow on, the pointer drawing now and then (strokes over the grid, a
RAND refill now and then), for a set time under Xvfb with the disk audio
driver; the resident memory sampled every few seconds.

It fails when the memory keeps growing once the program has settled, when
anything error-like appears in the log or on the error stream, when the
logic ticks stall (the tick count in the log prefix, read after probe clicks,
must advance with the clock), when the program dies, or when the saved
settings show that the automaton did not run all along.

Figures and problems go to standard output; memory.csv and the program's log
and screenshots stay in the artifact folder. Exit status 0 when all is well.
"""

import argparse
import os
import random
import re
import shutil
import struct
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import settings_file  # noqa: E402

RATE = 60
CELL = 8
# The window at start-up: 960 by 640, zoom 2, a play area of 480 by 320.
WIN_W, WIN_H, ZOOM = 960, 640, 2
PLAY_W, PLAY_H = WIN_W // ZOOM, WIN_H // ZOOM
U, V = 0.5 * CELL / PLAY_H, 0.5 * CELL / PLAY_W
STRIP_TOP = (settings_file.H + 1) * CELL / PLAY_H
MARGIN = (PLAY_W - (settings_file.W + 2) * CELL) * ZOOM * 0.5

# Lines that are not errors although they match the error words: the store
# refuses the donation product at every start by design.
EXPECTED = [re.compile(r"\] ABORT CODE -1000$")]
ERROR_WORDS = re.compile(r"error|fail|cannot|refused|overflow|out of range|abort|leak|invalid",
                         re.IGNORECASE)
# What SDL's disk audio driver always says on the error stream: SDL 1.2's
# words, then SDL 2's (under libsdl1.2-compat).
STDERR_EXPECTED = [re.compile(r"^WARNING: You are using the SDL disk writer audio driver!$"),
                   re.compile(r"^ Writing to file \[.*\]\.$"),
                   re.compile(r"^CRITICAL: You are using the SDL disk i/o audio driver!$"),
                   re.compile(r"^CRITICAL:  Writing to file \[.*\]\.$")]


def at(box, across, down, column, row):
    left, top, right, bottom = box
    return (WIN_W * left + (right - left) * WIN_W / across * (column + 0.5),
            WIN_H * top + (bottom - top) * WIN_H / down * (row + 0.5))


def strip(across, down, column, row):
    """A control of the strip under the grid."""
    return at((V, STRIP_TOP, 1 - V, 1 - U), across, down, column, row)


def right_side(row):
    """A control of the right-hand strip beside the grid."""
    _, y = at((V, U, 1 - V, (settings_file.H + 1) * CELL / PLAY_H), 12, 5, 0, row)
    return WIN_W - (4 * ZOOM + 0.5 * MARGIN), y


RAND = right_side(2.5)
SURVIVE_8 = strip(12, 2, 9, 1)


def cell_centre(x, y):
    left = WIN_W * 0.5 - settings_file.W * CELL * ZOOM * 0.5
    return (left + (x + 0.5) * CELL * ZOOM, U * WIN_H + (y + 0.5) * CELL * ZOOM)


def proc_status(pid):
    """VmRSS and VmHWM in kB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


class Soak:
    def __init__(self, seconds, sample, probe, draw, refill, settle, growth_kb, binary, artifacts,
                 seed):
        self.seconds = seconds
        self.sample = sample
        self.probe = probe
        self.draw = draw
        self.refill = refill
        self.settle = settle if settle is not None else min(120.0, max(20.0, seconds / 5))
        self.growth_kb = growth_kb
        self.binary = binary
        self.artifacts = artifacts
        self.rnd = random.Random(seed)
        self.problems = []
        self.memory = []  # (seconds into the soak, VmRSS kB)
        self.ticks = []   # (seconds into the soak, tick count, program seconds)

    def problem(self, text):
        print("soak: PROBLEM: %s" % text, flush=True)
        self.problems.append(text)

    def run(self):
        home = tempfile.mkdtemp(prefix="vok-soak-home.")
        try:
            folder = os.path.join(home, ".tillbrae", "vokterra")
            os.makedirs(folder)
            settings = os.path.join(folder, "settings.cfg")
            with open(settings, "wb") as f:
                f.write(settings_file.pack(cells=settings_file.random_cells(1, 35), freq=60,
                                           running=1, icon_glow=1))
            # glibc raises its mmap threshold to the size of each large
            # block freed, and blocks of that size then come from the heap,
            # which keeps them resident once freed: the resident size wanders
            # by megabytes with the timing of frames, and steps up now and
            # then, with nothing leaked. A fixed threshold (glibc's default
            # value) hands every large block back when it is freed, so the
            # resident size follows what the program holds.
            self.program = harness.VokProgram("soak", home=home, binary=self.binary,
                                              artifacts=self.artifacts,
                                              env={"SDL_DISKAUDIOFILE": os.devnull,
                                                   "MALLOC_MMAP_THRESHOLD_": "131072"})
            try:
                self.drive()
            except harness.HarnessError as e:
                self.problem(str(e).splitlines()[0])
                if hasattr(self, "start") and not hasattr(self, "elapsed"):
                    self.elapsed = time.monotonic() - self.start
            finally:
                status = self.program.stop(timeout=20)
            self.finish(status, settings)
        finally:
            shutil.rmtree(home, ignore_errors=True)
        return not self.problems

    def click(self, where):
        # Held long enough that press and release fall in different ticks
        # even when the program is slowed down.
        self.program.click(*where, hold=0.15)
        time.sleep(0.05)

    def drive(self):
        p = self.program
        p.wait_for_window()
        p.wait_for_log(r"BUTTON HEIGHT", timeout=20)
        time.sleep(0.3)
        self.pid = p.process.pid
        # RUN and Glow come on from the settings file, so that a click lost
        # on a loaded machine cannot leave them off.
        self.counting_since = time.monotonic()
        p.screenshot("start")

        self.start = time.monotonic()
        cpu_start = cpu_seconds(self.pid)
        next_sample = next_probe = 0.0
        next_draw = self.draw / 2
        next_refill = self.refill
        while True:
            now = time.monotonic() - self.start
            if now >= self.seconds:
                break
            if not p.running():
                raise harness.HarnessError("the program ended during the soak (status %s)" %
                                           p.process.poll())
            if now >= next_sample:
                self.memory.append((now, proc_status(self.pid)["VmRSS"]))
                next_sample += self.sample
            if now >= next_probe:
                self.probe_ticks()
                next_probe += self.probe
            if now >= next_draw:
                self.stroke()
                next_draw += self.draw
            if now >= next_refill:
                # A fresh random soup keeps the grid busy.
                self.click(RAND)
                self.counting_since = time.monotonic()  # a refill restarts the counter
                next_refill += self.refill
            time.sleep(0.2)
        self.elapsed = time.monotonic() - self.start
        self.cpu = cpu_seconds(self.pid) - cpu_start
        self.hwm = proc_status(self.pid)["VmHWM"]
        p.screenshot("end")

    def probe_ticks(self):
        """S8 on and off again: each click logs the rule with the tick count.
        A click is tried again when it gets no answer, for a click may be
        lost on a loaded machine; a program that answers none for 10 s has
        stalled."""
        p = self.program
        for rule in ("b3s238w", "b3s23w"):
            pattern = r"^\[vok ([0-9.]+)s \((\d+)\)\] CONFIG SET: %s$" % rule
            mark = p.mark()
            deadline = time.monotonic() + 10
            match = None
            while match is None:
                self.click(SURVIVE_8)
                try:
                    match = p.wait_for_log(pattern, after=mark, timeout=2.5)
                except harness.HarnessError:
                    if not p.running():
                        raise
                    if time.monotonic() > deadline:
                        raise harness.HarnessError("probe clicks got no answer for 10 s: the "
                                                   "logic stalled") from None
        self.ticks.append((time.monotonic() - self.start, int(match.group(2)),
                           float(match.group(1))))

    def stroke(self):
        """A short stroke across a few cells somewhere on the grid."""
        x, y = self.rnd.randrange(settings_file.W), self.rnd.randrange(settings_file.H)
        dx, dy = self.rnd.choice([(1, 0), (0, 1), (1, 1), (-1, 1)])
        points = []
        for _ in range(self.rnd.randrange(3, 12)):
            points.append(cell_centre(x % settings_file.W, y % settings_file.H))
            x, y = x + dx, y + dy
        self.program.drag(points, step=0.02)

    def finish(self, status, settings):
        p = self.program
        log, errors = p.log_text(), p.stderr_text()
        if status != 0:
            self.problem("exit status %s after Escape" % status)
        if "] Bye! :)\n" not in log:
            self.problem("no 'Bye! :)' in the log")
        for line in log.splitlines():
            if ERROR_WORDS.search(line) and not any(e.search(line) for e in EXPECTED):
                self.problem("log: %s" % line)
        for line in errors.splitlines():
            if line.strip() and not any(e.search(line) for e in STDERR_EXPECTED):
                self.problem("error stream: %s" % line)
        self.check_memory()
        self.check_ticks()
        self.check_settings(settings)
        self.report()

    def check_memory(self):
        if not self.memory:
            return
        with open(os.path.join(self.program.artifacts, "memory.csv"), "w") as f:
            f.write("seconds,vmrss_kb\n")
            f.writelines("%.1f,%d\n" % m for m in self.memory)
        settled = [kb for t, kb in self.memory if t >= self.settle]
        if len(settled) < 4:
            return
        # A window of samples at each end, so that a single allocation that
        # comes and goes does not count as growth.
        n = max(2, len(settled) // 5)
        self.base_kb, self.final_kb = median(settled[:n]), median(settled[-n:])
        limit = self.growth_kb
        if self.final_kb - self.base_kb > limit:
            self.problem("resident memory grew from %d kB to %d kB after settling (limit %d kB)"
                         % (self.base_kb, self.final_kb, limit))
        if max(settled) - self.base_kb > 4 * limit:
            self.problem("resident memory peaked at %d kB, %d kB over the settled %d kB" %
                         (max(settled), max(settled) - self.base_kb, self.base_kb))

    def check_ticks(self):
        for (t0, k0, s0), (t1, k1, s1) in zip(self.ticks, self.ticks[1:]):
            expected = (t1 - t0) * RATE
            # Logic may fall behind on a loaded machine; a stall is far less.
            if k1 - k0 < 0.5 * expected:
                self.problem("ticks stalled: %d ticks in %.1f s (expected about %d)" %
                             (k1 - k0, t1 - t0, expected))
            if s1 - s0 < 0.5 * (t1 - t0):
                self.problem("the program's clock stalled: %.2f s in %.1f s" % (s1 - s0, t1 - t0))

    def check_settings(self, settings):
        try:
            with open(settings, "rb") as f:
                saved = settings_file.unpack(f.read())
        except (OSError, struct.error) as e:
            self.problem("settings.cfg not saved whole: %s" % e)
            return
        self.generations = saved["step_count"]
        if (saved["running"], saved["icon_glow"], saved["freq"]) != (1, 1, 60):
            self.problem("saved running %d, glow %d, speed %d: expected 1, 1, 60" %
                         (saved["running"], saved["icon_glow"], saved["freq"]))
        if hasattr(self, "counting_since") and hasattr(self, "elapsed"):
            ran = self.start + self.elapsed - self.counting_since
            if self.generations < 0.5 * RATE * ran:
                self.problem("%d generations in the last %.0f s of running (expected about %d)"
                             % (self.generations, ran, RATE * ran))

    def report(self):
        print("soak: %.0f s on the game screen, RUN at speed 60, Glow on" %
              getattr(self, "elapsed", 0))
        if self.memory:
            kbs = [kb for _, kb in self.memory]
            print("soak: VmRSS first %d kB, settled %s kB, last %s kB, max %d kB; VmHWM %s kB"
                  % (kbs[0], getattr(self, "base_kb", "-"), getattr(self, "final_kb", "-"),
                     max(kbs), getattr(self, "hwm", "-")))
        if len(self.ticks) > 1:
            (t0, k0, _), (t1, k1, _) = self.ticks[0], self.ticks[-1]
            print("soak: %d tick probes, %.2f ticks/s" % (len(self.ticks),
                                                           (k1 - k0) / (t1 - t0)))
        if hasattr(self, "cpu"):
            print("soak: CPU %.1f s (%.1f%% of one core)" % (self.cpu,
                                                           100 * self.cpu / self.elapsed))
        if hasattr(self, "generations"):
            print("soak: %d generations saved" % self.generations)
        print("soak: artifacts in %s" % self.program.artifacts)
        print("soak: %s" % ("FAILED, %d problems" % len(self.problems) if self.problems
                            else "OK"), flush=True)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Soaks the game screen under Xvfb.")
    parser.add_argument("--seconds", type=float, default=600)
    parser.add_argument("--sample", type=float, default=2.0, help="memory sample period")
    parser.add_argument("--probe", type=float, default=5.0, help="tick probe period")
    parser.add_argument("--draw", type=float, default=7.0, help="stroke period")
    parser.add_argument("--refill", type=float, default=20.0, help="RAND period")
    parser.add_argument("--settle", type=float, default=None,
                        help="seconds before memory counts (default: a fifth, 20 to 120)")
    parser.add_argument("--growth-kb", type=int, default=2048,
                        help="allowed growth of the resident memory after settling")
    parser.add_argument("--binary", default=os.environ.get("VOK_BINARY") or
                        os.path.join(ROOT, "build", "vokterra"))
    parser.add_argument("--artifacts", default=os.environ.get("VOK_ARTIFACTS") or
                        os.path.join(ROOT, "build", "soak-artifacts"))
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args(argv)
    soak = Soak(args.seconds, args.sample, args.probe, args.draw, args.refill, args.settle,
                args.growth_kb,
                os.path.abspath(args.binary), os.path.abspath(args.artifacts), args.seed)
    return 0 if soak.run() else 1


if __name__ == "__main__":
    sys.exit(main())
