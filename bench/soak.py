#!/usr/bin/env python3
"""The meter live for a long while (a benchmark, not a test).

Run through bench/soak.sh, or as root (capture) under a virtual X server:
  xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/soak.py METER METER_DEV SAMPLE_LOG MINUTES
A game window and a loopback game server (tests/desktop/live_game.py) stand in
for the game; the meter captures on the loopback device, pinned to it in its
settings. The server sends the sample's fight at its recorded pace again and
again, a zone change after each; now and then the history and a fight's details
window, or the settings window, are opened and closed again.

Every minute one line: the PSS and RSS of the tree and of each process (the
meter and its web engine's processes), the CPU of each over the minute, the
files in the history folder, the warning and error lines the log gained. At the
end the meter is asked to show its history and closed, and one line sums up:
  soak: N minutes, F fights, pss start S MiB, pss end E MiB, pss max M MiB, cpu mean C % of one core, errors K
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "desktop"))
sys.path.insert(0, here)
import proc_tree  # noqa: E402
from desktop_support import start_openbox  # noqa: E402
from live_game import GameServer, read_packet_log, start_game_window, stop_game_window  # noqa: E402
from meter_windows import Meter, click, close, raise_window  # noqa: E402

SAMPLE_EVERY_S = 60
CYCLE_EVERY_S = 150  # windows opened and closed, in turn history + details and settings
# Log lines at warning level or above: the meter's own ("<time> warning ..."), and the page's console
# errors and warnings as the web engine writes them ("<script>:<line>:<column>: CONSOLE ERROR ...").
PROBLEM = re.compile(r"^\S+ +(warning|error|critical) | CONSOLE (JS )?(ERROR|WARN)")
ERROR = re.compile(r"^\S+ +(error|critical) | CONSOLE (JS )?ERROR")


def say(text):
    print(text, flush=True)


def loopback_label(meter_dev):
    out = subprocess.run([meter_dev, "list-devices"], capture_output=True, text=True).stdout.split("\n")
    return next((l.strip() for l in out if l.strip() == "lo" or "loopback" in l.lower()), None)


def live_data_folder(meter_dev, data):
    """A data folder whose settings pin capture to the loopback device; returns the device."""
    device = loopback_label(meter_dev)
    if not device:
        raise SystemExit("soak: libpcap lists no loopback device")
    for key, value in (("dpsMeter.autoDetectDevice", "false"), ("dpsMeter.manualDevice", device)):
        subprocess.run([meter_dev, "settings", "--dir", data, "set", key, value], check=True, capture_output=True)
    return device


class Fights:
    """The server's fights, one after another: each followed after a pause by a zone change that
    ends it, until stopped."""

    def __init__(self, server, frames):
        self.server, self.frames, self.count = server, frames, 0
        self.next_at, self.state = 0.0, "idle"

    def step(self, now):
        if now < self.next_at:
            return
        if self.state == "idle":
            self.server.fight(self.frames)
            self.state = "fighting"
        elif self.state == "fighting" and self.server.idle.is_set():
            self.count += 1
            self.state, self.next_at = "ended", now + 3  # no damage for more than 1.5 s
        elif self.state == "ended":
            self.server.zone_change()
            self.state, self.next_at = "idle", now + 3


def tree_line(minute, s, prev, history_files, new_problems):
    parts = []
    for p in s.processes:
        cpu = ""
        if prev is not None:
            before = next((q.cpu_ticks for q in prev.processes if q.pid == p.pid), 0)
            cpu = f" cpu {100 * (p.cpu_ticks - before) / proc_tree.TICKS_PER_S / (s.at - prev.at):.1f}%"
        parts.append(f"{p.kind}[{p.pid}] pss {p.pss_mib:.1f} rss {p.rss_mib:.1f}{cpu}")
    total_cpu = ""
    if prev is not None:
        total_cpu = f", cpu {100 * (s.cpu_s - tree_cpu_of(prev, s)) / (s.at - prev.at):.1f} %"
    return (f"minute {minute:3d}: pss {s.pss_mib:.1f} MiB, rss {s.rss_mib:.1f} MiB{total_cpu}, history {history_files} "
            f"files, log +{new_problems} warn/error | " + "; ".join(parts))


def tree_cpu_of(prev, now):
    """The earlier CPU time of the processes alive now (one that started since counts from 0)."""
    return sum(q.cpu_ticks for q in prev.processes if any(p.pid == q.pid for p in now.processes)) / proc_tree.TICKS_PER_S


TOOL_WINDOWS = ("history", "details", "settings")


def forget_tool_reports(meter):
    """The last reports of closed windows stay in meter.reports; a new window must be read afresh."""
    for label in list(meter.reports):
        if label.startswith(TOOL_WINDOWS):
            meter.reports.pop(label, None)


def close_tool_windows():
    """Whatever tool window a failed cycle left open."""
    for role in alive_windows():
        if role.startswith(TOOL_WINDOWS):
            close(role)
            time.sleep(2)


def window_cycle(meter, turn):
    """Opens and closes the history and a fight's details, or the settings window."""
    forget_tool_reports(meter)
    raise_window("main")  # a click on the overlay's buttons must not land on a window above it
    if turn % 2 == 0:
        history = meter.open_history()
        details = meter.open_fight(history)
        time.sleep(5)
        close(details["label"])
        meter.wait(lambda: not any(l.startswith("details") for l in alive_windows()), "the details window to close", 30)
        close("history")
        meter.wait(lambda: "history" not in alive_windows(), "the history window to close", 30)
        return "history + details"
    main = meter.report("main", lambda r: r.get("settingsButton"), "the settings button")
    click("main", main["settingsButton"]["at"])
    meter.wait(lambda: "settings" in alive_windows(), "the settings window", 30)
    time.sleep(5)
    close("settings")
    meter.wait(lambda: "settings" not in alive_windows(), "the settings window to close", 30)
    return "settings"


