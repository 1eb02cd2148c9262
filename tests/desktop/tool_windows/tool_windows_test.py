#!/usr/bin/env python3
"""The tool windows of the meter under a virtual X server with openbox.

Run as: xvfb-run -a -s "-screen 0 1920x1080x24" python3 tool_windows_test.py PROBE ARTIFACT_DIR
The probe is the meter with its page, asking at start for the history, settings
and live details windows. Looks at their titles, sizes, places and states and
at each window's page once it has loaded; ends the pages' processes (one for
each window) as a crash would and sees every window load its page again; then
Escape closes the settings window through its own script, and closing the
overlay ends the program.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_support import (GUARD, check, colours, failures, meter_env, poll, stacked_above, stacking,  # noqa: E402
                             start_openbox, x)
from x11_client import Client, StuckFrameWindowManager  # noqa: E402

probe_bin, artifacts = sys.argv[1], sys.argv[2]
os.makedirs(artifacts, exist_ok=True)
SCREEN = (1920, 1080)
PAINTED = 64  # distinct colours in a window that shows its page
ICON_SIZES = [(16, 16), (32, 32), (128, 128), (256, 256)]


def window_titled(title):
    found = x("xdotool", "search", "--name", "^" + title + "$").split()
    return found[0] if found else None


def geometry(wid):
    fields = dict(line.split("=", 1) for line in x("xdotool", "getwindowgeometry", "--shell", wid).split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def centred(width, height):
    return (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2, width, height


def off_the_overlay(wid, place):
    """The window's size and height as built; its left edge where it was centred, or beside the overlay when
    centred it would have covered it."""
    X, Y, W, H = geometry(wid)
    ox, oy, ow, oh = geometry(main)
    covers = X < ox + ow and ox < X + W and Y < oy + oh and oy < Y + H
    return None if covers or (Y, W, H) != place[1:] or X not in (place[0], ox + ow + 16) else (X, Y, W, H)


def window_type(wid):
    return x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE").split("=")[-1].strip()


def overlay_on_top(tools):
    return stacked_above(main, tools)


def loads(role):
    return sum(role + " window: page loaded" in line for line in log)


def shows_page(role, place, shot):
    """Raises the window and waits until its rectangle holds a painted page."""
    x("xdotool", "windowactivate", "--sync", ids[role])
    return poll(lambda: colours(shot, place) >= PAINTED)


def page_processes():
    """The meter's web processes: one for each window."""
    out = x("ps", "--ppid", str(meter.pid), "-o", "pid=,comm=")
    return [int(line.split()[0]) for line in out.splitlines()
            if line.split()[1:] and line.split()[1].startswith("WebKitWebProces")]


wm = start_openbox()
client = Client()

