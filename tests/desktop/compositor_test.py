#!/usr/bin/env python3
"""The overlay on a desktop other than openbox, started headless: a compositing X11
manager (xfwm4) under the virtual X server, or a Wayland compositor with XWayland
(sway, weston, KWin, GNOME Shell) run by a user who is not root. A red full-screen X window titled
"AION2" stands in for the game.

Run as: python3 compositor_test.py DESKTOP METER_BINARY ARTIFACT_DIR [SAMPLE_LOG]
(xfwm4 under xvfb-run -a -s "-screen 0 1280x800x24"; the Wayland ones without it).
Checks: the overlay's first frame is drawn (the compositor's own screenshot of it is
not blank), it floats (not a tile), the game window is found, a locked overlay lets a
click through to the game, the page's drag moves it and its handle sizes it, after
hide and show it is back at the place it was moved to, floating and drawn, without
the keyboard taken from the game, and it stays above the game once that is full
screen and clicked. Clicks go through the compositor's own input (a virtual pointer
of sway's seat, KWin's fake input, GNOME Shell's virtual devices; the X server's own
under xfwm4); the hotkeys are pressed through XTest, as the meter's key grabs are X11
ones, but under GNOME Shell through its own keyboard, which keeps its bindings for
itself. With a sample log a second run replays it, with auto-hide on: a stored binding
that the desktop keeps is said to be unavailable, the fight's details window opened
from the history window comes up in front with the focus, minimizing a tool window is
tried, and the overlay leaves the screen while a tool window has the focus and comes
back above the game clicked. On the Wayland desktops that take clicks, a tool window opened
from the overlay comes up under it. What a desktop cannot do is said and not checked (weston
takes no input from outside and shows nothing above a full-screen window).
Screenshots are kept. A desktop that is not installed is
skipped (exit code 77).
"""
import glob
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import check, check_no_page_error, failures, passes, poll, stacked_above, stacking  # noqa: E402
import compositors  # noqa: E402
import x11_client  # noqa: E402

SKIP = 77
TEST_USER = "qx-desktop"
GUARD = 60  # seconds for any one wait: a hang guard, the whole run stays within two minutes or so

desktop_name, meter_bin, artifacts = sys.argv[1:4]
sample = sys.argv[4] if len(sys.argv) > 4 else None


def as_test_user():
    """Root runs a Wayland compositor as nobody's player does: the run goes on as a user of its own,
    over a copy of the meter and of these scripts where that user can read them; the screenshots and
    logs come back to the artifact folder. Returns the run's exit code."""
    try:
        pwd.getpwnam(TEST_USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--create-home", "--shell", "/usr/sbin/nologin", TEST_USER], check=True)
    # XWayland, run by that user, puts its socket where every user's X server does: a folder
    # that user made would keep other users' servers out.
    os.makedirs("/tmp/.X11-unix", exist_ok=True)
    os.chown("/tmp/.X11-unix", 0, 0)
    os.chmod("/tmp/.X11-unix", 0o1777)
    stage = tempfile.mkdtemp(prefix="qx-desktop-stage-")
    os.chmod(stage, 0o755)
    try:
        shutil.copy2(meter_bin, os.path.join(stage, "meter"))
        shutil.copytree(os.path.join(os.path.dirname(meter_bin), "data"), os.path.join(stage, "data"))
        if sample:
            shutil.copy(sample, os.path.join(stage, "sample.txt"))
        scripts = os.path.join(stage, "scripts")
        shutil.copytree(os.path.dirname(os.path.abspath(__file__)), scripts,
                        ignore=shutil.ignore_patterns("page", "tool_windows", "__pycache__"))
        out = os.path.join(stage, "artifacts")
        os.mkdir(out)
        for root, dirs, files in os.walk(stage):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        shutil.chown(out, TEST_USER)
        home = pwd.getpwnam(TEST_USER).pw_dir
        env = ["env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home, "USER=" + TEST_USER, "LANG=C.UTF-8"]
        run = subprocess.run(["runuser", "-u", TEST_USER, "--"] + env +
                             ["python3", os.path.join(scripts, "compositor_test.py"), desktop_name,
                              os.path.join(stage, "meter"), out] + ([os.path.join(stage, "sample.txt")] if sample else []),
                             stdin=subprocess.DEVNULL)
        os.makedirs(artifacts, exist_ok=True)
        for name in os.listdir(out):
            shutil.copy(os.path.join(out, name), os.path.join(artifacts, name))
        return run.returncode
    finally:
        shutil.rmtree(stage, ignore_errors=True)


if desktop_name in ("sway", "sway-tiled", "weston", "kwin", "gnome") and os.geteuid() == 0:
    sys.exit(as_test_user())

os.makedirs(artifacts, exist_ok=True)
from meter_windows import Meter, window_of  # noqa: E402

desk = compositors.desktop(desktop_name, artifacts)
why_not = desk.start()
if why_not:
    desk.stop()
    print("SKIPPED: %s: %s" % (desktop_name, why_not), flush=True)
    sys.exit(SKIP)

# The X tools the meter's windows are found with, on this desktop's X server.
os.environ.update(desk.env())


def shot(name):
    path = os.path.join(artifacts, "desktop-%s-%s.png" % (desktop_name, name))
    if not desk.screenshot(path):
        raise SystemExit("no screenshot from " + desktop_name)
    print("screenshot: " + path, flush=True)
    return path


def region_colours(path, place):
    """How many colours the screenshot has in place, and the share of them that is the game's red."""
    left, top, width, height = place
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-format", "%k %[fx:mean.r] %[fx:mean.g]",
                          "info:"], capture_output=True, text=True, timeout=30).stdout.split()
    return (int(out[0]), float(out[1]), float(out[2])) if len(out) == 3 else (0, 0.0, 0.0)


