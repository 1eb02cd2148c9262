#!/usr/bin/env python3
"""The program as a user meets it: installed, started on a display with a fresh
data folder, replaying the bundled boss fight into the overlay and the history.

Run as: xvfb-run -a python3 replay_end_to_end_test.py BUILD_DIR METER_DEV SOURCE_DIR ARTIFACT_DIR
The build is installed into a fresh prefix and the installed command is started,
so the start-up search must find the game data where the install put it. The
windows are read and clicked through meter_windows (what each window shows, from
the program's own reports): the overlay's rows against meter-dev's snapshot of
the same log, the history button, the fight in the history window, its details
window with the skill table. A screenshot of overlay and details is kept.
"""
import glob
import json
import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import check, colours, failures, poll, stacked_above, stacking, start_openbox  # noqa: E402
from meter_windows import Meter, click, close, raise_window, screenshot, window_of  # noqa: E402

build_dir, meter_dev, source_dir, artifacts = sys.argv[1:5]
sample = os.path.join(source_dir, "samples", "boss-fight.txt")
os.makedirs(artifacts, exist_ok=True)

# Where the details window of the fight draws on the 1280x800 screen (left, top, width, height), and how
# many colours each place shows once painted: its DPS chart, and the bars of its first two buff lanes,
# which come a moment after the chart while the buff names load.
PAINTED_PLACES = [((360, 490, 800, 150), 64), ((360, 672, 800, 70), 8)]
# The skill columns that a fresh profile shows, in the table's order.
FRESH_COLUMNS = ["name", "hit", "dmg", "dmgpct", "mhit", "mdmg", "crit", "parry", "perfect", "double", "back", "frontal",
                 "mindmg", "avgdmg", "maxdmg"]


