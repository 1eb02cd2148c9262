#!/usr/bin/env python3
"""Global hotkeys, the overlay lock and screenshots of the meter under a virtual
X server with openbox.

Run as: xvfb-run -a -s "-screen 0 1280x800x24" python3 hotkeys_test.py PROBE_BINARY METER_BINARY ARTIFACT_DIR
The meter binary is the program over the real page; the probe binary is the
same program over a test page that reports on its console and takes commands
on its standard input, one JSON line each, as a page would send them.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_client  # noqa: E402
from desktop_support import (GUARD, check, failures, meter_env, poll, run_under_openbox, screenshot,  # noqa: E402
                             start_logged, wait_until, x)

probe_bin, meter_bin, artifacts = sys.argv[1:4]
os.makedirs(artifacts, exist_ok=True)
XK_R, XK_L = 0x72, 0x6C
HELPER_RGB = (0x33, 0x66, 0xCC)
DEFAULT_NAME = re.compile(r"^AION2_DPS_\d{8}_\d{6}\.png$")


def map_state(wid):
    m = re.search(r"Map State: (\w+)", x("xwininfo", "-id", wid))
    return m.group(1) if m else ""


def client_origin(wid):
    info = x("xwininfo", "-id", wid)
    return (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
            int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1)))


def png_pixel(path, px, py):
    """The (red, green, blue) of one pixel of an 8-bit RGBA PNG without filters, as the meter writes it."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    rows = zlib.decompress(idat)
    stride = 1 + width * 4
    row = rows[py * stride:(py + 1) * stride]
    if row[0] != 0:
        return None
    return tuple(row[1 + px * 4:1 + px * 4 + 3]), (width, height)


class Meter:
    """One run of a meter binary with a home of its own and its output read line by line."""

    def __init__(self, binary, extra_env=None, settings=None):
        self.home = tempfile.mkdtemp(prefix="qx-hotkeys-home-")
        self.data = os.path.join(self.home, "data")
        if settings:
            os.makedirs(self.data, mode=0o700)
            with open(os.path.join(self.data, "settings.json"), "w") as f:
                json.dump(settings, f)
        env = meter_env(HOME=self.home, QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug", **(extra_env or {}))
        env.pop("XDG_CONFIG_HOME", None)
        self.proc, self.log, self.lines = start_logged([binary, "--data-dir", self.data, "--no-capture"], env,
                                                       stdin=subprocess.PIPE)

    def wait_text(self, text, after=0):
        """The first line from index `after` on, so far or to come, that holds text; and its index."""
        def find():
            for i in range(after, len(self.log)):
                if text in self.log[i]:
                    return (self.log[i], i)
            return None
        return wait_until(find, text)

    def has(self, text):
        return any(text in l for l in self.log)

    def window(self):
        return wait_until(lambda: x("xdotool", "search", "--name", "^Velmor — ").split(), "the overlay")[0]

    def ask(self, cmd, args, window="main"):
        """A command as the page of the window would send it; its logged answer as JSON."""
        mark = len(self.log)
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "window": window}) + "\n")
        self.proc.stdin.flush()
        line, _ = self.wait_text(cmd + ": ", mark)
        return json.loads(line[line.index(cmd + ": ") + len(cmd) + 2:])

    def close(self):
        if failures:
            print("".join(self.log[-80:]))
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=GUARD)
        shutil.rmtree(self.home, ignore_errors=True)


def press(keys):
    x("xdotool", "key", "--clearmodifiers", keys)


def press_until(keys, done, what):
    """Presses keys and waits for done(). On a loaded machine a press that xdotool made once came
    to nothing (the overlay never hid): it is made once more, and said, so that a press lost every
    time still fails."""
    press(keys)
    if poll(done, guard=15):
        return True
    print("note: the first press of %s came to nothing (%s): pressed again" % (keys, what), flush=True)
    press(keys)
    return wait_until(done, what)


def layout(*names):
    subprocess.run(["setxkbmap", *names], check=True, timeout=GUARD)


# Another X client holds Ctrl+Alt+R, the reload default, for the whole test.
holder = x11_client.Client()


