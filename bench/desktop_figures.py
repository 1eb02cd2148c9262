#!/usr/bin/env python3
"""The desktop meter's cost beside a game, measured under a virtual X server with
openbox (a benchmark, not a test). Run through bench/desktop-figures.sh, or as:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_figures.py SAMPLE_LOG [NAME=]METER...

Each meter (a build's meter binary) gets the same runs, one after the other:
  - start-up: the meter started with --replay SAMPLE_LOG until its overlay first
    reports rows (the page report writes the frame after one painted with them);
    one start to warm the caches, then the median of QX_FIGURE_STARTS starts;
  - idle: the sample replayed, the overlay alone without the page report (which
    polls the page), then the tree's CPU share over QX_FIGURE_SECONDS;
  - memory: the sample replayed with the page report on; the tree's PSS with the
    overlay alone, with the history and a fight's details window opened by
    clicks, and with the overlay alone again after QX_FIGURE_CYCLES openings and
    closings of those two windows.
Prints each meter's five figures, memory as PSS beside RSS with each process's
share, the machine's load before and after each meter, and a table of all.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import proc_tree  # noqa: E402
from desktop_support import GUARD, poll, start_openbox, x  # noqa: E402
from meter_windows import Meter, click, close  # noqa: E402

IDLE_S = float(os.environ.get("QX_FIGURE_SECONDS", "30"))
STARTS = int(os.environ.get("QX_FIGURE_STARTS", "3"))
CYCLES = int(os.environ.get("QX_FIGURE_CYCLES", "20"))
SETTLE_S = float(os.environ.get("QX_FIGURE_SETTLE", "5"))
WATCH = {"replayed": "replay_file: Replay complete", "page": "main window: page loaded"}
LABELS = ("pss overlay alone", "pss overlay + history + details",
          f"pss overlay alone after {CYCLES} open/close cycles", "idle cpu", "first painted overlay")
UNITS = ("MiB", "MiB", "MiB", "% of one core", "s")


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


class QuietMeter(Meter):
    """A meter whose windows write no page report: the page as a user has it. Only its log is read."""

    def __init__(self, command, args, watch=()):
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug")
        env.pop("QX_PAGE_REPORT", None)
        self.guard = GUARD
        self.started = time.monotonic()
        self.proc = subprocess.Popen([command] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=env)
        self.log, self.reports, self.first_report, self.watch, self.marks = [], {}, {}, dict(watch), {}
        threading.Thread(target=self._pump, daemon=True).start()


class Run:
    """One start of a meter replaying the sample with a fresh data folder; end() ends it as the
    window manager's close would."""

    def __init__(self, meter_bin, sample_log, report=True):
        self.data = tempfile.mkdtemp(prefix="qx-figures-")
        args = ["--data-dir", self.data, "--no-capture", "--replay", sample_log]
        self.meter = (Meter if report else QuietMeter)(meter_bin, args, watch=WATCH)
        self.pid = self.meter.proc.pid

    def end(self):
        self.meter.proc.terminate()
        try:
            self.meter.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.meter.stop()
        shutil.rmtree(self.data, ignore_errors=True)


class RowsClock(dict):
    """A window's reports that note when the overlay's first report with rows came."""
    rows_at = None

    def __setitem__(self, label, report):
        if label == "main" and report.get("rows") and self.rows_at is None:
            self.rows_at = time.monotonic()
        super().__setitem__(label, report)


def first_rows(meter_bin, sample_log):
    """Seconds from the start to the overlay's first report that shows rows."""
    run = Run(meter_bin, sample_log)
    try:
        m = run.meter
        m.reports = RowsClock()  # before the first report, which waits for the page's first frame
        return m.wait(lambda: m.reports.rows_at, "the overlay's first rows") - m.started
    finally:
        run.end()


def gone(label):
    """No visible window has the role label any more."""
    for wid in x("xdotool", "search", "--onlyvisible", "--name", ".").split():
        if x("xprop", "-id", wid, "WM_WINDOW_ROLE").strip().endswith('"' + label + '"'):
            return False
    return True


def latest(m, label, ready):
    return next((r for l, r in list(m.reports.items()) if l.startswith(label) and ready(r)), None)


def open_both(m):
    """Opens the history window and the first fight's details window by clicks; a click that was
    not taken (a window just shown, or the overlay's button after its window was closed) is given
    again."""
    for _ in range(6):
        if not latest(m, "history", lambda r: r["historyRows"] or r["historyGroups"]):
            main = m.report("main", lambda r: r.get("historyButton"), "the history button")
            click("main", main["historyButton"]["at"])
            if not poll(lambda: latest(m, "history", lambda r: r["historyRows"] or r["historyGroups"]), guard=8):
                continue
        history = latest(m, "history", lambda r: r["historyRows"] or r["historyGroups"])
        if not history["historyRows"]:
            click("history", history["historyGroups"][0]["at"])
            if not poll(lambda: latest(m, "history", lambda r: r["historyRows"]), guard=8):
                continue
            history = latest(m, "history", lambda r: r["historyRows"])
        click("history", history["historyRows"][0]["at"])
        if poll(lambda: latest(m, "details", lambda r: r["skills"]), guard=8):
            return
    raise SystemExit("the history and the fight's details windows did not open\n" + "\n".join(m.log[-40:]))