def dump(kind):
    out = subprocess.run([meter_dev, "replay", sample, "--gamedata", os.path.join(source_dir, "data"), "--dump", kind],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


# The windows' number formats (en-US grouping; k, m, b, t with up to two decimals; DPS in rounded thousands).
def grouped(n):
    return f"{n:,}"


def abbreviated(value):
    for size, unit in ((1e12, "t"), (1e9, "b"), (1e6, "m"), (1e3, "k")):
        if abs(value) >= size:
            text = f"{abs(value) / size:.2f}".rstrip("0").rstrip(".")
            return ("-" if value < 0 else "") + text + unit
    return grouped(value)


def compact(value):
    """The details view's figures: m or k with two decimals kept."""
    for size, unit in ((1e6, "m"), (1e3, "k")):
        if abs(value) >= size:
            return f"{value / size:.2f}{unit}"
    return str(math.floor(value + 0.5))


def dps_thousands(value):
    thousands = math.floor(value / 1000 + 0.5)
    return f"{grouped(thousands)}k" if thousands > 0 else grouped(math.floor(value + 0.5))


def expected_rows(snapshot, metric):
    """The rows the overlay should show for a snapshot, in its order, with metric(row) as the figure."""
    rows = sorted(snapshot["map"].values(), key=lambda r: -r["dps"])
    shown = sum(math.trunc(r["amount"]) for r in rows)
    return [{"name": r["nickname"], "metric": metric(r), "share": f"{math.trunc(r['amount']) / shown * 100:.1f}%"}
            for r in rows]


def shown_rows(report, drop_suffix=False):
    """The rows' texts; drop_suffix leaves out the DPS unit, which follows the page's language."""
    return [{"name": r["name"], "metric": r["metric"].split("/")[0] if drop_suffix else r["metric"], "share": r["share"]}
            for r in report["rows"]]


prefix = tempfile.mkdtemp(prefix="qx-e2e-prefix-")
# The data folder does not exist yet: the meter makes it, as at a first start.
data_parent = tempfile.mkdtemp(prefix="qx-e2e-data-")
data = os.path.join(data_parent, "data")
wm = start_openbox()
meter = None
try:
    install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(install.returncode == 0, "cmake --install into a fresh prefix")
    command = os.path.join(prefix, "bin", "quorrix-dps-meter")
    check("sudo setcap cap_net_raw=ep " + os.path.join(prefix, "libexec", "quorrix-dps-meter", "meter-capture")
          in install.stdout + install.stderr, "the install prints the capture helper's line")
    check("fonts-noto-cjk" in install.stdout + install.stderr, "the install names the CJK font package")

    # Started from elsewhere than the tree, so only the installed data folder can be found.
    meter = Meter(command, ["--data-dir", data, "--no-capture", "--replay", sample], cwd=prefix)
    meter.line("Loaded 2 DOT skill IDs")
    check(True, "the installed meter found its game data")
    answer = meter.line("replay_file: ")
    lines_in_log = sum(1 for l in open(sample) if l.strip() and not l.startswith("#"))
    check(f"Replay complete. {lines_in_log} packets," in answer, "the sample is replayed at start: " + answer)

    # The history holds the replayed fight, with the totals the developer tool gives.
    expected = dump("fights")
    files = glob.glob(os.path.join(data, "history", "*.json"))
    check(len(files) == 1 and len(expected) == 1, f"one fight in the history: {files}")
    fight_id, fight_skills = None, []
    if len(files) == 1 and len(expected) == 1:
        stored, fight = json.load(open(files[0])), expected[0]
        fight_id = str(stored["id"])
        fight_skills = fight["details"]["skills"]
        for key in ("id", "bossName", "totalDamage", "durationMs", "targetId"):
            check(stored[key] == fight[key], f"history {key}: {stored[key]!r} == {fight[key]!r}")
        names = [a["nickname"] for a in stored["actors"]]
        check(names == [a["nickname"] for a in fight["actors"]], f"history actors {names}")

    # The overlay's rows: names, order and figures as meter-dev's snapshot of the same log gives them,
    # by DPS (the default) and by damage after a click on the metric button.
    snapshot = dump("snapshot:bossTargets")
    by_dps = expected_rows(snapshot, lambda r: dps_thousands(r["dps"]))
    by_damage = expected_rows(snapshot, lambda r: abbreviated(math.trunc(r["amount"])))
    print("meter-dev rows: " + json.dumps(by_damage), flush=True)
    meter.line("main window: page loaded")
    main = {}
    for name, expected_texts, shown in (("by DPS", by_dps, lambda r: shown_rows(r, drop_suffix=True)),
                                        ("by damage after the metric button", by_damage, shown_rows)):
        if name != "by DPS" and main.get("metricButton"):
            # A click the page never saw (once, on a loaded machine) is made again; one it saw changes the
            # button's text, and a second would go on to the next metric.
            before = main["metricButton"].get("text")
            click("main", main["metricButton"]["at"])
            if not poll(lambda: ((meter.reports.get("main") or {}).get("metricButton") or {}).get("text") != before,
                        guard=15):
                print("note: the metric button still reads %r after a click: clicked again" % before, flush=True)
                click("main", main["metricButton"]["at"])
        try:
            main = meter.report("main", lambda r: shown(r) == expected_texts, "the overlay's rows " + name)
            check(True, f"overlay rows {name}: " + json.dumps(shown_rows(main), ensure_ascii=False))
        except SystemExit as e:
            check(False, f"overlay rows {name} {json.dumps(expected_texts)}: " + str(e)[:1500])
            main = meter.reports.get("main", {})

    # The history button opens the history window, which lists the fight; opening it shows its details.
    history = meter.open_history()
    overlay = window_of("main")
    check(bool(poll(lambda: stacked_above(overlay, [window_of("history")]), guard=20)),
          f"the overlay stays above the history window (stacking {stacking()})")
    screenshot(os.path.join(artifacts, "e2e-overlay-history.png"))
    listed = [r["id"] for r in history["historyRows"]]
    check(listed == [fight_id], f"the history window lists the replayed fight: {listed}")
    titles = [history["historyRows"][0]["title"]] + [g["title"] for g in history["historyGroups"]]
    check(snapshot["targetName"] in " ".join(titles), f"the history entry names the boss: {titles}")
    details = meter.open_fight(history)
    check(details["label"].startswith("details-" + str(fight_id)),
          "the fight opens in a details window of its own: " + details["label"])
    # The skill names follow the page's language; their damage, largest first, is meter-dev's.
    skills = details["skills"]
    check(all(s["name"] for s in skills), f"{len(skills)} named skill rows: {skills[:3]}")
    want = [compact(s["dmg"]) for s in sorted(fight_skills, key=lambda s: -s["dmg"])]
    check([s["dmg"] for s in skills] == want, f"skill damage {[s['dmg'] for s in skills]} == {want}")
    # At the window's default size a fresh profile's columns stand whole beside the sidebar, and every stat
    # tile shows whole under the party bars (the web engine's fonts decide the widths, so only it can tell).
    def laid_out(report):
        layout = report.get("detailsLayout") or {}
        return (len(layout.get("columns", [])) == len(FRESH_COLUMNS) and len(layout.get("tiles", [])) == 11
                and all(c["whole"] for c in layout["columns"] + layout["tiles"]))
    try:
        layout = meter.wait(lambda: next((r for l, r in list(meter.reports.items())
                                          if l.startswith("details") and laid_out(r)), None),
                            "every default column and tile whole", guard=30)["detailsLayout"]
    except SystemExit:
        layout = meter.reports.get(details["label"], {}).get("detailsLayout") or {}
    check(layout.get("window") == [1180, 760], f"the fight window opens at its default size: {layout.get('window')}")
    check([c["key"] for c in layout.get("columns", [])] == FRESH_COLUMNS and all(c["whole"] for c in layout["columns"]),
          f"every default column is whole in the table: {layout.get('columns')}")
    check(len(layout.get("tiles", [])) == 11 and all(t["whole"] for t in layout["tiles"]),
          f"every stat tile is whole in the sidebar: {layout.get('tiles')}")

    # The overlay over the details in the picture, kept there by the program itself. The history window
    # stays open: a close key sent while the window manager still moves the focus could land on the details
    # window instead.
    raise_window(details["label"])
    tools = [window_of(details["label"]), window_of("history")]
    check(bool(poll(lambda: stacked_above(overlay, tools), guard=20)),
          f"the overlay stays above the details and history windows (stacking {stacking()})")
    # The page has its rows before the web engine paints them: wait until the fight's DPS chart and buff
    # lanes, below the overlay, are on the screen (an unpainted or empty place is one or two flat colours).
    shot = os.path.join(tempfile.gettempdir(), "qx-e2e-chart-%d.png" % os.getpid())
    check(poll(lambda: all(colours(shot, place) >= least for place, least in PAINTED_PLACES), every=1, guard=90),
          "the fight's details are painted")
    screenshot(os.path.join(artifacts, "e2e-overlay-details.png"))

    close("main")
    code = meter.proc.wait(timeout=180)
    check(code == 0, f"closing the overlay ends the program with 0 (got {code})")

    # Everything under the data folder is the user's alone, the web engine's storage and cache included.
    open_to_others = []
    for root, dirs, files in os.walk(data):
        for path in [root] + [os.path.join(root, n) for n in dirs + files]:
            st = os.lstat(path)
            if not stat.S_ISLNK(st.st_mode) and st.st_mode & 0o077:
                open_to_others.append(f"{os.path.relpath(path, data_parent)} {oct(st.st_mode & 0o777)}")
    check(os.path.isdir(os.path.join(data, "webview")), "the web engine keeps its storage in the data folder")
    check(not open_to_others, f"no entry of the data folder is open to others: {open_to_others[:12]}")
finally:
    if meter:
        meter.stop()
        if failures:
            print("\n".join(meter.log[-80:]))
    wm.terminate()
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.rmtree(data_parent, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
