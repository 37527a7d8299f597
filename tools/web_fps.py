#!/usr/bin/env python3
"""Frames a second and CPU of the page (build-web/, tools/web.sh) in
headless Chromium with SwiftShader, on the game screen running at speed 60
over a 30% soup (RAND, then RUN), beside the desktop figures of
tools/frame_cpu.py's run60 case.

The frames are the program's own count (VOK_FRAME_RATE, through the page's
address); the CPU seconds are those of every process of the browser (its
renderer, GPU and browser processes), over the same stretch of wall-clock
time after the soup has run for a few seconds, and beneath them each part's
own: the renderer runs the program (its WebAssembly and the OpenGL
emulation), the GPU process rasterises in SwiftShader and composites.

  tools/web_fps.py [--seconds 20] [--cores 0-7]
"""

import argparse
import os
import re
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import browser  # noqa: E402
from test_game import LANDSCAPE  # noqa: E402

RAND = LANDSCAPE.side(True, 2.5)
TICK = os.sysconf("SC_CLK_TCK")


def tree(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children.get(p, [])
    return out


def kind(pid):
    """The browser process's part: renderer, gpu-process, utility, or browser."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().decode(errors="replace").replace("\0", " ").split()
    except OSError:
        return "gone"
    for a in args:
        if a.startswith("--type="):
            return a[len("--type="):]
    return "browser"


def by_kind(pids, before, after):
    parts = {}
    for p in pids:
        k = kind(p)
        parts[k] = parts.get(k, 0) + after.get(p, 0) - before.get(p, 0)
    return parts


def each_cpu(pids):
    return {p: cpu_seconds([p]) for p in pids}


def cpu_seconds(pids):
    total = 0
    for p in pids:
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / TICK


class Run:
    def id(self):
        return "web_fps"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--cores", default=None)
    args = parser.parse_args()
    if args.cores:
        cores = set()
        for part in args.cores.split(","):
            lo, _, hi = part.partition("-")
            cores.update(range(int(lo), int(hi or lo) + 1))
        os.sched_setaffinity(0, cores)
    profile = browser.new_profile()
    server = browser.Server()
    server.url += "?VOK_FRAME_RATE=1"
    try:
        with browser.Page(Run(), profile, server=server) as page:
            page.wait_for_log(r"BUTTON HEIGHT")
            page.click(*RAND)
            page.click(*LANDSCAPE.run_step(0))
            page.wait_for_log(r"frames: \d+ in the last second")
            time.sleep(3)
            pids = tree(page.process.pid)
            mark, each0, t0 = page.mark(), each_cpu(pids), time.monotonic()
            time.sleep(args.seconds)
            each1, t1 = each_cpu(pids), time.monotonic()
            cpu0, cpu1 = sum(each0.values()), sum(each1.values())
            parts = by_kind(pids, each0, each1)
            with page.lock:
                lines = page.log[mark:]
            frames = [int(m.group(1)) for m in
                      (re.search(r"frames: (\d+) in the last second", line) for line in lines) if m]
        wall = t1 - t0
        print("page, run60 (%d s): %.1f frames a second (least %d, most %d over %d seconds); "
              "browser CPU %.2f s a second (%.0f%% of a core)" % (
                  wall, sum(frames) / max(len(frames), 1), min(frames), max(frames), len(frames),
                  (cpu1 - cpu0) / wall, 100 * (cpu1 - cpu0) / wall))
        print("  by process: " + ", ".join("%s %.2f s a second" % (k, v / wall)
                                            for k, v in sorted(parts.items())))
    finally:
        server.stop()
        browser.remove_profile(profile)


if __name__ == "__main__":
    main()
