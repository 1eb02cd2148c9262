#!/usr/bin/env python3
"""The program as a user meets it: installed, started on a display with a fresh
data folder, replaying the bundled boss fight into the overlay and the history.

Run as: xvfb-run -a python3 replay_end_to_end_test.py BUILD_DIR METER_DEV SOURCE_DIR ARTIFACT_DIR
The build is installed into a fresh prefix and the installed command is started,
so the start-up search must find the game data where the install put it. The
program runs with QX_PAGE_REPORT=1: each window writes what it shows as
"QXREPORT {json}" lines (meter rows, history entries, skill rows, with the
centre of each), which this test reads and clicks through like a user: the
overlay's rows against meter-dev's snapshot of the same log, the history button,
the fight in the history window, its details window with the skill table. A
screenshot of overlay and details is kept as an artifact.
"""
import glob
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

build_dir, meter_dev, source_dir, artifacts = sys.argv[1:5]
sample = os.path.join(source_dir, "samples", "boss-fight.txt")
os.makedirs(artifacts, exist_ok=True)
GUARD = 180  # seconds before a wait gives up: a hang guard, not a measurement
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def x(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def dump(kind):
    out = subprocess.run([meter_dev, "replay", sample, "--gamedata", os.path.join(source_dir, "data"), "--dump", kind],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


# The overlay's number formats (en-US grouping; k, m, b, t with up to two decimals; DPS in rounded thousands).
def grouped(n):
    return f"{n:,}"


def abbreviated(value):
    for size, unit in ((1e12, "t"), (1e9, "b"), (1e6, "m"), (1e3, "k")):
        if abs(value) >= size:
            text = f"{abs(value) / size:.2f}".rstrip("0").rstrip(".")
            return ("-" if value < 0 else "") + text + unit
    return grouped(value)


def dps_thousands(value):
    thousands = math.floor(value / 1000 + 0.5)
    return f"{grouped(thousands)}k" if thousands > 0 else grouped(math.floor(value + 0.5))


def expected_rows(snapshot, metric):
    """The rows the overlay should show for a snapshot, in its order, with metric(row) as the figure."""
    rows = sorted(snapshot["map"].values(), key=lambda r: -r["dps"])
    shown = sum(math.trunc(r["amount"]) for r in rows)
    return [{"name": r["nickname"], "metric": metric(r), "share": f"{math.trunc(r['amount']) / shown * 100:.1f}%"}
            for r in rows]


class Program:
    """The installed meter with its output read line by line and its windows' reports."""

    def __init__(self, command, data, cwd):
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", QX_PAGE_REPORT="1",
                   QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug",
                   ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        self.proc = subprocess.Popen([command, "--data-dir", data, "--no-capture", "--replay", sample], cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        self.log = []
        self.reports = {}  # window label -> its latest report
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            i = line.find("QXREPORT ")
            if i >= 0:
                try:
                    report = json.loads(line[i + 9:])
                    self.reports[report.get("label", "")] = report
                except ValueError:
                    pass
                continue
            if not self.log or self.log[-1] != line:  # a page warning repeated on every frame, once
                self.log.append(line)

    def wait(self, fn, what):
        end = time.monotonic() + GUARD
        while time.monotonic() < end:
            v = fn()
            if v:
                return v
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise SystemExit("gave up waiting for " + what + "\nreports: " + json.dumps(self.reports)[-3000:] + "\n" +
                         "\n".join(self.log[-100:]))

    def line(self, text):
        return self.wait(lambda: next((l for l in self.log if text in l), None), "a line with '" + text + "'")

    def report(self, label, ready, what):
        """The latest report of the window label once ready(report) holds."""
        def pick():
            r = self.reports.get(label)
            return r if r is not None and ready(r) else None
        return self.wait(pick, what)

    def report_like(self, prefix, ready, what):
        def pick():
            return next((r for l, r in list(self.reports.items()) if l.startswith(prefix) and ready(r)), None)
        return self.wait(pick, what)


def window_of(label):
    """The visible X window the host gave the role label."""
    for wid in x("xdotool", "search", "--onlyvisible", "--name", ".").split():
        if x("xprop", "-id", wid, "WM_WINDOW_ROLE").strip().endswith('"' + label + '"'):
            return wid
    raise SystemExit("no window with the role " + label)


def click(label, at):
    wid = window_of(label)
    x("xdotool", "mousemove", "--window", wid, str(at[0]), str(at[1]))
    x("xdotool", "click", "1")


def shown_rows(report, drop_suffix=False):
    """The rows' texts; drop_suffix leaves out the DPS unit, which follows the page's language."""
    return [{"name": r["name"], "metric": r["metric"].split("/")[0] if drop_suffix else r["metric"], "share": r["share"]}
            for r in report["rows"]]


prefix = tempfile.mkdtemp(prefix="qx-e2e-prefix-")
data = tempfile.mkdtemp(prefix="qx-e2e-data-")
wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
meter = None
try:
    install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(install.returncode == 0, "cmake --install into a fresh prefix")
    command = os.path.join(prefix, "bin", "quorrix-dps-meter")
    check("setcap cap_net_raw,cap_net_admin+eip " + os.path.join(prefix, "libexec", "quorrix-dps-meter", "meter")
          in install.stdout + install.stderr, "the install prints the capture line")

    # Started from elsewhere than the tree, so only the installed data folder can be found.
    meter = Program(command, data, prefix)
    meter.line("Loaded 2 DOT skill IDs")
    check(True, "the installed meter found its game data")
    answer = meter.line("replay_file: ")
    lines_in_log = sum(1 for l in open(sample) if l.strip() and not l.startswith("#"))
    check(f"Replay complete. {lines_in_log} packets," in answer, "the sample is replayed at start: " + answer)

    # The history holds the replayed fight, with the totals the developer tool gives.
    expected = dump("fights")
    files = glob.glob(os.path.join(data, "history", "*.json"))
    check(len(files) == 1 and len(expected) == 1, f"one fight in the history: {files}")
    fight_id = None
    if len(files) == 1 and len(expected) == 1:
        stored, fight = json.load(open(files[0])), expected[0]
        fight_id = str(stored["id"])
        for key in ("id", "bossName", "totalDamage", "durationMs", "targetId"):
            check(stored[key] == fight[key], f"history {key}: {stored[key]!r} == {fight[key]!r}")
        names = [a["nickname"] for a in stored["actors"]]
        check(names == [a["nickname"] for a in fight["actors"]], f"history actors {names}")

    # The overlay's rows: names, order and figures as meter-dev's snapshot of the same log gives them.
    snapshot = dump("snapshot:bossTargets")
    by_dps = expected_rows(snapshot, lambda r: dps_thousands(r["dps"]))
    by_damage = expected_rows(snapshot, lambda r: abbreviated(math.trunc(r["amount"])))
    print("meter-dev rows: " + json.dumps(by_damage), flush=True)
    meter.line("main window: page loaded")
    try:
        main = meter.report("main", lambda r: shown_rows(r, drop_suffix=True) == by_dps, "the overlay's rows by DPS")
        check(True, "overlay rows by DPS: " + json.dumps(shown_rows(main), ensure_ascii=False))
    except SystemExit as e:
        check(False, "overlay rows by DPS " + json.dumps(by_dps) + ": " + str(e)[:1500])
        main = meter.reports.get("main", {})
    if main.get("metricButton"):
        click("main", main["metricButton"]["at"])
        try:
            main = meter.report("main", lambda r: shown_rows(r) == by_damage, "the overlay's rows by damage")
            check(True, "overlay rows by damage after the metric button: " + json.dumps(shown_rows(main)))
        except SystemExit as e:
            check(False, "overlay rows by damage " + json.dumps(by_damage) + ": " + str(e)[:1500])

    # The history button opens the history window, which lists the fight; opening it shows its details.
    click("main", meter.report("main", lambda r: r.get("historyButton"), "the history button")["historyButton"]["at"])
    history = meter.report("history", lambda r: r["historyRows"] or r["historyGroups"], "the history window's list")
    if not history["historyRows"]:
        click("history", history["historyGroups"][0]["at"])
        history = meter.report("history", lambda r: r["historyRows"], "the fight under its group")
    listed = [r["id"] for r in history["historyRows"]]
    check(listed == [fight_id], f"the history window lists the replayed fight: {listed}")
    if fight_id is not None:
        check(snapshot["targetName"] in history["historyRows"][0]["title"] + " ".join(
              g["title"] for g in history["historyGroups"]), "the history entry names the boss")
    click("history", history["historyRows"][0]["at"])
    details = meter.report_like("details", lambda r: len(r["skills"]) > 0, "the details window's skill table")
    check(details["label"].startswith("details-" + str(fight_id)),
          "the fight opens in a details window of its own: " + details["label"])
    skills = details["skills"]
    check(all(s["name"] and s["dmg"] for s in skills), f"{len(skills)} skill rows with names and damage: {skills[:3]}")
    # The history window closed as a user closes it, so the picture shows the overlay over the details.
    x("xdotool", "windowactivate", "--sync", window_of("history"))
    x("xdotool", "key", "--clearmodifiers", "alt+F4")
    x("xdotool", "windowactivate", "--sync", window_of(details["label"]))
    x("xdotool", "windowactivate", "--sync", window_of("main"))
    time.sleep(2)  # the windows finish painting; time for the picture only
    shot = os.path.join(artifacts, "e2e-overlay-details.png")
    subprocess.run(["import", "-window", "root", shot], capture_output=True)
    print("screenshot: " + shot, flush=True)

    x("xdotool", "key", "--clearmodifiers", "alt+F4")
    code = meter.proc.wait(timeout=GUARD)
    check(code == 0, f"closing the overlay ends the program with 0 (got {code})")
finally:
    if meter and meter.proc.poll() is None:
        meter.proc.kill()
    if failures and meter:
        print("\n".join(meter.log[-80:]))
    wm.terminate()
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.rmtree(data, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