def changed_share(path, reference, place):
    """The share of the place's pixels that differ from the reference screenshot's. The see-through
    panel over a grey desktop comes out only a few per cent darker, so the fuzz stays small."""
    left, top, width, height = place
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", "(", path, "-crop", crop, "+repage", ")",
                          "(", reference, "-crop", crop, "+repage", ")", "null:"], capture_output=True, text=True,
                         timeout=30).stderr.split()
    try:
        return float(out[0]) / (width * height)
    except (IndexError, ValueError):
        return 0.0


def light_pixels(path, place):
    """How many pixels in place are near white in every channel: the page's title and icons. A window
    mapped before its page has drawn (weston shows it so, with its shadow) lets the desktop through, and
    no desktop or game colour of these runs is that light."""
    left, top, width, height = place
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-channel", "RGB", "-separate",
                          "-evaluate-sequence", "min", "-threshold", "80%", "-format", "%[fx:int(mean*w*h+0.5)]",
                          "info:"], capture_output=True, text=True, timeout=30).stdout.split()
    return int(out[0]) if out else 0


def drawn(path, place, reference=None):
    """The overlay's place shows a page (many colours, the light pixels of its title), not one flat colour
    nor the game's red, and (against a screenshot of the desktop before the meter) most of it is not what
    was there before."""
    # The meter sits at the window's top left: a tile is larger than what the page draws.
    place = (place[0] + 4, place[1] + 4, min(place[2] - 8, 360), min(place[3] - 8, 48))
    count, red, green = region_colours(path, place)
    light = light_pixels(path, place)
    share = changed_share(path, reference, place) if reference else 1.0
    return (count > 40 and light >= 30 and not (red > 0.9 and green < 0.1) and share > 0.2,
            "%d colours, %d light pixels, mean red %.2f green %.2f, %.0f%% changed" %
            (count, light, red, green, share * 100))


def pixel(path, at):
    """The (red, green, blue) of the screenshot's pixel at, 0 to 255 each."""
    out = subprocess.run(["convert", path, "-crop", "1x1+%d+%d" % tuple(at), "+repage", "-format",
                          "%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]", "info:"], capture_output=True, text=True,
                         timeout=30).stdout.split()
    return tuple(int(v) for v in out) if len(out) == 3 else None


def is_game_red(rgb):
    return rgb is not None and rgb[0] > 200 and rgb[1] < 60 and rgb[2] < 60


def geometry(wid):
    """The X window's place and size on the screen (its client area)."""
    info = desk.x("xwininfo", "-id", str(wid))
    vals = {}
    for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"), ("Width", "w"),
                      ("Height", "h")):
        for line in info.splitlines():
            if line.strip().startswith(key + ":"):
                vals[name] = int(line.split(":")[1])
    return (vals["x"], vals["y"], vals["w"], vals["h"]) if len(vals) == 4 else None


def mapped(wid):
    """On the screen: viewable and not see-through (under KWin the hidden overlay stays mapped with
    opacity 0)."""
    if "IsViewable" not in desk.x("xwininfo", "-id", str(wid)):
        return False
    return desk.x("xprop", "-id", str(wid), "_NET_WM_WINDOW_OPACITY").strip().split("=")[-1].strip() != "0"


# The keys of the meter's bindings as it logged them, in xdotool's names.
KEY_NAMES = {0x26: "Up", 0x28: "Down", 0x25: "Left", 0x27: "Right", 0x24: "Home", 0x23: "End", 0x21: "Prior",
             0x22: "Next", 0x2D: "Insert", 0x2E: "Delete", 0x20: "space", 0x0D: "Return", 0x1B: "Escape", 0x09: "Tab"}


