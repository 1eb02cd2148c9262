#!/usr/bin/env python3
"""Figures of the desktop meter under a virtual X server (a benchmark, not a test).

Run through bench/desktop-figures.sh, or as:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_figures.py METER SAMPLE_LOG
Prints, measured in one run: start to the overlay's first page load and first
painted frame; resident memory (the program and its web processes) with the
overlay alone and with overlay, history and a fight's details window open, and
how many web processes serve them; the CPU share of the idle program and of the
program with the replayed fight on the overlay, each over 60 s; the machine's
load before and after.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from desktop_support import start_openbox  # noqa: E402
from meter_windows import Meter, family, resident_mib  # noqa: E402

meter_bin, sample_log = sys.argv[1], os.path.abspath(sys.argv[2])
WINDOW_S = float(os.environ.get("QX_FIGURE_SECONDS", "60"))
TICK = os.sysconf("SC_CLK_TCK")
WATCH = {"page": "main window: page loaded", "replayed": "replay_file: Replay complete"}


def web_processes(pid):
    names = []
    for p in family(pid):
        try:
            names.append(open(f"/proc/{p}/comm").read().strip())
        except OSError:
            pass
    return sum(1 for n in names if n.startswith("WebKitWebProces"))


def cpu_s(pid):
    total = 0
    for p in family(pid):
        try:
            fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError):
            pass
    return total / TICK


def cpu_share(meter, seconds):
    before, t0 = cpu_s(meter.proc.pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_s(meter.proc.pid) - before) / (time.monotonic() - t0)


def run(args):
    data = tempfile.mkdtemp(prefix="qx-figures-")
    return Meter(meter_bin, ["--data-dir", data, "--no-capture"] + args, watch=WATCH), data


def finish(meter, data):
    meter.proc.terminate()
    try:
        meter.proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        meter.stop()
    shutil.rmtree(data, ignore_errors=True)


def figure(text):
    print("figure: " + text, flush=True)


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


wm = start_openbox()
try:
    print(f"machine: {os.cpu_count()} cores, load average {load()} before", flush=True)

    idle, data = run([])
    try:
        page = idle.wait(lambda: idle.marks.get("page"), "the overlay's page") - idle.started
        # The first report comes from the frame after the first painted one.
        painted = idle.wait(lambda: idle.first_report.get("main"), "the overlay's first frame") - idle.started
        figure(f"start to the overlay's first page load {page:.2f} s, to its first painted frame {painted:.2f} s")
        time.sleep(3)
        figure(f"resident memory, overlay alone, idle {resident_mib(idle.proc.pid):.1f} MiB")
        figure(f"CPU share of the idle program over {WINDOW_S:.0f} s {cpu_share(idle, WINDOW_S):.1f} % of one core")
    finally:
        finish(idle, data)

    replay, data = run(["--replay", sample_log])
    try:
        replay.wait(lambda: replay.marks.get("replayed"), "the replay")
        replay.report("main", lambda r: r["rows"], "the replayed fight's rows")
        figure(f"CPU share with the replayed fight on the overlay over {WINDOW_S:.0f} s "
               f"{cpu_share(replay, WINDOW_S):.1f} % of one core")
        figure(f"resident memory, overlay with the replayed fight {resident_mib(replay.proc.pid):.1f} MiB")
        replay.open_fight(replay.open_history())
        time.sleep(3)
        figure(f"resident memory, overlay, history and the fight's details open {resident_mib(replay.proc.pid):.1f} MiB "
               f"({web_processes(replay.proc.pid)} web process(es))")
    finally:
        finish(replay, data)

    print(f"machine: load average {load()} after", flush=True)
finally:
    wm.terminate()