data = tempfile.mkdtemp(prefix="qx-tool-windows-")
# The host says at debug level when a window's page has loaded.
env = meter_env(QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug")
meter = subprocess.Popen([probe_bin, data], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
log = []
threading.Thread(target=lambda: [log.append(line) for line in meter.stdout], daemon=True).start()

# Title, size and place of each tool window on the overlay's monitor (the one
# screen here); the settings window is centred by the host on its own monitor.
windows = [
    ("Velmor — Battle History", "history", centred(1100, 720)),
    ("Velmor — Settings", "settings", centred(760, 820)),
    ("Velmor — Details", "details", centred(1180, 760)),
]
try:
    main = poll(lambda: window_titled("Velmor — счётчик урона Aion 2"))
    check(main is not None, "the overlay is up")
    if main:
        check(bool(poll(lambda: sorted(client.icon_sizes(int(main))) == ICON_SIZES, guard=10)),
              "the overlay offers the program's icon (seen %s)" % client.icon_sizes(int(main)))
        # A first start: the overlay's own first place, near the left edge a quarter down.
        first = poll(lambda: geometry(main)[:2] == (64, SCREEN[1] // 4), guard=20)
        check(bool(first), "the overlay at its first place (seen %s)" % (geometry(main),))
        check(window_type(main) == "_NET_WM_WINDOW_TYPE_UTILITY", "the overlay says it is a utility window: "
              + window_type(main))
    ids = {}
    for title, role, place in windows:
        wid = poll(lambda: window_titled(title))
        check(wid is not None, "a window titled " + title)
        if wid is None:
            continue
        ids[role] = wid
        # Every window is kept above the game; the overlay stays above them all.
        on_top = poll(lambda: overlay_on_top(ids.values()), guard=10)
        check(bool(on_top), "the overlay stays above %s once it opened (stacking %s)" % (role, stacking()))
        seen = poll(lambda: off_the_overlay(wid, place))
        check(seen is not None, "%s centred at %s, or beside the overlay at %s (seen %s)" % (
            role, place, geometry(main), geometry(wid)))
        check(window_type(wid) == "_NET_WM_WINDOW_TYPE_DIALOG", role + " says it is a dialog: " + window_type(wid))
        check('"%s"' % role in x("xprop", "-id", wid, "WM_WINDOW_ROLE"), role + " carries its label as role")
        state = x("xprop", "-id", wid, "_NET_WM_STATE")
        check("_NET_WM_STATE_ABOVE" in state, role + " is kept above: " + state.strip())
        check(bool(poll(lambda: sorted(client.icon_sizes(int(wid))) == ICON_SIZES, guard=10)),
              "%s offers the program's icon in %s (seen %s)" % (role, ICON_SIZES, client.icon_sizes(int(wid))))
        motif = x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        fields = [f.strip() for f in motif.split("=")[-1].split(",")] if "=" in motif else []
        check(len(fields) >= 3 and int(fields[2], 0) == 0, role + " is undecorated: " + motif.strip())
    # A tool window that takes the focus, or moves, leaves the overlay above it.
    for role, wid in ids.items():
        x("xdotool", "windowactivate", "--sync", wid)
        check(bool(poll(lambda: overlay_on_top([wid]), guard=10)),
              "the overlay stays above %s when it takes the focus (stacking %s)" % (role, stacking()))
        # Another program raises the tool window; then it moves.
        x("xdotool", "windowraise", wid)
        poll(lambda: not overlay_on_top([wid]), guard=5)
        X, Y, _, _ = geometry(wid)
        x("xdotool", "windowmove", "--sync", wid, str(X + 20), str(Y + 10))
        check(bool(poll(lambda: overlay_on_top([wid]), guard=10)),
              "the overlay stays above %s after it moved (stacking %s)" % (role, stacking()))
        x("xdotool", "windowmove", "--sync", wid, str(X), str(Y))
    # Each window's page, once loaded (slowly on a busy machine), painted in
    # its own rectangle; each picture is kept for a person to look at.
    places = {role: geometry(wid) for role, wid in ids.items()}
    for role in ids:
        check(poll(lambda: loads(role) >= 1) is not None, role + " loads its page")
        shot = os.path.join(artifacts, "desktop-tool-window-%s.png" % role)
        check(shows_page(role, places[role], shot) is not None, "%s shows its page (%s)" % (role, shot))

    # The pages' processes end as in a crash: every window loads its page again.
    processes = page_processes()
    check(len(processes) == len(ids) + 1, "each window's page runs in a web process of its own (%d for %d windows)"
          % (len(processes), len(ids) + 1))
    if processes:
        before = {role: loads(role) for role in ids}
        for process in processes:
            os.kill(process, signal.SIGKILL)
        for role in ids:
            again = poll(lambda: loads(role) > before[role])
            check(again is not None, role + " loads its page again after its process ended")
        shot = os.path.join(artifacts, "desktop-tool-window-settings-reloaded.png")
        if "settings" in ids:
            check(shows_page("settings", places["settings"], shot) is not None, "settings shows its page again")

    if "settings" in ids:
        x("xdotool", "windowactivate", "--sync", ids["settings"])
        x("xdotool", "key", "--clearmodifiers", "Escape")
        gone = poll(lambda: window_titled("Velmor — Settings") is None)
        check(bool(gone), "Escape closes the settings window through its own script")
    if main:
        x("xdotool", "windowactivate", "--sync", main)
        x("xdotool", "key", "--clearmodifiers", "alt+F4")
    try:
        code = meter.wait(timeout=GUARD)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "closing the overlay ends the program with 0 (got %s)" % code)
finally:
    if meter.poll() is None:
        meter.kill()
    wm.terminate()
    # The next manager takes the screen only once openbox has let it go.
    wm.wait(timeout=30)
    shutil.rmtree(data, ignore_errors=True)

# A fresh start again, under a window manager whose frames stay 1 x 1 pixels
# (openbox's are, while it takes a new window in) and which moves them late:
# the tool windows are still centred by their own size, not by their frame's,
# and put beside the overlay at the height they were just given.
stuck = StuckFrameWindowManager(lag=0.1)
serving = [True]
threading.Thread(target=stuck.serve, args=(lambda: serving[0],), daemon=True).start()
data = tempfile.mkdtemp(prefix="qx-tool-windows-")
log = []
meter = subprocess.Popen([probe_bin, data], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
threading.Thread(target=lambda: [log.append(line) for line in meter.stdout], daemon=True).start()
try:
    main = poll(lambda: window_titled("Velmor — счётчик урона Aion 2"))
    for title, role, place in windows:
        wid = poll(lambda: window_titled(title))
        check(wid is not None, "a window titled %s under frames that never grow" % title)
        if wid is None or main is None:
            continue
        seen = poll(lambda: off_the_overlay(wid, place), guard=20)
        check(seen is not None, "%s centred at %s or beside the overlay though its frame never grew (seen %s)"
              % (role, place, geometry(wid)))
finally:
    meter.kill()
    meter.wait()
    serving[0] = False
    shutil.rmtree(data, ignore_errors=True)

if failures:
    print("".join(log[-120:]))
    sys.exit(1)