def binding(meter, name):
    """The binding's keys, or None when another program holds them."""
    line = meter.wait(lambda: next((l for l in meter.log if name + " hotkey registered" in l or
                                    name + " hotkey unavailable" in l), None), "the %s hotkey's line" % name)
    if "unavailable" in line:
        return None
    mods = int(line.split("mods=")[1].split()[0], 16)
    vk = int(line.split("vk=")[1].split()[0], 16)
    key = KEY_NAMES.get(vk) or (chr(vk).lower() if 0x30 <= vk <= 0x5A else "F%d" % (vk - 0x6F))
    words = [w for bit, w in ((2, "ctrl"), (1, "alt"), (4, "shift"), (8, "super")) if mods & bit]
    return "+".join(words + [key])


def press(keys):
    desk.key(keys)


def press_until(keys, done, what):
    """Presses keys and waits for done(). Once, on a loaded machine, a press made through
    XWayland's test input came to nothing: it is made once more, and said, with the window that
    had the keyboard, so that a press lost every time still fails."""
    press(keys)
    seen = poll(done, guard=15)
    if not seen:
        print("note: the first press of %s came to nothing (%s; window %s has the keyboard): pressed again" %
              (keys, what, desk.focused()), flush=True)
        press(keys)
        seen = poll(done, guard=GUARD - 15)
    return seen


def known(ok, limit, what):
    """A check, or where the desktop is known not to do it, what it does instead (a pass
    there fails: the limit is gone and the test should check it again). Where the check has
    not been tried on the desktop yet, its outcome is said and not counted."""
    if limit in desk.untried:
        print("untried here (%s): %s: %s" % (desk.untried[limit], "so" if ok else "not so", what), flush=True)
    elif limit not in desk.cannot:
        check(ok, what)
    else:
        check(not ok, "as known, %s: not so (%s)" % (desk.cannot[limit], what))


def status_of(meter):
    foot = (meter.reports.get("main") or {}).get("footer") or {}
    return foot.get("parts", {}).get("status", {}).get("text", "")


def click_in(label, at):
    left, top = geometry(int(window_of(label)))[:2]
    desk.click((left + int(at[0]), top + int(at[1])))


def open_fight_details(run):
    """The player opens the history from the overlay and the replayed fight's details from it, with the
    desktop's own clicks: the details window's report once it shows skills."""
    return run.open_fight(run.open_history(click_in), click_in)


def replayed_fight_checks(game_wid):
    """The meter over the replayed sample, with auto-hide on and the desktop's own show/hide
    combination stored as the binding where the desktop keeps one: the log says it is unavailable;
    the fight's details, opened from the history window, come up in front with the keyboard; while a
    tool window has it the overlay leaves the screen, and a click into the game brings it back above
    the game. Returns the run."""
    folder = os.path.join(data, "replay")
    os.makedirs(folder, mode=0o700)
    shots = os.path.join(data, "replay-shots")
    settings = {"dpsMeter.autoHideMeter": "true", "dpsMeter.detailsSaveScreenshotToFolder": "true",
                "dpsMeter.detailsScreenshotFolder": shots}
    if desk.held_key:
        settings["dpsMeter.toggleWindowHotkey"] = desk.held_key
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump(settings, f)
    run = Meter(meter_bin, ["--data-dir", folder, "--no-capture", "--replay", sample], guard=GUARD)
    run.line("replay_file: ")
    if desk.held_key:
        summary = run.line("Global hotkeys registered")
        check("— unavailable: Toggle" in summary and any("Toggle hotkey unavailable" in l for l in run.log),
              "the stored binding %s, which the desktop keeps, is logged as unavailable: %s" % (desk.held_key, summary))

    main_wid = int(window_of("main"))
    details = open_fight_details(run)
    history_wid = int(window_of("history"))
    details_wid = int(window_of(details["label"]))
    poll(lambda: desk.focused() == details_wid, guard=5)
    shot("details-from-history")
    known(desk.focused() == details_wid, "tool focus", "the details window opened from the history window has the "
          "keyboard: window %s has it, the details window is %s" % (desk.focused(), details_wid))
    check(stacked_above(details_wid, [history_wid]), "the details window is in front of the history window "
                                                     "(stacking %s)" % stacking())
    if "screen grab" in desk.cannot:
        # Where no screenshot can be taken, the overlay over the window is not tried (tool_shot_checks).
        known(bool(camera_shot(run, details, shots)), "screen grab", "the details camera saves a screenshot")
    state = desk.x("xprop", "-id", str(details_wid), "_NET_WM_STATE")
    check("_NET_WM_STATE_DEMANDS_ATTENTION" not in state, "the details window is not flagged as wanting attention: "
                                                          + state.strip())
    # The player minimizes the tool window (it has the keyboard) as the desktop lets a player do it.
    desk.minimize(details_wid)
    known(bool(poll(lambda: not mapped(details_wid), guard=5)), "minimize tool window",
          "the details window can be minimized")

    if desk.focused() not in (details_wid, history_wid):
        print("note: no tool window has the keyboard (%s has it): auto-hide not tried" % desk.focused(), flush=True)
        return run
    # From the meter's eleventh second on, the overlay goes a second or so after neither it nor the
    # game is in front.
    gone = poll(lambda: not mapped(main_wid), guard=30)
    shot("auto-hidden")
    check(bool(gone), "with auto-hide on, the overlay leaves the screen while a tool window has the keyboard")
    tools = [geometry(details_wid), geometry(history_wid)]
    free = next((p for p in ((compositors.SCREEN[0] - 20, compositors.SCREEN[1] - 20), (compositors.SCREEN[0] - 20, 60),
                             (20, compositors.SCREEN[1] - 20))
                 if not any(g and g[0] <= p[0] < g[0] + g[2] and g[1] <= p[1] < g[1] + g[3] for g in tools)), None)
    if free:
        desk.click(free)
        back = poll(lambda: mapped(main_wid) and stacked_above(main_wid, [game_wid]), guard=15)
        shot("auto-shown")
        check(bool(back), "a click into the game brings the overlay back above it (stacking %s)" % stacking())
    return run


