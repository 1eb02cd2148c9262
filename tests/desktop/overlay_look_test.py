#!/usr/bin/env python3
"""The overlay and the settings window as the web engine of the desktop draws them (its fonts,
its reading of the style sheet), under a virtual X server with openbox.

Run as: xvfb-run -a python3 overlay_look_test.py METER_BINARY SAMPLE_LOG ARTIFACT_DIR
The meter replays the sample boss fight; what its windows show is read from their reports
(QX_PAGE_REPORT=1): the footer's figures whole in every report (timer, estimate while fighting,
status text, totals) in each display mode, the target button still under the pointer after a
click that hides the boss bar, and in the settings window the dotted underline of a label with
a tip and the single-display hint of the monitor choice. Screenshots are kept.
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import check, failures, poll, start_openbox  # noqa: E402
from meter_windows import Meter, click, screenshot  # noqa: E402

meter_bin, sample, artifacts = sys.argv[1:4]
os.makedirs(artifacts, exist_ok=True)


def footer_of(report):
    return report.get("footer") or {}


def whole(report):
    """The names of the footer's figures that show cut in a report (none: all whole)."""
    return [name for name, part in footer_of(report).get("parts", {}).items() if part["cut"]]


data = tempfile.mkdtemp(prefix="qx-overlay-look-")
wm = start_openbox()
meter = None
try:
    meter = Meter(meter_bin, ["--data-dir", data, "--no-capture", "--replay", os.path.abspath(sample)])
    meter.line("main window: page loaded")
    # The replayed fight as the overlay first shows it: fighting (the estimate beside the timer),
    # with the replay's own notice that the game is not running, and the party's totals.
    # (The sample's boss dies at the end of the replay, so no estimate is left to show; the page
    # tests cover the estimate.)
    first = meter.report("main", lambda r: r["rows"] and footer_of(r).get("parts"), "the footer with the fight")
    screenshot(os.path.join(artifacts, "desktop-overlay-footer-fight.png"))
    parts = first["footer"]["parts"]
    check(whole(first) == [] and {"timer", "status", "totals"} <= set(parts),
          "the footer shows timer, status text and totals whole: %s" % parts)

    # Each display mode once the fight stands; every report of the footer so far was whole.
    for mode in ("DMG", "BOTH"):
        main = meter.reports["main"]
        click("main", main["metricButton"]["at"])
        main = meter.report("main", lambda r: r.get("metricButton", {}).get("text") == mode, "the " + mode + " mode")
        check(whole(main) == [], "in %s mode the footer's figures are whole: %s" % (mode, main["footer"]["parts"]))
    time.sleep(1.0)  # the report comes when the page has laid it out; the window shows it a frame or two later
    screenshot(os.path.join(artifacts, "desktop-overlay-footer-both.png"))

    # The target button: BOSS to TRAIN hides the boss bar; the button stays under the pointer.
    main = meter.reports["main"]
    button = main["footer"]["parts"]["targetButton"]
    click("main", button["at"])
    after = meter.report("main", lambda r: footer_of(r).get("parts", {}).get("targetButton", {}).get("text") == "TRAIN",
                         "the TRAIN mode")
    left, top, right, bottom = after["footer"]["parts"]["targetButton"]["rect"]
    x, y = button["at"]
    check(left <= x <= right and top <= y <= bottom,
          "after BOSS -> TRAIN the place clicked is still on the button: %s in %s" % (button["at"], [left, top, right, bottom]))
    click("main", button["at"])
    meter.report("main", lambda r: footer_of(r).get("parts", {}).get("targetButton", {}).get("text") == "ALL",
                 "the second click at the same place reaching the button (ALL)")
    check(True, "a second click at the same place switches to ALL")

    # The settings window: a label with a tip is underlined with dots; with one display, the
    # monitor choice says why it offers only Off.
    click("main", meter.reports["main"]["settingsButton"]["at"])
    form = meter.report("settings", lambda r: r.get("meterTab"), "the settings window")
    click("settings", form["meterTab"]["at"])  # the report gives window pixels, the panel's zoom included
    form = meter.report("settings", lambda r: (r.get("settings") or {}).get("tipUnderline"), "a label with a tip")
    look = form["settings"]
    check(look["tipUnderline"] == "underline dotted", "a label with a tip is underlined with dots: " + look["tipUnderline"])

    def hint_of(report):
        return ((report.get("settings") or {}).get("monitorHint") or {}) if report.get("label") == "settings" else {}
    shown = poll(lambda: hint_of(meter.reports.get("settings", {})).get("shown"), guard=30)
    hint = hint_of(meter.reports.get("settings", {}))
    check(bool(shown) and hint.get("text", "").startswith("Only one display detected"),
          "the single-display hint shows in the Meter tab: %s" % hint)
    screenshot(os.path.join(artifacts, "desktop-settings-meter-tab.png"))
finally:
    if meter:
        meter.stop()
        if failures:
            print("\n".join(meter.log[-60:]))
    wm.terminate()
    shutil.rmtree(data, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
