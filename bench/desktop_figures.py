#!/usr/bin/env python3
"""Figures of the desktop meter under a virtual X server (a benchmark, not a test).

Run through bench/desktop-figures.sh, or as:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_figures.py METER SAMPLE_LOG
Prints, measured in one run: start to the overlay's first page load; resident
memory (the program and its web processes) with the overlay alone and with the
live details window beside it; the CPU share of the idle program and of the
program replaying the sample, each over 60 s; the machine's load before and after.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

meter_bin, sample_log = sys.argv[1], os.path.abspath(sys.argv[2])
WINDOW_S = float(os.environ.get("QX_FIGURE_SECONDS", "60"))
TICK = os.sysconf("SC_CLK_TCK")


def family(pid):
    """The program and every process below it (the web engine's processes)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += [int(c) for c in subprocess.run(["pgrep", "-P", str(p)], capture_output=True, text=True).stdout.split()]
    return out


def rss_mib(pid):
    total = 0
    for p in family(pid):
        try:
            for row in open(f"/proc/{p}/status"):
                if row.startswith("VmRSS:"):
                    total += int(row.split()[1])
        except OSError:
            pass
    return total / 1024


def cpu_s(pid):
    total = 0
    for p in family(pid):
        try:
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total / TICK


class Meter:
    def __init__(self, args, settings=None):
        self.data = tempfile.mkdtemp(prefix="qx-figures-")
        if settings:
            with open(os.path.join(self.data, "settings.json"), "w") as f:
                json.dump(settings, f)
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([meter_bin, "--data-dir", self.data, "--no-capture"] + args,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
        self.marks = {}
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stderr:
            now = time.monotonic()
            for key, text in (("page", "main window: page loaded"), ("replayed", "replay_file: Replay complete"),
                              ("details", "details window: page loaded")):
                if text in line and key not in self.marks:
                    self.marks[key] = now

    def wait(self, key, guard=120):
        end = time.monotonic() + guard
        while key not in self.marks:
            if time.monotonic() > end or self.proc.poll() is not None:
                raise SystemExit(f"the meter never logged '{key}'")
            time.sleep(0.05)
        return self.marks[key]

    def cpu_share(self, seconds):
        before, t0 = cpu_s(self.proc.pid), time.monotonic()
        time.sleep(seconds)
        return 100 * (cpu_s(self.proc.pid) - before) / (time.monotonic() - t0)

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.data, ignore_errors=True)


def figure(text):
    print("figure: " + text, flush=True)


def load():
    return open("/proc/loadavg").read().split()[:3]


wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(1)
try:
    print(f"machine: {os.cpu_count()} cores, load average {' '.join(load())} before", flush=True)

    idle = Meter([])
    try:
        figure(f"start to the overlay's first page load {idle.wait('page') - idle.started:.2f} s")
        time.sleep(3)
        figure(f"resident memory, overlay alone, idle {rss_mib(idle.proc.pid):.1f} MiB")
        figure(f"CPU share of the idle program over {WINDOW_S:.0f} s {idle.cpu_share(WINDOW_S):.1f} % of one core")
    finally:
        idle.close()

    replay = Meter(["--replay", sample_log])
    try:
        replay.wait("replayed")
        figure(f"CPU share with the replayed fight on the overlay over {WINDOW_S:.0f} s "
               f"{replay.cpu_share(WINDOW_S):.1f} % of one core")
        figure(f"resident memory, overlay with the replayed fight {rss_mib(replay.proc.pid):.1f} MiB")
    finally:
        replay.close()

    # The live details window comes back on monitor 0 at start when the setting names it.
    both = Meter(["--replay", sample_log], settings={"dpsMeter.detailsMonitor": "0"})
    try:
        both.wait("replayed")
        both.wait("details", guard=30)
        time.sleep(3)
        figure(f"resident memory, overlay and live details with the replayed fight {rss_mib(both.proc.pid):.1f} MiB")
    except SystemExit as e:
        print(f"no details figure: {e}", flush=True)
    finally:
        both.close()

    print(f"machine: load average {' '.join(load())} after", flush=True)
finally:
    wm.terminate()