def hotkey_checks():
    """The real meter: a binding held elsewhere, show/hide of the overlay, the lock's empty input shape."""
    holder.grab_key(XK_R, x11_client.CONTROL | x11_client.MOD1)
    meter = Meter(meter_bin)
    try:
        meter.wait_text("Global hotkeys registered")
        check(meter.has("Reload hotkey unavailable (mods=0x3 vk=0x52) — already in use by another app"),
              "a reload binding another client holds is logged as in use")
        check(meter.has("Toggle hotkey registered: mods=0x3 vk=0x48") and
              meter.has("Lock hotkey registered: mods=0x3 vk=0x4f"),
              "the other two defaults are grabbed under openbox's own key bindings")
        wid = meter.window()
        wait_until(lambda: map_state(wid) == "IsViewable", "the overlay shown")
        meter.wait_text("main window: page loaded")

        check(press_until("ctrl+alt+h", lambda: map_state(wid) == "IsUnMapped", "the overlay hidden") == True,
              "the show/hide hotkey hides the overlay")
        press_until("ctrl+alt+h", lambda: map_state(wid) == "IsViewable", "the overlay shown again")
        check("_NET_WM_STATE_ABOVE" in x("xprop", "-id", wid, "_NET_WM_STATE"),
              "the show/hide hotkey shows it again, kept above")

        # The game has the keyboard and the player moved the overlay: hidden and shown again, it comes back
        # where it was and the game keeps the keyboard.
        game = str(holder.titled_window("AION2", os.getpid()))
        x("xdotool", "windowactivate", "--sync", game)
        first = client_origin(wid)
        x("xdotool", "windowmove", "--sync", wid, "700", "380")
        placed = wait_until(lambda: client_origin(wid) if client_origin(wid) != first else None, "the overlay moved")
        press_until("ctrl+alt+h", lambda: map_state(wid) == "IsUnMapped", "the overlay hidden")
        press_until("ctrl+alt+h", lambda: map_state(wid) == "IsViewable", "the overlay shown again")
        back = poll(lambda: client_origin(wid) if client_origin(wid) == placed else None, guard=10)
        check(back is not None, "shown again, the overlay is where it was hidden, %s (seen %s)"
              % (placed, client_origin(wid)))
        # The window manager gives the focus just after the window appears: a few seconds to take it.
        active = lambda: x("xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1]
        taken = poll(lambda: active() if int(active(), 16) != int(game) else None, guard=3)
        check(taken is None, "showing the overlay leaves the keyboard to the game (active %s, game %#x)" % (taken, int(game)))

        check(holder.input_rectangles(int(wid)) > 0, "the unlocked overlay takes the pointer")
        press("ctrl+alt+o")
        meter.wait_text("Overlay locked (click-through)")
        wait_until(lambda: holder.input_rectangles(int(wid)) == 0, "an empty input shape")
        check(True, "the lock hotkey leaves the overlay's input shape empty")
        screenshot(artifacts, "desktop-overlay-locked.png")
        press("ctrl+alt+o")
        meter.wait_text("Overlay unlocked")
        wait_until(lambda: holder.input_rectangles(int(wid)) > 0, "the input shape back")
        check(True, "the second press gives the overlay its input shape back")

        # A layout chosen while the meter runs moves O to another key; the hotkey follows it.
        mark = len(meter.log)
        layout("us", "dvorak")
        try:
            meter.wait_text("Hotkey 3 follows the keyboard layout", mark)
            press("ctrl+alt+o")
            meter.wait_text("Overlay locked (click-through)", mark)
            check(True, "the lock hotkey works after a change to the Dvorak layout")
            press("ctrl+alt+o")
            meter.wait_text("Overlay unlocked", mark)
        finally:
            layout("us")
    finally:
        meter.close()


def screenshot_checks():
    """The probe program: the lock's event reaches the page; a screenshot over a window of known colour."""
    painter = x11_client.Client()
    left, top, width, height = 880, 500, 240, 160
    painter.colour_window(left, top, width, height, (HELPER_RGB[0] << 16) | (HELPER_RGB[1] << 8) | HELPER_RGB[2])
    # A binding the user stored is kept, also one that openbox holds (its workspace switch).
    meter = Meter(probe_bin, {"QX_PROBE_ONE_WINDOW": "1"}, {"dpsMeter.toggleWindowHotkey": "Ctrl+Alt+Up"})
    try:
        meter.wait_text("PROBE loaded")
        meter.wait_text("PROBE version")
        # The pages learn from the diagnostics which binding another program holds.
        held = meter.ask("debug_status", {}).get("unavailableHotkeys")
        check(held == [{"label": "Ctrl+Alt+R", "settingKey": "dpsMeter.hotkey"},
                       {"label": "Ctrl+Alt+Up", "settingKey": "dpsMeter.toggleWindowHotkey"}],
              "the diagnostics name the bindings other clients hold: %s" % held)
        check(meter.has("Toggle hotkey unavailable (mods=0x3 vk=0x26) — already in use by another app") and
              meter.has("— unavailable: Reload, Toggle"), "the log says the stored binding openbox holds is unavailable")
        press("ctrl+alt+o")
        meter.wait_text("PROBE lock-changed true")
        press("ctrl+alt+o")
        meter.wait_text("PROBE lock-changed false")
        check(True, "the lock hotkey sends overlay-lock-changed true, then false, to the page")

        # A binding changed in the settings works at once; the old one no longer does; one that another
        # client holds is said to the pages.
        mark = len(meter.log)
        meter.ask("update_settings", {"key": "dpsMeter.lockHotkey", "value": "Ctrl+Alt+K"})
        meter.wait_text("Lock hotkey registered: mods=0x3 vk=0x4b", mark)
        press("ctrl+alt+o")
        press("ctrl+alt+k")
        _, at = meter.wait_text("PROBE lock-changed true", mark)
        press("ctrl+alt+k")
        meter.wait_text("PROBE lock-changed false", at + 1)
        check(not any("PROBE lock-changed" in l for l in meter.log[mark:at]) and
              sum("PROBE lock-changed" in l for l in meter.log[mark:]) == 2,
              "a lock binding changed in the settings works at once, the old one not: %s" %
              [l.strip() for l in meter.log[mark:] if "PROBE lock-changed" in l])
        mark = len(meter.log)
        meter.ask("update_settings", {"key": "dpsMeter.lockHotkey", "value": "Ctrl+Alt+R"})
        meter.wait_text("Lock hotkey unavailable (mods=0x3 vk=0x52) — already in use by another app", mark)
        # The hotkey thread tells the pages at the latest once its next wait for keys ends.
        refused = {"label": "Ctrl+Alt+R", "settingKey": "dpsMeter.lockHotkey"}
        held = poll(lambda: (lambda h: h if refused in h else None)(meter.ask("debug_status", {}).get("unavailableHotkeys")),
                    every=0.5, guard=10) or meter.ask("debug_status", {}).get("unavailableHotkeys")
        check(refused in held,
              "a binding another client holds, chosen in the settings, is named by the diagnostics: %s" % held)
        meter.ask("update_settings", {"key": "dpsMeter.lockHotkey", "value": "Ctrl+Alt+O"})
        meter.wait_text("Lock hotkey registered: mods=0x3 vk=0x4f", mark)

        ox, oy = client_origin(meter.window())
        # A rectangle inside the helper window, in the overlay's page pixels.
        rect = {"x": left + 40 - ox, "y": top + 30 - oy, "width": 160, "height": 100, "scale": 1}
        answer = meter.ask("capture_screenshot", dict(rect, saveFile=True))
        saved = answer.get("file")
        pictures = os.path.join(meter.home, "Pictures", "Velmor")
        check(answer.get("clipboard") is True, "the screenshot reached the clipboard: %s" % answer)
        check(saved is not None and os.path.dirname(saved) == pictures and
              DEFAULT_NAME.match(os.path.basename(saved)) is not None,
              "the file has the default name in the Pictures folder: %s" % saved)
        if saved and os.path.exists(saved):
            shutil.copy(saved, os.path.join(artifacts, "desktop-screenshot-capture.png"))
            centre = png_pixel(saved, 80, 50)
            check(centre == (HELPER_RGB, (160, 100)), "the PNG is 160 x 100 with the helper's colour in its centre: %s"
                  % (centre,))
        targets = painter.clipboard_targets()
        check("image/png" in targets, "the clipboard offers an image: %s" % targets[:8])

        folder = os.path.join(meter.home, "shots")
        for name in ("../x", ".bashrc"):
            answer = meter.ask("capture_screenshot", dict(rect, saveFile=True, folder=folder, filename=name))
            saved = answer.get("file") or ""
            check(os.path.dirname(saved) == folder and DEFAULT_NAME.match(os.path.basename(saved)) is not None,
                  "the file name %r falls back to the default name: %s" % (name, saved))
        check(not os.path.exists(os.path.join(meter.home, "x")) and
              not os.path.exists(os.path.join(folder, ".bashrc")), "no file x or .bashrc is written")
        screenshot(artifacts, "desktop-screenshot-helper.png")
    finally:
        meter.close()


def window_size(wid):
    info = x("xwininfo", "-id", wid)
    return int(re.search(r"Width:\s+(\d+)", info).group(1)), int(re.search(r"Height:\s+(\d+)", info).group(1))


def overlay_out_of_tool_shot_checks():
    """The locked overlay lies over a part of a tool window: that window's screenshot without the meter
    holds the window there, with it the overlay; the overlay is back where it was, locked, kept above,
    and the keyboard stays where it was."""
    meter = Meter(probe_bin, {"QX_PROBE_SECOND_STAYS": "1"})
    try:
        meter.wait_text("PROBE loaded")
        overlay = meter.window()
        tool = wait_until(lambda: x("xdotool", "search", "--name", "^Velmor settings$").split(), "the second window")[0]
        wait_until(lambda: map_state(tool) == "IsViewable" and map_state(overlay) == "IsViewable" or None,
                   "both windows shown")
        sx, sy = client_origin(tool)
        width, height = window_size(tool)
        # The overlay's top left corner (its page's blue status box) on the tool window's centre.
        at = (sx + width // 2, sy + height // 2)
        x("xdotool", "windowmove", overlay, str(at[0]), str(at[1]))
        wait_until(lambda: client_origin(overlay) == at or None, "the overlay over the tool window")
        press("ctrl+alt+o")
        meter.wait_text("Overlay locked (click-through)")
        wait_until(lambda: holder.input_rectangles(int(overlay)) == 0 or None, "the locked overlay's empty input shape")
        x("xdotool", "windowactivate", "--sync", tool)
        active = lambda: int(x("xprop", "-root", "_NET_ACTIVE_WINDOW").split()[-1], 16)  # noqa: E731
        keys = active()
        time.sleep(0.5)
        screenshot(artifacts, "desktop-overlay-over-tool.png")
        # 40 x 40 around the tool window's centre: its lower right quarter lies under the overlay.
        rect = {"x": width // 2 - 20, "y": height // 2 - 20, "width": 40, "height": 40, "scale": 1, "saveFile": True,
                "folder": os.path.join(meter.home, "shots")}
        shots = {}
        for name, include in (("without", False), ("with", True)):
            answer = meter.ask("capture_screenshot", dict(rect, includeMeter=include, filename=name + ".png"), "settings")
            shots[name] = answer.get("file")
            check(answer.get("clipboard") is True and shots[name] is not None,
                  "the tool window's screenshot %s the meter is made: %s" % (name, answer))
            if shots[name]:
                shutil.copy(shots[name], os.path.join(artifacts, "desktop-tool-shot-%s-meter.png" % name))
        if all(shots.values()):
            bare, size = png_pixel(shots["without"], 5, 5)
            covered_off, _ = png_pixel(shots["without"], 30, 30)
            covered_on, size_on = png_pixel(shots["with"], 30, 30)
            check(size == (40, 40) and covered_off == bare and covered_on != bare,
                  "without the meter the tool window's own pixel is where the overlay lies over it (%s, the window %s), "
                  "with the meter the overlay's (%s, a %s picture)" % (covered_off, bare, covered_on, size_on))
            quarter = [png_pixel(shots["without"], px, py)[0] for px in range(22, 40, 3) for py in range(22, 40, 3)]
            check(covered_on not in quarter, "no pixel of the overlay (%s) in the quarter it covers: %s"
                  % (covered_on, sorted(set(quarter))))
        check(map_state(overlay) == "IsViewable" and client_origin(overlay) == at,
              "after the screenshots the overlay is shown where it was, %s: %s" % (at, client_origin(overlay)))
        check(holder.input_rectangles(int(overlay)) == 0, "the overlay is still locked (its input shape empty)")
        check("_NET_WM_STATE_ABOVE" in x("xprop", "-id", overlay, "_NET_WM_STATE"), "the overlay is still kept above")
        check(active() == keys, "the keyboard stays with the tool window: %#x has it, the tool window %#x" % (active(), keys))
        screenshot(artifacts, "desktop-overlay-back-over-tool.png")
    finally:
        meter.close()


# Openbox with its own default key bindings, as a new user has them.
run_under_openbox(hotkey_checks, screenshot_checks, overlay_out_of_tool_shot_checks)
