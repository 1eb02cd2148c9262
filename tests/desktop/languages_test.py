#!/usr/bin/env python3
"""The meter's languages on the desktop, under a virtual X server with openbox.

Run as: xvfb-run -a -s "-screen 0 1280x800x24" python3 languages_test.py METER SAMPLE_LOG ARTIFACT_DIR
The meter replays the sample in English; the settings window is opened from
the overlay and its language menu shown (screenshot languages-menu.png: every
language named in its own script), Korean is picked there, and the overlay
follows (languages-overlay-ko.png, its metric switched to damage) with a native tooltip of the settings
window in Korean (languages-tooltip-ko.png). The window titles are the
program's own and stay as they are. Look at the screenshots: no empty boxes.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import check, poll, run_under_openbox, x  # noqa: E402
from meter_windows import Meter, click, raise_window, window_of  # noqa: E402

meter_bin, sample, artifacts = sys.argv[1:4]
os.makedirs(artifacts, exist_ok=True)

# The names of the language menu, in its order, each in its own language.
LANGUAGE_NAMES = ["English", "Deutsch", "Español", "Français", "日本語", "한국어", "Português", "Русский",
                  "繁體中文", "简体中文"]
TITLES = {"main": "Velmor — счётчик урона Aion 2", "settings": "Velmor — Settings"}


def shoot_window(label, name):
    """The window's rectangle on the screen, with anything drawn over it (menus, tooltips)."""
    shot = os.path.join(artifacts, name)
    subprocess.run(["import", "-window", "root", "-crop", crop_of(label), "+repage", shot], capture_output=True)
    print("screenshot: " + shot, flush=True)


def crop_of(label, margin=0, below=0):
    geo = dict(line.split("=", 1) for line in x("xdotool", "getwindowgeometry", "--shell", window_of(label)).split())
    left, top = max(0, int(geo["X"]) - margin), max(0, int(geo["Y"]) - margin)
    return "%dx%d+%d+%d" % (int(geo["WIDTH"]) + 2 * margin, int(geo["HEIGHT"]) + 2 * margin + below, left, top)


def title_of(label):
    out = x("xprop", "-id", window_of(label), "_NET_WM_NAME")
    return json.loads(out.split("=", 1)[1].strip()) if "=" in out else ""


def click_until(meter, label, target, ready, what):
    """Clicks target(report) in the window until its report shows ready(report): a window that is
    still being placed when the first click comes may not take it."""
    for _ in range(5):
        report = meter.report(label, lambda r: target(r), what + " (its place)")
        click(label, target(report)["at"])
        done = poll(lambda: next((r for l, r in list(meter.reports.items()) if l.startswith(label) and ready(r)), None),
                    guard=5)
        if done:
            return done
    return meter.report(label, ready, what)


def languages():
    data = tempfile.mkdtemp(prefix="qx-languages-")
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"dpsMeter.language": "en"}, f)
    meter = Meter(meter_bin, ["--data-dir", data, "--no-capture", "--replay", sample])
    try:
        main = meter.report("main", lambda r: r["rows"] and r.get("settingsButton") and r.get("lang") == "en",
                            "the overlay's rows in English")
        check(True, "the overlay shows the replayed fight in English")
        click("main", main["settingsButton"]["at"])
        meter.report("settings", lambda r: r.get("lang") == "en" and r.get("settingsTabs"), "the settings window")
        appearance = lambda r: next((t for t in r.get("settingsTabs") or [] if t["section"] == "appearance"), None)
        click_until(meter, "settings", appearance, lambda r: r.get("languageButton"), "the settings' language button")
        settings = click_until(meter, "settings", lambda r: r.get("languageButton"), lambda r: r.get("languageItems"),
                               "the language menu open")
        names = [i["text"] for i in settings["languageItems"]]
        check(names == LANGUAGE_NAMES, "the language menu names every language in its own script: " + ", ".join(names))
        time.sleep(0.5)  # the menu's own fade-in
        shoot_window("settings", "languages-menu.png")

        korean = next(i for i in settings["languageItems"] if i["text"] == "한국어")
        click("settings", korean["at"])
        meter.report("settings", lambda r: r.get("lang") == "ko", "the settings window in Korean")
        main = meter.report("main", lambda r: r.get("lang") == "ko" and r["rows"] and r.get("metricButton"),
                            "the overlay in Korean")
        check(True, "picking 한국어 in the settings window turns the overlay Korean")
        raise_window("main")
        click("main", main["metricButton"]["at"])
        main = meter.report("main", lambda r: (r.get("metricButton") or {}).get("text") == "피해량", "the overlay's damage button in Korean")
        check(True, "the overlay's metric button reads 피해량 after a click")
        time.sleep(0.5)
        shoot_window("main", "languages-overlay-ko.png")

        for label, title in TITLES.items():
            check(title_of(label) == title, f"the {label} window keeps its title in Korean: {title_of(label)!r}")

        # A label's hint is a native tooltip, drawn by GTK with the system's fonts.
        raise_window("settings")
        settings = meter.report("settings", lambda r: r.get("tipLabel") and r.get("lang") == "ko", "a label with a hint")
        at = settings["tipLabel"]["at"]
        x("xdotool", "mousemove", "--window", window_of("settings"), str(at[0]), str(at[1]))
        time.sleep(0.3)
        x("xdotool", "mousemove_relative", "--", "3", "0")
        time.sleep(2)
        subprocess.run(["import", "-window", "root", "-crop", crop_of("settings", below=60), "+repage",
                        os.path.join(artifacts, "languages-tooltip-ko.png")], capture_output=True)
        print("screenshot: " + os.path.join(artifacts, "languages-tooltip-ko.png"), flush=True)
    finally:
        meter.stop()
        shutil.rmtree(data, ignore_errors=True)


run_under_openbox(languages)
