#!/usr/bin/env python3
"""CPU seconds the program spends on its screens, side by side with the
yardsticks, under Xvfb with Mesa's software renderer.

Each in an Xvfb of its own, everything (this script, the X servers, the
programs) pinned to the same cores, a screen at a time (with --base, the
other build's same screen beside it; the yardsticks beside the running game):
  idle    the game screen standing still (B3/S23, a random grid, stopped)
  run60   the game screen with RUN on at speed 60 and the counter shown, a
          30% soup left to settle
  glow    the same with the glowing icons (the additive batch)
  soup    the same with RAND clicked every second: a young soup all along
  hidden  run60 with its window unmapped
  about   the about screen, its halos and particles moving
  seeds   B2/S (every cell dies, a cell with two neighbours is born) from a
          30% soup at speed 60: a grid that never settles
  quads   tools/sdl_quads: a plain SDL 1.2 program drawing 1500 textured
          16-pixel quads 60 times a second in the same window
  floor   (--floor) the fewest pixels for the game screen at 60 frames a
          second: a cached background and the live cells of its own Life,
          stepped every frame from the same 30% soup
  stand-in (--standin) a clear and 1500 quads 60 times a second, paced as a
          fixed-rate game loop paces itself
and, with --base, the program's cases of another build (marked "base"),
once with llvmpipe's default threads and once with LP_NUM_THREADS=0 (all
rasterising on the drawing thread). The figures are the CPU seconds of each
program (all its threads) and of its X server over the same stretch of
wall-clock time, after start-up and the title have passed, and beneath them
the frames a second and (for the program) the logic ticks a second, which at
speed 60 are its generations a second. --busy runs a busy loop on every core
given while measuring, as on a machine busy with other work.
The SDL 1.2 that all of them run on is the one the loader finds: set
LD_LIBRARY_PATH to measure on libsdl1.2-compat.

  tools/frame_cpu.py [--seconds 20] [--cores 0-7] [--binary build/vokterra]
                     [--quads build/tools/sdl_quads] [--base OTHER/vokterra]
                     [--floor FLOOR] [--standin MINSDL] [--cases soup,seeds]
                     [--busy]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import settings_file  # noqa: E402

# "?" in the game screen's top-left tile at 960 by 640.
ABOUT = (48, 8 + (496 - 8) / 10)
# RAND, in the right-hand strip beside the grid.
RAND = (960 - (4 * 2 + 0.5 * (960 - 50 * 16) / 2), 8 + (496 - 8) * 3 / 5)
PROGRAM_CASES = ("idle", "run60", "glow", "soup", "hidden", "about", "seeds")
YARDSTICKS = ("quads", "floor", "stand-in")
# The program logs its frames of each second (VOK_FRAME_RATE) with the
# tick of the log line.
FRAME_RATE = re.compile(r"^\[vok ([0-9.]+)s \((\d+)\)\] frames: (\d+) in the last second$",
                        re.MULTILINE)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line, summed over threads.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cores(text):
    out = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        out.update(range(int(first), int(last or first) + 1))
    return out


class Run:
    """One of the four, started and brought to the screen it is measured on."""

    def __init__(self, case, args, env, folder, binary=None):
        self.case = case
        self.home = None
        self.program = None
        self.xvfb = None
        self.process = None
        self.output = None
        self.final_log = ""
        if case in YARDSTICKS:
            self.xvfb = harness.Xvfb(log=os.path.join(folder, "xvfb-%s.log" % case))
            self.output = os.path.join(folder, "%s-%d.out" % (case, id(self)))
            if case == "quads":
                command = [args.quads]
            elif case == "floor":
                grid = os.path.join(folder, "grid.txt")
                with open(grid, "w") as f:
                    for column in settings_file.random_cells(3, 30):
                        f.write("".join(str(c) for c in column) + "\n")
                command = [args.floor, grid, "100000"]
            else:
                command = [args.standin, "loop", "100000"]
            with open(self.output, "w") as out:
                self.process = subprocess.Popen(
                    command, env=dict(os.environ, DISPLAY=self.xvfb.display, **env),
                    stdout=out, stderr=subprocess.STDOUT)
            return
        self.home = tempfile.mkdtemp(prefix="vok-cpu-home.")
        settings = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(settings)
        rule = dict(birth=(2,), survive=()) if case == "seeds" else {}
        with open(os.path.join(settings, "settings.cfg"), "wb") as f:
            f.write(settings_file.pack(cells=settings_file.random_cells(3, 30),
                                       running=0 if case in ("idle", "about") else 1,
                                       icon_glow=1 if case == "glow" else 0, **rule))
        env = dict(env, SDL_DISKAUDIOFILE=os.devnull, VOK_FRAME_RATE="1")
        self.program = harness.VokProgram(case + str(id(self)), home=self.home, env=env,
                                          binary=binary or args.binary, source_dir=ROOT,
                                          artifacts=folder)
        self.process = self.program.process
        self.xvfb = self.program.xvfb

    def ready(self):
        if self.program is None:
            deadline = time.monotonic() + 15
            title = {"quads": "sdl_quads", "floor": "floor", "stand-in": ".*"}[self.case]
            while not subprocess.run(["xdotool", "search", "--name", "^%s$" % title],
                                     env=dict(os.environ, DISPLAY=self.xvfb.display),
                                     capture_output=True).stdout.strip():
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise harness.HarnessError("%s did not open its window" % self.case)
                time.sleep(0.05)
            return
        self.program.wait_for_window()
        self.program.wait_for_log(r"BUTTON HEIGHT")
        if self.case == "about":
            time.sleep(0.3)
            mark = self.program.mark()
            self.program.click(*ABOUT)
            self.program.wait_for_log(r"'\?' -> state switch$", after=mark)
        if self.case == "hidden":
            self.program.xdotool("windowunmap", "--sync", self.program.window)

    def act(self):
        """What the case does while measured, once a second."""
        if self.case == "soup":
            self.program.click(*RAND)

    def rate(self, start, end):
        """Frames a second and logic ticks a second between two wall-clock
        marks (the program), or frames a second over the whole run (the
        yardsticks that tell it); None where not known."""
        if self.program is None:
            with open(self.output) as f:
                text = f.read()
            found = re.search(r"frames (\d+)(?:,.*?| in) ([0-9.]+) s", text)
            return (int(found.group(1)) / float(found.group(2)), None) if found else (None, None)
        seconds = [(float(m.group(1)), int(m.group(2)), int(m.group(3)))
                   for m in FRAME_RATE.finditer(self.program.log_text())]
        inside = [s for s in seconds if start <= s[0] <= end]
        if len(inside) < 2:
            return None, self.ticks_over_run()
        frames = sum(s[2] for s in inside[1:]) / (len(inside) - 1)
        ticks = (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])
        return frames, ticks

    def ticks_over_run(self):
        """A build that does not log its frames: its ticks a second from the
        game screen's first line to the end, as the log's prefix counts
        them; None before it has ended."""
        lines = re.findall(r"^\[vok ([0-9.]+)s \((\d+)\)\] (?:.*BUTTON HEIGHT|Quitting)",
                           self.final_log, re.MULTILINE)
        if len(lines) < 2:
            return None
        (t0, k0), (t1, k1) = lines[0], lines[-1]
        return (int(k1) - int(k0)) / (float(t1) - float(t0)) if float(t1) > float(t0) else None

    def clock(self):
        """The program's own clock (the log's seconds), None for a yardstick."""
        if self.program is None:
            return None
        found = FRAME_RATE.findall(self.program.log_text())
        return float(found[-1][0]) if found else None

    def cpu(self):
        """The program's CPU seconds and its X server's (None when that server
        is not the one running: it lost its display number to another)."""
        server = self.xvfb.process
        return cpu_seconds(self.process.pid), \
            None if server.poll() is not None else cpu_seconds(server.pid)

    def stop(self):
        if self.program is not None:
            try:
                self.program.stop()
            finally:
                self.final_log = self.program.log_text()
                self.program.cleanup()
            shutil.rmtree(self.home, ignore_errors=True)
        else:
            self.process.terminate()
            self.process.wait(timeout=20)
            self.xvfb.stop()



def groups(args):
    """The runs measured together: each screen of the program beside the
    same screen of the base build, the yardsticks beside the running soup.
    Run all at once, the programs would outnumber the cores, and a build
    that cannot keep up drops frames and is measured doing less."""
    out = []
    for case in args.cases:
        group = [(case, case, args.binary)]
        if args.base:
            group.append((case + " base", case, args.base))
        if case == "soup" or (case == "run60" and "soup" not in args.cases):
            group += [(y, y, None) for y in YARDSTICKS if getattr(args, YARD_ARGS[y])]
        out.append(group)
    return out


YARD_ARGS = {"quads": "quads", "floor": "floor", "stand-in": "standin"}


def busy_loops(args):
    """A busy loop on every core measured on, each at the lowest priority
    that still takes its share."""
    loops = []
    for core in sorted(cores(args.cores)):
        loop = subprocess.Popen(["sh", "-c", "while :; do :; done"])
        os.sched_setaffinity(loop.pid, {core})
        loops.append(loop)
    return loops


def measure_group(args, group, env, folder):
    runs = []
    loops = []
    rate = {}
    try:
        for label, case, binary in group:
            run = Run(case, args, env, folder, binary)
            run.label = label
            runs.append(run)
        for run in runs:
            run.ready()
        if args.busy:
            loops = busy_loops(args)
        # The title and the first frames of each screen behind them.
        time.sleep(1.5)
        marks = [run.clock() for run in runs]
        before = [run.cpu() for run in runs]
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            started = time.monotonic()
            for run in runs:
                run.act()
            time.sleep(max(0, min(1 - (time.monotonic() - started), end - time.monotonic())))
        after = [run.cpu() for run in runs]
        time.sleep(1.1)  # the second the measurement ended in, logged
        for run, mark in zip(runs, marks):
            if run.program is not None:
                rate[run.label] = run.rate(mark or 0, (mark or 0) + args.seconds)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        for run in runs:
            run.stop()
    figures = {}
    for run, b, a in zip(runs, before, after):
        frames, ticks = rate[run.label] if run.label in rate else run.rate(0, 0)
        if frames is None and run.program is not None:
            ticks = run.ticks_over_run()
        figures[run.label] = (a[0] - b[0], None if a[1] is None or b[1] is None else a[1] - b[1],
                              frames, ticks)
    return figures


def measure(args, threads, folder):
    env = {} if threads is None else {"LP_NUM_THREADS": threads}
    figures = {}
    for group in groups(args):
        figures.update(measure_group(args, group, env, folder))
    return figures


def cell(figures):
    program, server, _, _ = figures
    return "%9.2f %6s" % (program, "+%.2f" % server if server is not None else "")


def rates(figures):
    _, _, frames, ticks = figures
    return "%9s %6s" % ("%.1f fps" % frames if frames is not None else "",
                        "%.1f" % ticks if ticks is not None else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--cores", default="0-7")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "vokterra"))
    parser.add_argument("--quads", default=os.path.join(ROOT, "build", "tools", "sdl_quads"))
    parser.add_argument("--base", help="another build of the program, measured beside it")
    parser.add_argument("--floor", help="the floor (floor.c) built, measured beside the soup")
    parser.add_argument("--standin", help="the stand-in (minsdl.c) built, beside the soup")
    parser.add_argument("--cases", default="idle,run60,glow,soup,hidden,about",
                        help="the program's cases, from " + ",".join(PROGRAM_CASES))
    parser.add_argument("--busy", action="store_true", help="a busy loop on every core")
    args = parser.parse_args()
    args.cases = args.cases.split(",")
    for case in args.cases:
        if case not in PROGRAM_CASES:
            parser.error("no case %r" % case)
    os.sched_setaffinity(0, cores(args.cores))
    folder = tempfile.mkdtemp(prefix="vok-cpu.")
    try:
        print("CPU seconds over %g s on cores %s (program + its Xvfb)%s; beneath, frames "
              "and logic ticks a second" % (args.seconds, args.cores,
                                            ", a busy loop on each" if args.busy else ""))
        labels = [label for group in groups(args) for label, _, _ in group]
        print("%-22s" % "llvmpipe threads" + "".join("%16s" % c for c in labels))
        for threads in (None, "0"):
            figures = measure(args, threads, folder)
            print("%-22s" % ("default" if threads is None else "LP_NUM_THREADS=0") +
                  "".join(cell(figures[c]) for c in labels), flush=True)
            print("%-22s" % "" + "".join(rates(figures[c]) for c in labels), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
