#!/usr/bin/env python3
"""What the overlay costs in a fight and idle, beside a bare WebKitGTK window (a
benchmark, not a test). Run through bench/overlay-cost.sh, or as root (capture)
under a virtual X server:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/overlay_cost.py METER_DEV SAMPLE_LOG [NAME=]METER...

In one run, under one openbox, one after the other:
  - bare redraw: bench/bare_window.py redrawing eight rows every 100 ms;
  - bare static: the same window showing its rows once;
  - for each meter (a build's meter binary), as a player has it (no page report):
    - fight: the soak's stand-ins (a game window and a loopback game server sending
      the sample's fight at its recorded pace again and again, a zone change after
      each) with the meter capturing on the loopback device; its tree's CPU from
      minute 1 to minute 2 of the fighting, no tool window open;
    - idle: the sample replayed (--replay), its fight shown and nothing changing.
Each span's CPU share of one core (user + system of the whole process tree, and
by the scheduler's clock), the machine's load around it, then a table of all
with the ratios the overlay is held to: fight against bare redraw, idle minus
bare static. QX_COST_FIGHT_S (default 60) and QX_COST_IDLE_S (default 30) set
the spans, QX_COST_WARM_S (default 60) the fighting before the fight's span.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import proc_tree  # noqa: E402
from desktop_figures import QuietMeter, Run, load  # noqa: E402
from desktop_support import start_openbox  # noqa: E402
from live_game import GameServer, read_packet_log, start_game_window, stop_game_window  # noqa: E402
from soak import Fights, live_data_folder  # noqa: E402

FIGHT_S = float(os.environ.get("QX_COST_FIGHT_S", "60"))
IDLE_S = float(os.environ.get("QX_COST_IDLE_S", "30"))
WARM_S = float(os.environ.get("QX_COST_WARM_S", "60"))
SETTLE_S = 5
SYSTEM_PYTHON = "/usr/bin/python3"  # the GObject bindings the bare window needs live there


def say(text):
    print(text, flush=True)


def span(pid, seconds, during=None):
    """(% of one core by the tick clock, % by the scheduler's clock) of pid's tree over seconds;
    during(now) is called about every 0.2 s meanwhile."""
    watch, clock = proc_tree.CpuWatch(pid), proc_tree.RunClockWatch(pid)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if during:
            during(time.monotonic())
        time.sleep(0.2)
    return watch.share(), clock.share()


def bare(mode):
    """The bare window's CPU share over IDLE_S (static) or FIGHT_S (redraw)."""
    proc = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "bare_window.py"), mode], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        ready = proc.stdout.readline().strip()
        if ready != "window ready":
            raise SystemExit(f"the bare window ({mode}) did not come up: {ready!r}")
        time.sleep(SETTLE_S)
        return span(proc.pid, FIGHT_S if mode == "redraw" else IDLE_S)
    finally:
        stop_game_window(proc)  # the same protocol: a window kept until its standard input closes


def fight(meter_bin, meter_dev, frames):
    """The meter's CPU share over FIGHT_S of live fighting, after WARM_S of it."""
    scratch = tempfile.mkdtemp(prefix="qx-cost-")
    data = os.path.join(scratch, "data")
    live_data_folder(meter_dev, data)
    window = start_game_window("AION2 cost")
    server = GameServer(os.path.join(scratch, "sent.txt"), factor=1.0, guard=WARM_S + FIGHT_S + 600)
    meter = QuietMeter(meter_bin, ["--data-dir", data], watch={"locked": "Combat port locked",
                                                               "page": "main window: page loaded"})
    try:
        meter.wait(lambda: meter.marks.get("locked") and meter.marks.get("page"), "the port lock and the page", 120)
        server.go()
        fights = Fights(server, frames)
        span(meter.proc.pid, WARM_S, fights.step)
        share = span(meter.proc.pid, FIGHT_S, fights.step)
        if meter.proc.poll() is not None:
            raise SystemExit(f"the meter ended by itself with {meter.proc.returncode}")
        return share, fights.count
    finally:
        meter.stop()
        server.stop()
        stop_game_window(window)
        shutil.rmtree(scratch, ignore_errors=True)


def idle(meter_bin, sample_log):
    """The meter's CPU share over IDLE_S with the replayed fight shown."""
    run = Run(meter_bin, sample_log, report=False)
    try:
        run.meter.wait(lambda: run.meter.marks.get("replayed") and run.meter.marks.get("page"),
                       "the replay and the overlay's page")
        time.sleep(SETTLE_S)
        return span(run.pid, IDLE_S)
    finally:
        run.end()


def shown(name, share):
    say(f"  {name}: {share[0]:.2f} % of one core ({share[1]:.2f} % by the scheduler's clock), load {load()}")


def main(argv):
    if len(argv) < 4:
        print("usage: overlay_cost.py METER_DEV SAMPLE_LOG [NAME=]METER...", file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        raise SystemExit("overlay cost: live capture needs root here")
    os.environ["NO_COLOR"] = "1"
    meter_dev, sample_log = argv[1], os.path.abspath(argv[2])
    builds = [(a.partition("=")[0], a.partition("=")[2]) if "=" in a else (a, a) for a in argv[3:]]
    frames = read_packet_log(sample_log)
    say(f"machine: {os.cpu_count()} cores, load average {load()} before; fight span {FIGHT_S:.0f} s after "
        f"{WARM_S:.0f} s, idle span {IDLE_S:.0f} s")
    wm = start_openbox()
    rows = {}
    try:
        say("bare window")
        rows["bare redraw"] = bare("redraw")
        shown("redrawing eight rows every 100 ms", rows["bare redraw"])
        rows["bare static"] = bare("static")
        shown("static text", rows["bare static"])
        for name, path in builds:
            say(f"build: {name} ({path})")
            share, count = fight(path, meter_dev, frames)
            rows[f"{name} fight"] = share
            shown(f"in a fight ({count} fights ended in the spans)", share)
            rows[f"{name} idle"] = idle(path, sample_log)
            shown("idle, the replayed fight shown", rows[f"{name} idle"])
    finally:
        wm.terminate()

    say("\nside by side (% of one core: tick clock, scheduler's clock):")
    width = max(len(k) for k in rows)
    for key, (ticks, ran) in rows.items():
        say(f"  {key:<{width}}  {ticks:7.2f}  {ran:7.2f}")
    redraw, static = rows["bare redraw"][1], rows["bare static"][1]
    for name, _ in builds:
        f, i = rows[f"{name} fight"][1], rows[f"{name} idle"][1]
        say(f"  {name}: fight / bare redraw {f / max(redraw, 1e-9):.2f} (goal <= 0.50); "
            f"idle - bare static {i - static:+.2f} % of a core (goal <= 1.00)")
    say(f"machine: load average {load()} after")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
