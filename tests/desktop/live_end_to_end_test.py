#!/usr/bin/env python3
"""The meter live, as a player runs it: installed, capture on and pinned to the
loopback device through its settings, a game window on the display, and a game
server on loopback sending the bundled boss fight at ten times its pace, cut
into segments of 1 to 97 bytes.

Run as: xvfb-run -a python3 live_end_to_end_test.py BUILD_DIR METER_DEV SOURCE_DIR ARTIFACT_DIR
Exits 77 (skipped) where capture is not allowed (not root, no libpcap, no
loopback device).

First a short run where only the window's executable is the game's (a Windows
path as argv[0], as under Wine): the window is found and the port locked. Then
the fight, with a window whose title names the game: the port is locked, the
overlay's rows appear and grow during the fight, and at the end show the names,
order and shares that the developer tool's replay of the frames sent gives; a
zone change saves the fight to the history; closing the overlay exits 0.

The meter captures everything on the loopback device, so the test runs alone
(ctest's RUN_SERIAL): another test's game-like traffic there would be locked on.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import check, failures, poll, start_openbox  # noqa: E402
from live_game import (WINE_GAME_PATH, GameServer, read_packet_log, start_game_window,  # noqa: E402
                       stop_game_window)
from meter_windows import Meter, close, screenshot  # noqa: E402

SKIP = 77
FACTOR = 10  # the three-minute fight in 18 s
# Every wait, the install's included, ends by this time, so that a fault fails the test within two minutes;
# a wait's own guard is shorter where it can be. The start of the web engine on a loaded machine takes longest.
BUDGET_S = 120
deadline = time.monotonic() + BUDGET_S


def guard(seconds):
    return max(1.0, min(seconds, deadline - time.monotonic()))

build_dir, meter_dev, source_dir, artifacts = sys.argv[1:5]
sample = os.path.join(source_dir, "samples", "boss-fight.txt")
game_data = os.path.join(source_dir, "data")
os.makedirs(artifacts, exist_ok=True)


def skip(reason):
    print("skipped: " + reason, flush=True)
    sys.exit(SKIP)


def loopback_device():
    """The label capture gives the loopback device, or None. libpcap lists Linux's loopback as "lo"."""
    out = subprocess.run([meter_dev, "list-devices"], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    labels = [l.strip() for l in out.stdout.splitlines()]
    return next((l for l in labels if l == "lo" or "loopback" in l.lower()), None)


# QX_LIVE_COMMAND: an installed command to run (the package's, run by a member of its capture group)
# instead of this build installed into a prefix of the test's own.
installed_command = os.environ.get("QX_LIVE_COMMAND")
if os.geteuid() != 0 and not installed_command:
    skip("live capture needs root here (a prefix install's capture helper has no capability)")
device = loopback_device()
if not device:
    skip("libpcap lists no loopback device with addresses (is libpcap0.8 installed?)")


def dump(log, kind):
    out = subprocess.run([meter_dev, "replay", log, "--gamedata", game_data, "--dump", kind],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise SystemExit(f"meter-dev replay {kind} failed: {out.stderr}")
    return json.loads(out.stdout)


def amount(text):
    """A damage figure as the overlay abbreviates it ("1.23m", "45.6k", "789")."""
    m = re.fullmatch(r"(-?[\d.,]+)([kmbt]?)", text.strip())
    if not m:
        return None
    return float(m.group(1).replace(",", "")) * {"": 1, "k": 1e3, "m": 1e6, "b": 1e9, "t": 1e12}[m.group(2)]


def total(report):
    values = [amount(r["metric"]) for r in report.get("rows", [])]
    return sum(values) if values and None not in values else None


def expected_rows(snapshot):
    """Names, order and shares as the overlay gives them for a snapshot (largest DPS first)."""
    rows = sorted(snapshot["map"].values(), key=lambda r: -r["dps"])
    shown = sum(int(r["amount"]) for r in rows)
    return [{"name": r["nickname"], "share": f"{int(r['amount']) / shown * 100:.1f}%"} for r in rows]


def shown_rows(report):
    return [{"name": r["name"], "share": r["share"]} for r in report.get("rows", [])]


class MainReports:
    """Every distinct report of the overlay, with when it came."""

    def __init__(self, meter):
        self.meter, self.seen, self.stop = meter, [], threading.Event()
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self):
        last = None
        while not self.stop.is_set():
            r = self.meter.reports.get("main")
            if r is not None and r is not last:
                self.seen.append((time.monotonic(), r))
                last = r
            time.sleep(0.02)


def wait_line(meter, text, seconds):
    """The first line of the meter's output that holds text, waiting at most guard seconds."""
    return meter.wait(lambda: next((l for l in meter.log if text in l), None), f"a line with '{text}'",
                      guard=guard(seconds))


def line_after(lines, first, then):
    """The first line holding `then` after one holding `first`, or None."""
    start = next((i for i, l in enumerate(lines) if first in l), None)
    return None if start is None else next((l for l in lines[start + 1:] if then in l), None)


def start_meter(command, data, prefix):
    return Meter(command, ["--data-dir", data], cwd=prefix)


def pin_settings(data):
    """The capture device chosen by hand in the settings, as the settings view stores it, and damage
    figures rather than DPS on the overlay, so that each row's figure only grows."""
    for key, value in (("dpsMeter.autoDetectDevice", "false"), ("dpsMeter.manualDevice", device),
                       ("dpsMeter.displayMode", "totalDamage")):
        subprocess.run([meter_dev, "settings", "--dir", data, "set", key, value], check=True, capture_output=True,
                       timeout=guard(30))


def quit_by_closing(meter):
    close("main")
    try:
        return meter.proc.wait(timeout=guard(30))
    except subprocess.TimeoutExpired:
        return "still running 30 s after the close"


def window_by_executable(command, prefix, scratch):
    """Only the window's process names the game (argv[0] a Windows path ending in AION2.exe)."""
    data = tempfile.mkdtemp(prefix="qx-live-exe-", dir=scratch)
    pin_settings(data)
    window = start_game_window("Game client", wine_path=WINE_GAME_PATH)
    server = GameServer(os.path.join(scratch, "exe-sent.txt"), guard=guard(60))
    meter = start_meter(command, data, prefix)
    try:
        found = wait_line(meter, "AION2 window found", 60)
        check("Game client" in found, "the window of a process named AION2.exe is the game's: " + found.strip())
        locked = wait_line(meter, "Combat port locked:", 20)
        check(locked.strip().endswith(f"Combat port locked: {server.port}"),
              f"the marker traffic locks the server's port {server.port}: " + locked.strip())
    except BaseException:
        print("\n".join(meter.log[-60:]))
        raise
    finally:
        meter.stop()
        server.stop()
        stop_game_window(window)
        if failures:
            print("\n".join(meter.log[-60:]))


def effective_capabilities(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1], 16) for l in f if l.startswith("CapEff:"))


