#!/usr/bin/env python3
"""The tool windows of the meter under a virtual X server with openbox.

Run as: xvfb-run -a -s "-screen 0 1920x1080x24" python3 tool_windows_test.py PROBE ARTIFACT_DIR
The probe is the meter with its page, asking at start for the history, settings
and live details windows. Looks at their titles, sizes, places and states and
at each window's page once it has loaded; ends the pages' process as a crash
would and sees every window load its page again; then Escape closes the
settings window through its own script, and closing the overlay ends the
program.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from desktop_support import GUARD, check, failures, x  # noqa: E402

probe_bin, artifacts = sys.argv[1], sys.argv[2]
os.makedirs(artifacts, exist_ok=True)
SCREEN = (1920, 1080)
PAINTED = 64  # distinct colours in a window that shows its page


# Unlike the shared wait, a timeout here answers None so the caller's check names what is missing.
def wait_until(fn, what):
    end = time.monotonic() + GUARD
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.2)
    return None


def window_titled(title):
    found = x("xdotool", "search", "--name", "^" + title + "$").split()
    return found[0] if found else None


def geometry(wid):
    fields = dict(line.split("=", 1) for line in x("xdotool", "getwindowgeometry", "--shell", wid).split())
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def centred(width, height):
    return (SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2, width, height


def loads(role):
    return sum(role + " window: page loaded" in line for line in log)


def colours(shot, place):
    left, top, width, height = place
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", shot], capture_output=True)
    count = x("identify", "-format", "%k", shot).strip()
    return int(count) if count.isdigit() else 0


def shows_page(role, place, shot):
    """Raises the window and waits until its rectangle holds a painted page:
    a blank web view or an unpainted window is one or two flat colours, a page
    with text and icons has hundreds."""
    x("xdotool", "windowactivate", "--sync", ids[role])
    return wait_until(lambda: colours(shot, place) >= PAINTED, role + " painted")


def page_process():
    out = x("ps", "--ppid", str(meter.pid), "-o", "pid=,comm=")
    found = [line.split()[0] for line in out.splitlines() if line.split()[1:] and line.split()[1].startswith("WebKitWebProces")]
    return int(found[0]) if found else None


wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wait_until(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "openbox")

data = tempfile.mkdtemp(prefix="qx-tool-windows-")
# The host says at debug level when a window's page has loaded.
env = dict(os.environ, GDK_BACKEND="x11", ASAN_OPTIONS="detect_leaks=0", NO_AT_BRIDGE="1",
           UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1",
           QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug")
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
    main = wait_until(lambda: window_titled("Velmor — счётчик урона Aion 2"), "the overlay")
    check(main is not None, "the overlay is up")
    ids = {}
    for title, role, place in windows:
        wid = wait_until(lambda: window_titled(title), title)
        check(wid is not None, "a window titled " + title)
        if wid is None:
            continue
        ids[role] = wid
        seen = wait_until(lambda: geometry(wid) if geometry(wid) == place else None, title + " in place")
        check(seen is not None, "%s at %s (seen %s)" % (role, place, geometry(wid)))
        check('"%s"' % role in x("xprop", "-id", wid, "WM_WINDOW_ROLE"), role + " carries its label as role")
        state = x("xprop", "-id", wid, "_NET_WM_STATE")
        check("_NET_WM_STATE_ABOVE" in state, role + " is kept above: " + state.strip())
        motif = x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        fields = [f.strip() for f in motif.split("=")[-1].split(",")] if "=" in motif else []
        check(len(fields) >= 3 and int(fields[2], 0) == 0, role + " is undecorated: " + motif.strip())
    # Each window's page, once loaded (slowly on a busy machine), painted in
    # its own rectangle; each picture is kept for a person to look at.
    places = {role: place for _, role, place in windows}
    for role in ids:
        check(wait_until(lambda: loads(role) >= 1, role + " loaded") is not None, role + " loads its page")
        shot = os.path.join(artifacts, "desktop-tool-window-%s.png" % role)
        check(shows_page(role, places[role], shot) is not None, "%s shows its page (%s)" % (role, shot))

    # The pages' process ends as in a crash: every window loads its page again.
    process = page_process()
    check(process is not None, "the pages run in a web process of the meter")
    if process is not None:
        before = {role: loads(role) for role in ids}
        os.kill(process, signal.SIGKILL)
        for role in ids:
            again = wait_until(lambda: loads(role) > before[role], role + " loaded again")
            check(again is not None, role + " loads its page again after its process ended")
        shot = os.path.join(artifacts, "desktop-tool-window-settings-reloaded.png")
        if "settings" in ids:
            check(shows_page("settings", places["settings"], shot) is not None, "settings shows its page again")

    if "settings" in ids:
        x("xdotool", "windowactivate", "--sync", ids["settings"])
        x("xdotool", "key", "--clearmodifiers", "Escape")
        gone = wait_until(lambda: window_titled("Velmor — Settings") is None, "the settings window to close")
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
    shutil.rmtree(data, ignore_errors=True)

if failures:
    print("".join(log[-120:]))
    sys.exit(1)