def close_tool_windows(m):
    """Closes every window but the overlay (the fight's details window first), as a user's Alt+F4."""
    labels = sorted((l for l in list(m.reports) if l != "main"), key=lambda l: l.startswith("history"))
    for label in labels:
        close(label)
        if not poll(lambda: gone(label), guard=30):
            raise SystemExit(f"the {label} window did not close")
        del m.reports[label]


def memory_line(what, s):
    print(f"  {what}: {s.describe()}; {s.count('web')} web process(es)", flush=True)


def measure(name, meter_bin, sample_log):
    print(f"build: {name} ({meter_bin})", flush=True)
    print(f"  machine: load average {load()} before", flush=True)

    first_rows(meter_bin, sample_log)  # warms the caches
    starts = [first_rows(meter_bin, sample_log) for _ in range(STARTS)]
    painted = statistics.median(starts)
    print("  starts to the first painted rows: " + ", ".join(f"{s:.2f} s" for s in starts), flush=True)

    run = Run(meter_bin, sample_log, report=False)
    try:
        # The overlay idles once the sample is replayed and its page has loaded and drawn the rows.
        run.meter.wait(lambda: run.meter.marks.get("replayed") and run.meter.marks.get("page"),
                       "the replay and the overlay's page")
        time.sleep(SETTLE_S)
        memory_line("overlay alone, no page report", proc_tree.sample(run.pid))
        watch, clock = proc_tree.CpuWatch(run.pid), proc_tree.RunClockWatch(run.pid)
        time.sleep(IDLE_S)
        idle, ran = watch.share(), clock.share()
        per = proc_tree.sample(run.pid)
        print(f"  idle over {IDLE_S:.0f} s: {idle:.2f} % of one core ({ran:.2f} % by the scheduler's clock)", flush=True)
        memory_line("overlay alone after the idle span", per)
    finally:
        run.end()

    run = Run(meter_bin, sample_log)
    try:
        m = run.meter
        m.wait(lambda: m.marks.get("replayed"), "the replay")
        m.report("main", lambda r: r["rows"], "the replayed fight's rows")
        time.sleep(SETTLE_S)
        alone = proc_tree.sample(run.pid)
        memory_line("overlay alone", alone)
        open_both(m)
        time.sleep(SETTLE_S)
        three = proc_tree.sample(run.pid)
        memory_line("overlay + history + details", three)
        close_tool_windows(m)
        time.sleep(SETTLE_S)
        memory_line("overlay alone after closing them once", proc_tree.sample(run.pid))
        for i in range(1, CYCLES):
            open_both(m)
            close_tool_windows(m)
        time.sleep(2 * SETTLE_S)
        after = proc_tree.sample(run.pid)
        memory_line(f"overlay alone after {CYCLES} open/close cycles", after)
    finally:
        run.end()

    values = (alone.pss_mib, three.pss_mib, after.pss_mib, idle, painted)
    for label, value, unit in zip(LABELS, values, UNITS):
        print(f"figure: {label}: {value:.2f} {unit}" if unit == "s" or unit.startswith("%") else
              f"figure: {label}: {value:.0f} {unit}", flush=True)
    rss = (alone.rss_mib, three.rss_mib, after.rss_mib)
    print("  rss beside pss: " + ", ".join(f"{l.split('pss ', 1)[1]} RSS {r:.0f} MiB"
                                            for l, r in zip(LABELS, rss)), flush=True)
    print(f"  machine: load average {load()} after", flush=True)
    return values, rss


def main(argv):
    if len(argv) < 3:
        print("usage: desktop_figures.py SAMPLE_LOG [NAME=]METER...", file=sys.stderr)
        return 2
    sample_log = os.path.abspath(argv[1])
    builds = []
    for a in argv[2:]:
        name, _, path = a.partition("=") if "=" in a else (a, "", a)
        builds.append((name, path))
    print(f"machine: {os.cpu_count()} cores, load average {load()} before", flush=True)
    wm = start_openbox()
    results = []
    try:
        for name, path in builds:
            results.append((name, measure(name, path, sample_log)))
    finally:
        wm.terminate()
    print("\nside by side:", flush=True)
    width = max(len(l) for l in LABELS)
    col = max([14] + [len(n) for n, _ in results])
    print("  " + " " * width + "".join(f"  {n:>{col}}" for n, _ in results))
    for i, (label, unit) in enumerate(zip(LABELS, UNITS)):
        cells = "".join(f"  {v[0][i]:>{col - 4}.2f} {unit[:3]:<3}" for _, v in results)
        print(f"  {label:<{width}}{cells}")
    for i, label in enumerate(LABELS[:3]):
        cells = "".join(f"  {v[1][i]:>{col - 4}.0f} MiB" for _, v in results)
        print(f"  {('rss' + label[3:]):<{width}}{cells}")
    print(f"machine: load average {load()} after", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