def window_cycles(meter, end, done):
    """A window cycle every CYCLE_EVERY_S until a minute before the end, beside the sampling."""
    turn = 0
    while not done.wait(CYCLE_EVERY_S) and time.monotonic() + 60 < end:
        try:
            say(f"    windows: {window_cycle(meter, turn)} opened and closed")
        except SystemExit as e:
            say("    windows: failed: " + str(e).split("\n")[0])
            close_tool_windows()
        turn += 1


def alive_windows():
    """The roles of the visible windows of the display."""
    out = set()
    for wid in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                              text=True).stdout.split():
        role = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], capture_output=True, text=True).stdout
        if '"' in role:
            out.add(role.split('"')[1])
    return out


def main(meter_bin, meter_dev, sample_log, minutes):
    if os.geteuid() != 0:
        raise SystemExit("soak: live capture needs root here")
    os.environ["NO_COLOR"] = "1"
    scratch = tempfile.mkdtemp(prefix="qx-soak-")
    data = os.path.join(scratch, "data")
    device = live_data_folder(meter_dev, data)
    frames = read_packet_log(sample_log)
    wm = start_openbox()
    window = start_game_window("AION2 soak")
    server = GameServer(os.path.join(scratch, "sent.txt"), factor=1.0, guard=minutes * 60 + 900)
    meter = Meter(meter_bin, ["--data-dir", data])
    samples, problems, errors, seen_lines = [], 0, 0, 0
    fights = Fights(server, frames)
    try:
        meter.wait(lambda: any("Combat port locked" in l for l in meter.log), "the combat port lock", 60)
        meter.wait(lambda: meter.reports.get("main"), "the overlay's first report", 60)
        server.go()
        say(f"soak: {minutes:g} minutes, meter pid {meter.proc.pid}, server port {server.port}, device {device}, "
            f"load {' '.join(open('/proc/loadavg').read().split()[:3])}")
        start = time.monotonic()
        end = start + minutes * 60
        next_sample, prev, done = start, None, threading.Event()
        cycles = threading.Thread(target=window_cycles, args=(meter, end, done), daemon=True)
        cycles.start()
        while True:
            now = time.monotonic()
            if now >= next_sample:
                s = proc_tree.sample(meter.proc.pid)
                new = meter.log[seen_lines:]
                seen_lines += len(new)
                bad = [l for l in new if PROBLEM.search(l)]
                problems += len(bad)
                errors += sum(1 for l in bad if ERROR.search(l))
                history = os.path.join(data, "history")
                files = len(os.listdir(history)) if os.path.isdir(history) else 0
                say(tree_line(len(samples), s, prev, files, len(bad)))
                for l in bad[:5]:
                    say("    log: " + l[:300])
                samples.append((s, prev))
                prev = s
                next_sample += SAMPLE_EVERY_S
                if now >= end:
                    break
            if meter.proc.poll() is not None:
                say(f"soak: the meter ended by itself with {meter.proc.returncode}")
                break
            fights.step(time.monotonic())
            time.sleep(0.2)

        done.set()
        cycles.join(timeout=120)
        answering = "no"
        if meter.proc.poll() is None:
            try:
                forget_tool_reports(meter)
                raise_window("main")
                history = meter.open_history()
                answering = f"yes (the history window lists {len(history['historyRows'])} fight row(s))"
            except SystemExit as e:
                answering = "no: " + str(e).split("\n")[0]
            close_tool_windows()  # a close key sent to the overlay must not land on a window above it
            raise_window("main")
            close("main")
            try:
                code = meter.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                code = "still running 60 s after the close"
            say(f"soak: meter answering at the end: {answering}; closing the overlay ended it with {code}")
        first = [s for s, _ in samples if s.at - samples[0][0].at >= 5 * 60] or [samples[-1][0]]
        cpus = [100 * (s.cpu_s - tree_cpu_of(p, s)) / (s.at - p.at) for s, p in samples if p is not None]
        say(f"soak: {round((samples[-1][0].at - samples[0][0].at) / 60)} minutes, {fights.count} fights, "
            f"pss start {first[0].pss_mib:.1f} MiB, pss end {samples[-1][0].pss_mib:.1f} MiB, "
            f"pss max {max(s.pss_mib for s, _ in samples):.1f} MiB, "
            f"cpu mean {sum(cpus) / max(len(cpus), 1):.1f} % of one core, errors {errors}")
        say(f"soak: warning and error lines in the log {problems}; the start is the sample five minutes in")
    finally:
        meter.stop()
        server.stop()
        stop_game_window(window)
        wm.terminate()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]))