def camera_shot(run, details, shots):
    """A click on the details window's camera: the file it saved into shots, or None once its note
    says what came of it."""
    label = details["label"]
    run.report(label, lambda r: r.get("screenshotButton") and not r.get("screenshotNote"), "the details camera")
    click_in(label, run.reports[label]["screenshotButton"]["at"])
    saved = lambda: (lambda f: f[0] if f else None)(glob.glob(os.path.join(shots, "AION2_DPS_*.png")))  # noqa: E731
    note = poll(lambda: saved() or (run.reports.get(label) or {}).get("screenshotNote"), guard=15)
    print("note: the details camera's note: %r" % (run.reports.get(label) or {}).get("screenshotNote"), flush=True)
    return saved() or (note and "file" in str(note) and poll(saved, guard=5)) or None


def tool_shot_checks():
    """The overlay lies over a part of the replayed fight's details window: the screenshot its camera saves,
    with "Include main DPS meter" off, holds the window there and no part of the overlay; the overlay is
    back where it was, drawn. Returns the run."""
    folder, shots = os.path.join(data, "shots-run"), os.path.join(data, "shots")
    os.makedirs(folder, mode=0o700)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"dpsMeter.detailsSaveScreenshotToFolder": "true", "dpsMeter.detailsScreenshotFolder": shots}, f)
    run = Meter(meter_bin, ["--data-dir", folder, "--no-capture", "--replay", sample], guard=GUARD)
    run.line("replay_file: ")
    details = run.report(open_fight_details(run)["label"], lambda r: r.get("screenshotButton") and r.get("detailsShotBox"),
                         "the details window's camera")
    details_wid, main_wid = int(window_of(details["label"])), int(window_of("main"))
    box = details["detailsShotBox"]
    tool = geometry(details_wid)
    # The overlay's top left corner (its header with the title) on the middle of what the shot holds.
    to = (tool[0] + (box[0] + box[2]) // 2, tool[1] + (box[1] + box[3]) // 2)
    desk.move(main_wid, to)
    placed = poll(lambda: (lambda g: g if g and abs(g[0] - to[0]) <= 2 and abs(g[1] - to[1]) <= 2 else None)(
        geometry(main_wid)), guard=10)
    check(bool(placed), "the overlay is moved over the details window: %s, asked %s" % (geometry(main_wid), to))
    placed = placed or geometry(main_wid)
    time.sleep(1.0)
    before = shot("overlay-over-details")
    saved = camera_shot(run, details, shots)
    check(bool(saved), "the details camera saves a screenshot into %s" % shots)
    after = geometry(main_wid)
    again = shot("overlay-back-over-details")
    ok, how = drawn(again, after or placed)
    check(mapped(main_wid) and after is not None and abs(after[0] - placed[0]) <= 2 and abs(after[1] - placed[1]) <= 2
          and ok, "after the screenshot the overlay is back where it was, drawn: %s, was %s; %s" % (after, placed, how))
    if not saved:
        return run
    shutil.copy(saved, os.path.join(artifacts, "desktop-%s-details-shot-without-meter.png" % desktop_name))
    size = tuple(int(v) for v in subprocess.run(["identify", "-format", "%w %h", saved], capture_output=True, text=True,
                                                timeout=30).stdout.split())
    origin = (tool[0] + box[0], tool[1] + box[1])
    with_overlay = os.path.join(data, "with-overlay.png")
    subprocess.run(["convert", before, "-crop", "%dx%d+%d+%d" % (size + origin), "+repage", with_overlay],
                   capture_output=True, timeout=30)
    # Where the overlay's header (its title) lay over the window, and a band of the window left of it.
    header = (placed[0] - origin[0] + 4, placed[1] - origin[1] + 4,
              max(1, min(placed[2] - 8, 360, size[0] - (placed[0] - origin[0]) - 8)),
              max(1, min(placed[3] - 8, 48, size[1] - (placed[1] - origin[1]) - 8)))
    band = (4, 4, max(1, placed[0] - origin[0] - 8), max(1, size[1] - 8))
    same, gone = changed_share(saved, with_overlay, band), changed_share(saved, with_overlay, header)
    check(same < 0.05, "the shot is the details window's pixels where nothing lay over it: %.0f%% of %s differ from "
                       "the screen" % (same * 100, band))
    # The overlay's title is the lightest there: what the shot has of it is the window's own.
    light_shot, light_overlay = light_pixels(saved, header), light_pixels(with_overlay, header)
    check(gone > 0.2 and light_overlay >= 30 and light_shot * 10 < light_overlay,
          "the shot holds no part of the overlay where it lay over the window: %.0f%% of %s differ from the overlay "
          "on the screen (light pixels: the shot %d, the overlay %d)" % (gone * 100, header, light_shot, light_overlay))
    return run


def layout(*names):
    subprocess.run(["setxkbmap", *names], check=True, timeout=30, env=desk.env())


def layout_round_trip(meter, wid, toggle, lock):
    """us -> dvorak -> us while the meter runs (the manager moves its own grabs on the same change),
    then each hotkey once: none is lost."""
    mark = len(meter.log)
    layout("us", "dvorak")
    poll(lambda: any("follows the keyboard layout" in l for l in meter.log[mark:]), guard=15)
    layout("us")
    # A grab the manager still held a moment is tried again for some seconds.
    time.sleep(8)
    lost = [l.strip() for l in meter.log[mark:] if "unavailable after a keyboard layout change" in l]
    check(not lost, "after the layout us -> dvorak -> us no hotkey is lost: %s" % lost)
    check(bool(press_until(toggle, lambda: not mapped(wid), "the overlay not hidden")) and
          bool(press_until(toggle, lambda: mapped(wid), "the overlay not shown")),
          "after the layout round trip the show/hide hotkey %s hides and shows the overlay" % toggle)
    def after(text):
        at = len(meter.log)
        return lambda: any(text in l for l in meter.log[at:])
    check(bool(press_until(lock, after("Overlay locked (click-through)"), "the overlay not locked")) and
          bool(press_until(lock, after("Overlay unlocked"), "the overlay not unlocked")),
          "after the layout round trip the lock hotkey %s locks and unlocks the overlay" % lock)
    reload = binding(meter, "Reload")
    check(reload is not None and bool(press_until(reload, after("Hotkey: reload triggered"), "no reload")),
          "after the layout round trip the reload hotkey %s works" % reload)


def tool_window_focus(meter, game_wid):
    """Each tool window the player opens with a click on the overlay comes up with the keyboard."""
    for button, label in (("historyButton", "history"), ("settingsButton", "settings")):
        report = meter.report("main", lambda r: r.get(button), "the overlay's " + button)
        place_wid = int(window_of("main"))
        place = geometry(place_wid)
        desk.click((place[0] + int(report[button]["at"][0]), place[1] + int(report[button]["at"][1])))
        tool = int(window_of(label))
        has = poll(lambda: desk.focused() == tool, guard=10)
        shot("opened-" + label)
        known(bool(has), "tool focus", "the %s window opened by a click has the keyboard: window %s has it, the %s "
              "window is %s" % (label, desk.focused(), label, tool))
        # Where it does not (xfwm4 at times), the overlay the click focused keeps it, nothing else.
        check(desk.focused() in (tool, place_wid), "the keyboard is with the %s window or the overlay clicked: "
              "window %s has it" % (label, desk.focused()))
        # Closed as the player closes it, the keyboard back in the game.
        x11_client.Client().close_window(tool)
        check(bool(poll(lambda: not mapped(tool), guard=10)), "the %s window closes when asked" % label)
        desk.click((compositors.SCREEN[0] - 20, compositors.SCREEN[1] - 20))
        poll(lambda: desk.focused() == game_wid, guard=10)


def tool_windows_under_overlay(meter):
    """A tool window the player opens from the overlay comes up under it: with the settings window
    open, a click on the overlay's history button reaches the overlay, where the two overlap too."""
    report = meter.report("main", lambda r: r.get("settingsButton") and r.get("historyButton"),
                          "the overlay's settings and history buttons")
    place = geometry(int(window_of("main")))
    at = lambda button: (place[0] + int(report[button]["at"][0]), place[1] + int(report[button]["at"][1]))  # noqa: E731
    desk.click(at("settingsButton"))
    settings = int(window_of("settings"))
    time.sleep(1.0)
    tool = geometry(settings)
    shot("settings-opened")
    history_at = at("historyButton")
    under = bool(tool) and tool[0] <= history_at[0] < tool[0] + tool[2] and tool[1] <= history_at[1] < tool[1] + tool[3]
    desk.click(history_at)
    opened = poll(lambda: x11_client_window("history"), guard=10)
    shot("history-over-settings")
    known(bool(opened), "tool windows under overlay", "with the settings window open (at %s, %s the overlay's history "
          "button at %s), a click on that button opens the history window" %
          (tool, "under" if under else "not under", history_at))
    for label in ("history", "settings"):
        wid_of = x11_client_window(label)
        if wid_of:
            desk.close(wid_of)
            check(bool(poll(lambda: not x11_client_window(label), guard=10)), "the %s window closes when asked" % label)


def x11_client_window(label):
    """The visible X window with the role label, or None at once."""
    for found in desk.x("xdotool", "search", "--onlyvisible", "--name", ".").split():
        if desk.x("xprop", "-id", found, "WM_WINDOW_ROLE").strip().endswith('"' + label + '"'):
            return int(found)
    return None


class FirstFrameOnly(Exception):
    """The run that checks only the first frame (and the tile) is over."""


data = tempfile.mkdtemp(prefix="qx-compositor-")
meter = game = None
try:
    empty = shot("empty")
    meter = Meter(meter_bin, ["--data-dir", data, "--no-capture"], guard=GUARD)
    meter.line("main window: page loaded")
    meter.report("main", lambda r: r.get("footer"), "the overlay's footer")
    wid = int(window_of("main"))
    place = poll(lambda: geometry(wid), guard=GUARD)
    # The first frame can come a while after the page's first report (weston is slow to show it).
    waited = time.monotonic()
    first = poll(lambda: (lambda p: p if drawn(p, geometry(wid) or place, empty)[0] else None)(shot("first-frame")),
                 every=2, guard=30)
    first = first or shot("first-frame")
    place = geometry(wid) or place
    ok, how = drawn(first, place, empty)
    check(ok, "the overlay's first frame is drawn at %s within 30 s of the page's first report: %s (%.1f s)" %
          (place, how, time.monotonic() - waited))
    if not desk.composited:
        # The window's corner lies in the room the page leaves around its meter: nothing shows
        # through where no compositor draws, so it must not be left black.
        # Once the page has sized the window (it grows as its parts come): a screenshot taken while
        # it grew shows the screen's black below the part already drawn.
        def settled():
            before = geometry(wid)
            time.sleep(1.0)
            return before if before and before == geometry(wid) else None
        place = poll(settled, guard=20) or geometry(wid) or place
        corner = pixel(shot("margin"), (place[0] + place[2] - 3, place[1] + place[3] - 3))
        check(corner is not None and max(corner) >= 6, "without a compositor the margin around the meter is not "
                                                       "black: its corner is %s" % (corner,))
    tiled = desk.tiled(wid)
    if not desk.tiles_all:
        # A new player's overlay: at the left edge, a quarter down the screen.
        first_place = (64, compositors.SCREEN[1] // 4)
        known(abs(place[0] - first_place[0]) <= 3 and abs(place[1] - first_place[1]) <= 3, "first place",
              "the overlay starts where the meter puts it, %s, not where the desktop would: %s" % (first_place, place))
    if desk.tiles_all:
        # A player who has the manager tile every window: the overlay, which the manager does not
        # manage, floats over the tiles, drawn.
        check(tiled is not True, "the overlay floats over the tiles the manager's rule makes: %s" % tiled)
        raise FirstFrameOnly
    else:
        check(tiled is not True, "the overlay floats (not a tile): %s" % ("no tiling here" if tiled is None else
                                                                            "floating" if tiled is False else "tiled"))
    check(status_of(meter) == "AION2 not running", "before the game starts the overlay says so: %r" % status_of(meter))

    game = subprocess.Popen(["python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand_in_game.py")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=desk.env())
    game_wid = int(game.stdout.readline().split()[1])
    presses = []

    def read_presses():
        for line in game.stdout:
            presses.append(tuple(int(v) for v in line.split()[1:3]))
    threading.Thread(target=read_presses, daemon=True).start()
    found = poll(lambda: status_of(meter) not in ("", "AION2 not running"), guard=GUARD)
    check(bool(found), "the game window is found: the overlay's status reads %r" % status_of(meter))
    # The meter finds the game by its title, which can be before the manager has mapped it.
    if not poll(lambda: game_wid in stacking(), guard=10):
        print("note: the manager does not list the game's window (stacking %s)" % stacking(), flush=True)

    def click_game_away():
        """The player clicks into the game, away from the overlay."""
        place = geometry(wid)
        away = (place[0] + place[2] + 40 if place[0] + place[2] + 40 < compositors.SCREEN[0] else 20,
                compositors.SCREEN[1] - 20)
        before = len(presses)
        desk.click(away)
        return poll(lambda: len(presses) > before, guard=10)

    clicks = "click" not in desk.cannot
    if not clicks:
        print("skipped: the checks that click (%s)" % desk.cannot["click"], flush=True)
    else:
        check(bool(click_game_away()), "a click on the game reaches it: %s" % presses)
        # Locked, a click on the overlay goes through to the game below.
        lock = binding(meter, "Lock")
        check(lock is not None, "the lock hotkey is free on this desktop")
        # The player presses it in the game: once the manager has given the game the keyboard.
        if not poll(lambda: desk.focused() == game_wid, guard=10):
            print("note: the game does not have the keyboard (%s has it)" % desk.focused(), flush=True)
        locked = lambda: any("Overlay locked (click-through)" in l for l in meter.log)  # noqa: E731
        press_until(lock or "ctrl+alt+l", locked, "the overlay not locked")
        meter.wait(locked, "a line with 'Overlay locked (click-through)'", guard=1)
        time.sleep(0.5)
        place = geometry(wid)
        target = (place[0] + place[2] // 2, place[1] + place[3] // 2)
        shot("locked")
        before, had_keys = len(presses), desk.focused()
        desk.click(target)
        poll(lambda: len(presses) > before, guard=10)
        check(len(presses) > before, "a click on the locked overlay at %s reaches the game below: %s" %
              (target, presses[before:]))
        time.sleep(0.5)
        known(desk.focused() == had_keys, "keys kept on click through", "the click through the locked overlay leaves "
              "the keyboard where it was (%s): window %s has it, the overlay is %s" % (had_keys, desk.focused(), wid))
        right_place = any(abs(p[0] - target[0]) <= 2 and abs(p[1] - target[1]) <= 2 for p in presses[before:])
        known(right_place, "click place", "the click through reaches the game where it was made: %s" %
              presses[before:])
        # Where the clicks land elsewhere, the log says so (once); elsewhere it says nothing of it.
        said = [l.strip() for l in meter.log if "Overlay lock: " in l]
        check(len(said) == (1 if "click place" in desk.cannot else 0), "the log says what the lock's clicks do here "
              "only where they land elsewhere: %s" % said)
        # Where the desktop handed the keyboard to the overlay, the player clicks the game first.
        if desk.focused() != had_keys:
            desk.click((compositors.SCREEN[0] - 20, compositors.SCREEN[1] - 20))
            poll(lambda: desk.focused() == had_keys, guard=10)
        unlocked = lambda: any("Overlay unlocked" in l for l in meter.log)  # noqa: E731
        press_until(lock, unlocked, "the overlay not unlocked")
        meter.wait(unlocked, "a line with 'Overlay unlocked'", guard=1)

        # The player drags the overlay by its page and sizes it by its handle.
        def page_gesture(what, at, by, done):
            place = geometry(wid)
            if not at or not place:
                check(False, "the overlay's page shows its %s: %s" % (what, at))
                return
            start = (place[0] + at["at"][0], place[1] + at["at"][1])
            desk.drag(start, (start[0] + by[0], start[1] + by[1]))
            ok = poll(lambda: (lambda g: g and done(place, g))(geometry(wid)), guard=5)
            known(bool(ok), "page " + what, "the %s from %s by %s: %s, then %s" % (what, start, by, place, geometry(wid)))

        report = meter.reports.get("main") or {}
        # Along with the pointer, at least half its way and not past it by more than one of its
        # steps (10 by 7): on a loaded machine the manager's last moves can come after the button is
        # let go, and under XWayland the window's last move can lag the pointer's last step.
        page_gesture("drag", ((report.get("footer") or {}).get("parts") or {}).get("status"), (120, 80),
                     lambda a, b: 60 <= b[0] - a[0] <= 132 and 40 <= b[1] - a[1] <= 88)
        page_gesture("resize", report.get("resizeHandle"), (60, 40),
                     lambda a, b: b[2] >= a[2] + 40 and b[3] >= a[3] + 25)
        if desk.wayland:
            tool_windows_under_overlay(meter)

    # Moved by the player, hidden and shown again with the hotkey: back where it was, drawn.
    toggle = binding(meter, "Toggle")
    check(toggle is not None, "the show/hide hotkey is free on this desktop")
    toggle = toggle or "ctrl+alt+Up"
    to = (200, 150)
    desk.move(wid, to)
    moved = poll(lambda: (lambda g: g if g and abs(g[0] - to[0]) <= 2 and abs(g[1] - to[1]) <= 2 else None)(geometry(wid)),
                 guard=10)
    before = geometry(wid)
    # The player is in the game when pressing the hotkey (and under XWayland only then does an X11
    # grab get keys at all).
    if clicks:
        click_game_away()
    game_had_keys = desk.focused() == game_wid
    hidden = press_until(toggle, lambda: not mapped(wid), "the overlay not hidden")
    shown = press_until(toggle, lambda: mapped(wid), "the overlay not shown")
    time.sleep(1.5)
    after = geometry(wid)
    if game_had_keys:
        has_keys = desk.focused()
        known(has_keys == game_wid, "keys kept", "showing the overlay with the hotkey leaves the keyboard with the "
                                                 "game: window %s has it, the game is %s (the overlay %s)" %
              (has_keys, game_wid, wid))
    else:
        print("note: the game did not have the keyboard here (%s has it)" % desk.focused(), flush=True)
    if not moved:
        print("note: the overlay was not moved to %s here; the place it has must be kept" % (to,), flush=True)
    check(bool(hidden) and bool(shown), "the show/hide hotkey hides and shows the overlay")
    known(after is not None and abs(after[0] - before[0]) <= 2 and abs(after[1] - before[1]) <= 2, "place kept",
          "after hide and show the overlay is where it was: before %s, after %s" % (before, after))
    tiled = desk.tiled(wid)
    check(tiled is not True, "after hide and show the overlay still floats: %s" % tiled)
    # Drawn within a bound (weston maps the window a second or two before the page's frame comes).
    waited = time.monotonic()
    again = poll(lambda: (lambda p: p if drawn(p, geometry(wid) or after or before)[0] else None)(shot("after-hide-show")),
                 every=1, guard=15) or shot("after-hide-show")
    ok, how = drawn(again, geometry(wid) or after or before)
    check(ok, "after hide and show the overlay is drawn within 15 s: %s (%.1f s)" % (how, time.monotonic() - waited))

    if not desk.wayland:
        layout_round_trip(meter, wid, toggle, binding(meter, "Lock") or "ctrl+alt+o")
        tool_window_focus(meter, game_wid)

    # The game goes full screen and the player clicks into it: the overlay stays above it.
    game.stdin.write("fullscreen\n")
    game.stdin.flush()
    poll(lambda: "_NET_WM_STATE_FULLSCREEN" in desk.x("xprop", "-id", str(game_wid), "_NET_WM_STATE"), guard=10)
    if clicks:
        click_game_away()
    time.sleep(1.0)
    over = shot("above-fullscreen-game")
    ok, how = drawn(over, geometry(wid) or after)
    known(ok and mapped(wid), "above fullscreen", "the overlay stays above the full-screen game: %s" % how)
    # Hidden and shown again with the hotkey, twice, while the full-screen game has the keyboard.
    for turn in (1, 2):
        if clicks:
            click_game_away()
        hidden = press_until(toggle, lambda: not mapped(wid), "the overlay not hidden")
        if clicks and hidden and turn == 1:
            # Hidden, it takes no click where it was (under KWin it stays mapped, see-through).
            g = geometry(wid) or after
            count = len(presses)
            desk.click((g[0] + 30, g[1] + 30))
            poll(lambda: len(presses) > count, guard=10)
            check(len(presses) > count, "a click where the hidden overlay was reaches the full-screen game: %s" %
                  presses[count:])
        shown = press_until(toggle, lambda: mapped(wid), "the overlay not shown")
        time.sleep(1.0)
        path = shot("fullscreen-hide-show-%d" % turn)
        g = geometry(wid) or after
        centre = pixel(path, (g[0] + g[2] // 2, g[1] + g[3] // 2))
        kind = desk.x("xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE").strip()
        known(bool(hidden and shown) and not is_game_red(centre),
              "above fullscreen" if "above fullscreen" in desk.cannot else "above fullscreen again",
              "hidden and shown again (%d) over the full-screen game, the overlay is seen: its centre %s is not "
              "the game's red (%s; stacking %s)" % (turn, centre, kind, stacking()))

    if sample and clicks:
        check_no_page_error(meter.log)
        meter.stop()
        meter = replayed_fight_checks(game_wid)
        if "screen grab" not in desk.cannot:
            check_no_page_error(meter.log)
            meter.stop()
            meter = tool_shot_checks()
    check_no_page_error(meter.log)
except FirstFrameOnly:
    pass
finally:
    if game:
        game.stdin.close()
        game.wait(timeout=10)
    if meter:
        meter.stop()
        if failures:
            print("\n".join(meter.log[-60:]))
    desk.stop()
    shutil.rmtree(data, ignore_errors=True)

print(f"{len(passes)} passed, {len(failures)} failed", flush=True)
sys.exit(1 if failures else 0)