def check_capabilities(meter_pid):
    """While capturing, the meter holds no capability; its capture helper, its child, cap_net_raw alone."""
    check(effective_capabilities(meter_pid) == 0, f"the meter holds no capability while capturing "
          f"(CapEff {effective_capabilities(meter_pid):#x})")
    # Each thread's children: the helper's parent is the thread that started it.
    children = [c for task in glob.glob(f"/proc/{meter_pid}/task/*/children") for c in open(task).read().split()]
    # By its name: a process that holds a capability lets no other read its exe link.
    helpers = [int(c) for c in children if open(f"/proc/{c}/status").readline().split()[1:] == ["meter-capture"]]
    check(len(helpers) == 1, f"the meter's capture helper runs ({children})")
    if helpers:
        caps = effective_capabilities(helpers[0])
        check(caps == 1 << 13, f"the capture helper holds cap_net_raw alone (CapEff {caps:#x})")


def live_fight(command, prefix, scratch):
    data = tempfile.mkdtemp(prefix="qx-live-data-", dir=scratch)
    pin_settings(data)
    sent = os.path.join(scratch, "sent.txt")
    window = start_game_window("AION2 - live test")
    server = GameServer(sent, factor=FACTOR, guard=guard(100))
    meter = start_meter(command, data, prefix)
    reports = MainReports(meter)
    try:
        started = time.monotonic()
        found = wait_line(meter, "AION2 window found", 60)
        check('"AION2 - live test"' in found, "the window titled for the game is found: " + found.strip())
        wait_line(meter, f"Capture active on {device}", 20)
        if os.geteuid() != 0:
            check_capabilities(meter.proc.pid)
        locked = wait_line(meter, "Combat port locked:", 20)
        check(locked.strip().endswith(f"Combat port locked: {server.port}"),
              f"the capture locks the server's port {server.port} after {server.markers_sent} marker messages")
        # The fight starts once the overlay's page shows: its rows are watched as they grow.
        meter.wait(lambda: (meter.reports.get("main") or {}).get("metricButton", {}).get("text") == "DMG",
                   "the overlay's page, showing damage figures", guard=guard(60))

        server.go()
        fight_start = time.monotonic()
        server.fight(read_packet_log(sample))
        if not server.wait_idle(guard(180 / FACTOR + 20)):
            raise SystemExit("the server did not finish the fight")
        fight_end = time.monotonic()
        check(server.error is None, f"the server sent the fight in {fight_end - fight_start:.1f} s ({server.error})")

        during = [(t, total(r)) for t, r in reports.seen if fight_start <= t <= fight_end and total(r)]
        rising = [during[0]] if during else []
        for t, v in during[1:]:
            if v > rising[-1][1]:
                rising.append((t, v))
        check(len(rising) >= 3, f"the overlay's totals rose {len(rising)} times during the fight: "
              + ", ".join(f"{v:.0f}@{t - fight_start:.1f}s" for t, v in rising[:6]) + " ...")
        first_rows = next((t for t, r in reports.seen if t >= fight_start and r.get("rows")), None)
        check(first_rows is not None and first_rows < fight_start + 10,
              "rows appear early in the fight" + (f" ({first_rows - fight_start:.1f} s)" if first_rows else ""))

        # The whole fight as the developer tool replays the frames the server sent.
        snapshot = dump(sent, "snapshot:bossTargets")
        want = expected_rows(snapshot)
        try:
            main = meter.wait(lambda: next((r for r in [meter.reports.get("main")] if r and shown_rows(r) == want), None),
                              "the overlay's rows as the replay gives them", guard=guard(15))
            check(True, "overlay rows at the end: " + json.dumps([(r["name"], r["metric"], r["share"])
                                                                  for r in main["rows"]], ensure_ascii=False))
        except SystemExit as e:
            check(False, f"overlay rows {json.dumps(want)}: {str(e)[:1500]}")
        screenshot(os.path.join(artifacts, "live-overlay.png"))

        fights = dump(sent, "fights")
        check(len(fights) == 1, f"the replay has one fight ({len(fights)})")
        history = os.path.join(data, "history")
        time.sleep(2)  # a zone change ends the fight once no damage came for 1.5 s
        # A fight of more than 15 s may already be stored, as it stood then, by the background save; the
        # zone change's save is the one that counts.
        before_zone = len(meter.log)
        server.zone_change()
        saved = meter.wait(lambda: line_after(meter.log[before_zone:], "before combat data is cleared", "Fight saved:"),
                           "the fight saved on the zone change", guard=guard(15))
        files = glob.glob(os.path.join(history, "*.json"))
        check(len(files) == 1, f"the zone change saves the fight to the history ({saved.strip()}): {files}")
        if files and len(files) == 1 and len(fights) == 1:
            stored = json.load(open(files[0]))
            for key in ("bossName", "totalDamage", "targetId"):
                check(stored[key] == fights[0][key], f"history {key}: {stored[key]!r} == {fights[0][key]!r}")
            check([a["nickname"] for a in stored["actors"]] == [a["nickname"] for a in fights[0]["actors"]],
                  "history actors " + ", ".join(a["nickname"] for a in stored["actors"]))

        code = quit_by_closing(meter)
        check(code == 0, f"closing the overlay ends the program with 0 (got {code})")
        print(f"live run: {time.monotonic() - started:.1f} s", flush=True)
    except BaseException:
        print("\n".join(meter.log[-80:]))
        raise
    finally:
        reports.stop.set()
        meter.stop()
        server.stop()
        stop_game_window(window)
        if failures:
            print("\n".join(meter.log[-80:]))


scratch = tempfile.mkdtemp(prefix="qx-live-")
prefix = os.path.join(scratch, "prefix")
wm = start_openbox()
try:
    started = time.monotonic()
    if installed_command:
        command = installed_command
        prefix = scratch
    else:
        install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True,
                                 text=True, timeout=guard(60))
        check(install.returncode == 0, f"cmake --install into a fresh prefix ({time.monotonic() - started:.1f} s)")
        command = os.path.join(prefix, "bin", "quorrix-dps-meter")
    window_by_executable(command, prefix, scratch)
    live_fight(command, prefix, scratch)
finally:
    wm.terminate()
    shutil.rmtree(scratch, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
