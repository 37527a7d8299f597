#!/usr/bin/env python3
"""CPU seconds the program spends on its screens, side by side with a
yardstick, under Xvfb with Mesa's software renderer.

Each in an Xvfb of its own, everything (this script, the X servers, the
programs) pinned to the same cores, a screen at a time (with --base, the
other build's same screen beside it; the yardstick beside the running game):
  idle    the game screen standing still (B3/S23, a random grid, stopped)
  run60   the game screen with RUN on at speed 60 and the counter shown
  hidden  the same, its window unmapped
  about   the about screen, its halos and particles moving
  quads   tools/sdl_quads: a plain SDL 1.2 program drawing 1500 textured
          16-pixel quads 60 times a second in the same window
and, with --base, the first four of another build of the program (marked
"base"), once with llvmpipe's default threads and once with
LP_NUM_THREADS=0 (all rasterising on the drawing thread). The figures are
the CPU seconds of each program (all its threads) and of its X server over
the same stretch of wall-clock time, after start-up and the title have
passed.
The SDL 1.2 that all of them run on is the one the loader finds: set
LD_LIBRARY_PATH to measure on libsdl1.2-compat.

  tools/frame_cpu.py [--seconds 20] [--cores 0-7] [--binary build/vokterra]
                     [--quads build/tools/sdl_quads] [--base OTHER/vokterra]
"""

import argparse
import os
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
PROGRAM_CASES = ("idle", "run60", "hidden", "about")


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
        if case == "quads":
            self.xvfb = harness.Xvfb(log=os.path.join(folder, "xvfb-quads.log"))
            self.process = subprocess.Popen(
                [args.quads], env=dict(os.environ, DISPLAY=self.xvfb.display, **env),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return
        self.home = tempfile.mkdtemp(prefix="vok-cpu-home.")
        settings = os.path.join(self.home, ".tillbrae", "vokterra")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.cfg"), "wb") as f:
            f.write(settings_file.pack(cells=settings_file.random_cells(3, 30),
                                       running=1 if case in ("run60", "hidden") else 0))
        env = dict(env, SDL_DISKAUDIOFILE=os.devnull)
        self.program = harness.VokProgram(case + str(id(self)), home=self.home, env=env,
                                          binary=binary or args.binary, source_dir=ROOT,
                                          artifacts=folder)
        self.process = self.program.process
        self.xvfb = self.program.xvfb

    def ready(self):
        if self.program is None:
            deadline = time.monotonic() + 15
            while not subprocess.run(["xdotool", "search", "--name", "^sdl_quads$"],
                                     env=dict(os.environ, DISPLAY=self.xvfb.display),
                                     capture_output=True).stdout.strip():
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise harness.HarnessError("sdl_quads did not open its window")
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

    def cpu(self):
        """The program's CPU seconds and its X server's (None when that server
        is not the one running: it lost its display number to another)."""
        server = self.xvfb.process
        return cpu_seconds(self.process.pid), \
            None if server.poll() is not None else cpu_seconds(server.pid)

    def stop(self):
        if self.program is not None:
            self.program.cleanup()
            shutil.rmtree(self.home, ignore_errors=True)
        else:
            self.process.terminate()
            self.process.wait(timeout=20)
            self.xvfb.stop()


def groups(args):
    """The runs measured together: each screen of the program beside the
    same screen of the base build, the yardstick beside the running game.
    Run all at once, the programs would outnumber the cores, and a build
    that cannot keep up drops frames and is measured doing less."""
    out = []
    for case in PROGRAM_CASES:
        group = [(case, case, args.binary)]
        if args.base:
            group.append((case + " base", case, args.base))
        if case == "run60":
            group.append(("quads", "quads", None))
        out.append(group)
    return out


def measure_group(args, group, env, folder):
    runs = []
    try:
        for label, case, binary in group:
            run = Run(case, args, env, folder, binary)
            run.label = label
            runs.append(run)
        for run in runs:
            run.ready()
        # The title and the first frames of each screen behind them.
        time.sleep(1.5)
        before = [run.cpu() for run in runs]
        time.sleep(args.seconds)
        after = [run.cpu() for run in runs]
    finally:
        for run in runs:
            run.stop()
    return {run.label: (a[0] - b[0], None if a[1] is None or b[1] is None else a[1] - b[1])
            for run, b, a in zip(runs, before, after)}


def measure(args, threads, folder):
    env = {} if threads is None else {"LP_NUM_THREADS": threads}
    figures = {}
    for group in groups(args):
        figures.update(measure_group(args, group, env, folder))
    return figures


def cell(figures):
    program, server = figures
    return "%9.2f %6s" % (program, "+%.2f" % server if server is not None else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--cores", default="0-7")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "vokterra"))
    parser.add_argument("--quads", default=os.path.join(ROOT, "build", "tools", "sdl_quads"))
    parser.add_argument("--base", help="another build of the program, measured beside it")
    args = parser.parse_args()
    os.sched_setaffinity(0, cores(args.cores))
    folder = tempfile.mkdtemp(prefix="vok-cpu.")
    try:
        print("CPU seconds over %g s on cores %s (program + its Xvfb)" % (args.seconds,
                                                                         args.cores))
        labels = [label for group in groups(args) for label, _, _ in group]
        print("%-22s" % "llvmpipe threads" + "".join("%16s" % c for c in labels))
        for threads in (None, "0"):
            figures = measure(args, threads, folder)
            print("%-22s" % ("default" if threads is None else "LP_NUM_THREADS=0") +
                  "".join(cell(figures[c]) for c in labels), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
