"""The desktops the compositor test runs the meter on, each started headless:
how to start it, where its X server (XWayland for a Wayland compositor) is, a
screenshot of what it shows, clicks through its own input path where it has
one, what it says of a window's tiling, and how to move a window as a user
would. The Wayland compositors run as a user who is not root, as a player's do."""
import ast
import glob
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

from desktop_support import poll, x
from wayland_pointer import FakeInput, VirtualPointer

SCREEN = (1280, 800)


class Desktop:
    name = ""
    wayland = False
    tiles_all = False  # the manager is told to tile every window (a tiling player's rule)
    composited = True  # a compositor draws the screen: a window may be see-through
    held_key = None  # a combination (as the settings store it) that the desktop keeps for itself
    # What the desktop cannot do here, for the checks it skips: check name -> why.
    cannot = {}
    # Checks not yet tried on the desktop: said, not counted (check name -> why).
    untried = {}

    def start(self):
        raise NotImplementedError

    def stop(self):
        pass

    def env(self):
        """The environment for X clients of this desktop."""
        return dict(os.environ)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], capture_output=True, env=self.env(), timeout=30)
        return os.path.exists(path)

    def click(self, at):
        """A click of the first button at screen point at (the X server's input: an X11 desktop's own path)."""
        self.x("xdotool", "mousemove", str(at[0]), str(at[1]))
        self.x("xdotool", "click", "1")

    def drag(self, start, end):
        """The first button pressed at start, the pointer moved to end in steps, the button let go there."""
        self.x("xdotool", "mousemove", str(start[0]), str(start[1]), "sleep", "0.1", "mousedown", "1", "sleep", "0.2")
        for i in range(1, 13):
            self.x("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // 12),
                   str(start[1] + (end[1] - start[1]) * i // 12), "sleep", "0.04")
        self.x("xdotool", "sleep", "0.2", "mouseup", "1")

    def tiled(self, wid):
        """True when the manager put the window into a tile, False when it floats, None when it cannot say."""
        return False

    def tile(self, wid):
        """Puts the window into a tile as a user would; False where the manager does not tile."""
        return False

    def float(self, wid):
        pass

    def move(self, wid, at):
        """Moves the window as the manager moves it for a user."""
        self.x("xdotool", "windowmove", str(wid), str(at[0]), str(at[1]))

    def close(self, wid):
        """Closes the window as its close button does (the manager's _NET_CLOSE_WINDOW)."""
        import x11_client
        x11_client.Client().close_window(int(wid))

    def key(self, keys):
        """Presses a combination in xdotool's names ("ctrl+alt+h"), through the X server's input."""
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def minimize(self, wid):
        """Minimizes the window as its program asks the manager to (ICCCM's WM_CHANGE_STATE)."""
        self.x("xdotool", "windowminimize", str(wid))

    def focused(self):
        """The X window that has the keyboard, as the manager says (None when it says none)."""
        out = self.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
        return int(out.split("#")[1].split(",")[0], 16) if "#" in out else None

    def x(self, *cmd):
        return subprocess.run(cmd, capture_output=True, text=True, env=self.env(), timeout=30).stdout


class Xfwm4(Desktop):
    """Xfce's window manager with its compositor on, over the virtual X server the test runs in."""
    name = "xfwm4"
    # A tool window opened by a click on the overlay comes up with the keyboard at times only (the
    # overlay, which the click focused, keeps it at others).
    untried = {"tool focus": "xfwm4 gives the keyboard to a tool window opened by a click at times only"}

    def start(self):
        missing = [p for p in ("xfwm4", "dbus-run-session") if not shutil.which(p)]
        if missing:
            return "not installed: " + ", ".join(missing)
        # Its settings come from the settings daemon, over a session bus of its own.
        self.proc = subprocess.Popen(["dbus-run-session", "--", "xfwm4", "--compositor=on", "--sm-client-disable"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, NO_AT_BRIDGE="1"), start_new_session=True)
        if not poll(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), guard=60):
            return "xfwm4 did not start"
        # The compositor owns the screen's compositing selection once it draws.
        if not poll(self._cm_owned, guard=30):
            return "xfwm4's compositor did not start"
        return None

    def _cm_owned(self):
        import x11_client
        client = x11_client.Client()
        return x11_client._x.XGetSelectionOwner(client.d, client._atom("_NET_WM_CM_S0")) != 0

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


class Openbox(Desktop):
    """openbox alone on the virtual X server: no compositor, so nothing on the screen is see-through."""
    name = "openbox"
    composited = False
    # openbox raises a focused full-screen window above the windows kept above.
    cannot = {"above fullscreen": "openbox shows no other window above a focused full-screen one"}

    def start(self):
        if not shutil.which("openbox"):
            return "not installed: openbox"
        self.proc = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        if not poll(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), guard=60):
            return "openbox did not start"
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class WaylandDesktop(Desktop):
    """A Wayland compositor with XWayland, started headless by the (non-root) user the test runs as."""
    wayland = True

    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.runtime = tempfile.mkdtemp(prefix="qx-wl-run-")
        os.chmod(self.runtime, 0o700)
        self.log_path = os.path.join(artifacts, "compositor-%s.log" % self.name)
        self.display = None
        self.socket = None
        self.proc = None

    def base_env(self):
        keep = {k: os.environ[k] for k in ("PATH", "HOME", "USER", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS")
                if k in os.environ}
        return dict(keep, XDG_RUNTIME_DIR=self.runtime, NO_AT_BRIDGE="1")

    def env(self):
        env = self.base_env()
        env["WAYLAND_DISPLAY"] = self.socket or ""
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def launch(self, cmd, extra):
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, env=dict(self.base_env(), **extra),
                                     start_new_session=True)

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def input(self):
        """The compositor's own input device for this test's clicks."""
        raise RuntimeError(self.cannot["click"])

    def click(self, at):
        self.input().click(at)

    def drag(self, start, end):
        self.input().drag(start, end)

    def stop(self):
        if getattr(self, "pointer", None):
            self.pointer.close()
        if self.alive():
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def x_server_ready(self):
        return poll(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                           text=True, env=self.env()).returncode == 0, guard=60, alive=self.alive)


class Sway(WaylandDesktop):
    """sway (wlroots) on its headless back end: screenshots through wlroots' screen copy (grim), the
    pointer as a virtual pointer device of its seat, tiling read from its tree."""
    name = "sway"
    pointer = None
    # The overlay is a window sway does not manage (override-redirect) here, which sway draws
    # above all others, full-screen ones too, where it asks to be, and never focuses. sway hands
    # a click that passes a locked overlay to the window below at another place (KWin's XWayland
    # windows get it where it was made).
    cannot = {"click place": "the click passes the overlay but reaches the game at another place"}

    def start(self):
        missing = [p for p in ("sway", "Xwayland", "grim") if not shutil.which(p)]
        if missing:
            return "not installed: " + ", ".join(missing)
        config = os.path.join(self.runtime, "config")
        with open(config, "w") as f:
            f.write("xwayland enable\noutput HEADLESS-1 resolution %dx%d position 0 0\n" % SCREEN +
                    "default_border none\n" + ("for_window [title=\".\"] floating disable\n" if self.tiles_all else ""))
        self.launch(["sway", "-c", config],
                    {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"})
        if not poll(lambda: self._ipc_socket(), guard=30, alive=self.alive):
            return "sway did not start (see %s)" % self.log_path
        # It names its socket itself, in the runtime folder that is the run's own.
        self.socket = next(n for n in os.listdir(self.runtime) if n.startswith("wayland-") and
                           not n.endswith(".lock"))
        # sway tells its own children where XWayland is.
        where = os.path.join(self.runtime, "display")
        self.msg("exec", "printf %s \"$DISPLAY\" > " + where)
        self.display = poll(lambda: os.path.exists(where) and open(where).read().strip(), guard=30, alive=self.alive)
        if not self.display or not self.x_server_ready():
            return "sway's XWayland did not start (see %s)" % self.log_path
        return None

    def _ipc_socket(self):
        names = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime, names[0]) if names else None

    def env(self):
        env = super().env()
        env["SWAYSOCK"] = self._ipc_socket() or ""
        return env

    def msg(self, *args):
        out = subprocess.run(["swaymsg"] + list(args), capture_output=True, text=True, env=self.env(), timeout=30)
        return out.stdout

    def screenshot(self, path):
        subprocess.run(["grim", path], capture_output=True, env=self.env(), timeout=30)
        return os.path.exists(path)

    def input(self):
        if not self.pointer:
            self.pointer = VirtualPointer(self.runtime, self.socket, SCREEN)
        return self.pointer

    def node(self, wid):
        """The tree node of the X window wid and whether it floats."""
        def walk(n, floating):
            if n.get("window") == int(wid):
                return n, floating
            for child in n.get("nodes", []):
                found = walk(child, floating)
                if found:
                    return found
            for child in n.get("floating_nodes", []):
                found = walk(child, True)
                if found:
                    return found
            return None
        try:
            return walk(json.loads(self.msg("-t", "get_tree")), False)
        except ValueError:
            return None

    def tiled(self, wid):
        found = self.node(wid)
        return None if found is None else not found[1]

    def move(self, wid, at):
        if self.node(wid) is None:  # a window sway does not manage moves itself
            Desktop.move(self, wid, at)
        else:
            self.msg("[id=%d]" % int(wid), "move", "position", str(at[0]), str(at[1]))

    def close(self, wid):
        self.msg("[id=%d]" % int(wid), "kill")

    def tile(self, wid):
        self.msg("[id=%d]" % int(wid), "floating", "disable")
        return bool(poll(lambda: self.tiled(wid), guard=10))

    def float(self, wid):
        self.msg("[id=%d]" % int(wid), "floating", "enable")


class Weston(WaylandDesktop):
    """weston on its headless back end with XWayland: screenshots through its screenshooter. It offers
    no way in for input from outside (no virtual pointer), so the checks that click are skipped."""
    name = "weston"
    cannot = {"click": "weston offers no input from outside its devices (no virtual pointer protocol)",
              # weston keeps a full-screen window on a layer of its own above all others.
              "above fullscreen": "weston shows no other window above a full-screen one"}
    untried = {"first place": "not run on weston yet"}

    def start(self):
        missing = [p for p in ("weston", "Xwayland", "weston-screenshooter") if not shutil.which(p)]
        if missing:
            return "not installed: " + ", ".join(missing)
        self.socket = "wayland-qx"
        self.launch(["weston", "--backend=headless-backend.so", "--xwayland", "--debug", "--use-pixman", "--socket=" + self.socket,
                     "--width=%d" % SCREEN[0], "--height=%d" % SCREEN[1], "--idle-time=0"], {})
        m = poll(lambda: re.search(r"xserver listening on display (:\d+)", open(self.log_path).read()), guard=60,
                 alive=self.alive)
        if not m:
            return "weston's XWayland did not start (see %s)" % self.log_path
        self.display = m.group(1)
        if not self.x_server_ready():
            return "weston's XWayland did not answer (see %s)" % self.log_path
        return None

    def screenshot(self, path):
        folder = tempfile.mkdtemp(prefix="qx-weston-shot-")
        subprocess.run(["weston-screenshooter"], cwd=folder, capture_output=True, env=self.env(), timeout=30)
        shots = sorted(os.listdir(folder))
        if shots:
            shutil.move(os.path.join(folder, shots[-1]), path)
        shutil.rmtree(folder, ignore_errors=True)
        return os.path.exists(path)

    def move(self, wid, at):
        Desktop.move(self, wid, at)


class Gnome(WaylandDesktop):
    """GNOME Shell on its headless back end with one virtual monitor, in unsafe mode so that the test
    may ask it through its Eval and screenshot interfaces, on a session bus of its own. Clicks and keys
    are virtual input devices of its seat, made in the shell itself: the compositor takes them as a
    mouse's and a keyboard's, its own key bindings first."""
    name = "gnome"
    bus = None
    held_key = "Ctrl+Alt+Up"  # its workspace switch
    # mutter offers minimize for normal windows only: neither a dialog nor a utility window has it,
    # whether the player (Super+H) or the program (WM_CHANGE_STATE) asks.
    cannot = {"minimize tool window": "GNOME Shell minimizes no dialog window",
              "screen grab": "its X server (XWayland) gives no pixels of the screen: a screenshot fails, and says so"}
    # The shell's name of a key that xdotool names otherwise.
    KEYS = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L"}

    def start(self):
        missing = [p for p in ("gnome-shell", "Xwayland", "dbus-run-session", "gdbus") if not shutil.which(p)]
        if missing:
            return "not installed: " + ", ".join(missing)
        # Now and then the shell stops on its way up (on a busy machine); a second start goes through.
        why_not = self._start_once()
        if why_not and self.alive():
            self.stop_shell()
            print("note: gnome-shell did not come up (%s); starting it again" % why_not, flush=True)
            why_not = self._start_once()
        return why_not

    def _start_once(self):
        self.socket, self.bus, self.display = "wayland-qx", None, None
        where = os.path.join(self.runtime, "bus")
        if os.path.exists(where):
            os.remove(where)
        # The shell asks the system bus for the login manager wherever systemd's seats are; the run's own
        # session bus stands in, so that no system service of the machine is asked and none is needed.
        script = ("export DBUS_SYSTEM_BUS_ADDRESS=\"$DBUS_SESSION_BUS_ADDRESS\"; "
                  "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > " + shlex.quote(where) + "; "
                  "exec gnome-shell --headless --wayland --unsafe-mode --wayland-display " + self.socket +
                  " --virtual-monitor %dx%d" % SCREEN)
        self.launch(["dbus-run-session", "--", "sh", "-c", script], {})
        m = poll(lambda: re.search(r"Using public X11 display (:\d+)", open(self.log_path).read()), guard=60,
                 alive=self.alive)
        self.bus = poll(lambda: os.path.exists(where) and open(where).read().strip(), guard=10, alive=self.alive)
        if not m or not self.bus:
            return "gnome-shell's XWayland did not start (see %s)" % self.log_path
        self.display = m.group(1)
        # Started, the shell shows its overview; a player's desktop shows the windows. Banners (such
        # as the one that says the screen lock needs a display manager) would cover the screenshots,
        # and a window that opens with an animation takes no click until it has ended.
        if not poll(lambda: self.eval("Main.layoutManager._startingUp ? '' : 'up'") == "up", guard=40,
                    alive=self.alive):
            return "gnome-shell did not finish starting (see %s)" % self.log_path
        if not poll(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), guard=20,
                    alive=self.alive):
            return "gnome-shell's XWayland did not answer (see %s)" % self.log_path
        # The virtual pointer and keyboard are made now: the seat takes a device's first events only
        # once it has added the device, and a click from a device made for it was lost at times.
        self.eval("Main.messageTray.bannerBlocked = true; imports.gi.St.Settings.get().inhibit_animations(); "
                  "Main.overview.hide(); " + self._devices() + " ''")
        poll(lambda: self.eval("Main.overview.visible ? '' : 'hidden'") == "hidden", guard=10)
        return None

    def x(self, *cmd):
        # A stalled shell leaves its X server and its bus without an answer: that is no answer.
        try:
            return subprocess.run(cmd, capture_output=True, text=True, env=self.env(), timeout=15).stdout
        except subprocess.TimeoutExpired:
            return ""

    def stop_shell(self):
        if self.alive():
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if getattr(self, "log", None):
            self.log.close()

    def env(self):
        env = super().env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus or ""
        # XWayland takes only clients that show the cookie the shell made for it.
        auth = glob.glob(os.path.join(self.runtime, ".mutter-Xwaylandauth.*"))
        if auth:
            env["XAUTHORITY"] = auth[0]
        return env

    def stop(self):
        self.stop_shell()
        super().stop()

    def eval(self, script):
        """What the shell's script gives (as text), or None when it failed."""
        out = self.x("gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
                     "--method", "org.gnome.Shell.Eval", script).strip()
        try:
            ok, value = ast.literal_eval(out.replace("(true,", "(True,", 1).replace("(false,", "(False,", 1))
            return json.loads(value) if ok and value else None
        except (ValueError, SyntaxError):
            return None

    def window(self, wid, what):
        """The shell's answer to what (a script over the MetaWindow w of the X window wid)."""
        return self.eval("(() => { const w = global.get_window_actors().map(a => a.meta_window)"
                         ".find(w => w.get_description() === '0x%x'); return w ? (%s) : null; })()" % (int(wid), what))

    def screenshot(self, path):
        self.x("gdbus", "call", "--session", "--dest", "org.gnome.Shell.Screenshot", "--object-path",
               "/org/gnome/Shell/Screenshot", "--method", "org.gnome.Shell.Screenshot.Screenshot", "false", "false",
               os.path.abspath(path))
        return os.path.exists(path)

    def _devices(self):
        return ("const {Clutter, GLib} = imports.gi; const seat = Clutter.get_default_backend().get_default_seat();"
                "if (!global._qxPointer) global._qxPointer = seat.create_virtual_device("
                "Clutter.InputDeviceType.POINTER_DEVICE);"
                "if (!global._qxKeys) global._qxKeys = seat.create_virtual_device("
                "Clutter.InputDeviceType.KEYBOARD_DEVICE);")

    def _pointer(self, call):
        self.eval(self._devices() + "global._qxPointer.%s; ''" % call)

    def _move_to(self, at):
        self._pointer("notify_absolute_motion(GLib.get_monotonic_time(), %d, %d)" % tuple(at))

    def _button(self, state):
        self._pointer("notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.%s)"
                      % state)

    def click(self, at):
        self._move_to(at)
        time.sleep(0.1)
        for state in ("PRESSED", "RELEASED"):
            self._button(state)
            time.sleep(0.05)

    def drag(self, start, end):
        self._move_to(start)
        time.sleep(0.1)
        self._button("PRESSED")
        time.sleep(0.2)
        for i in range(1, 13):
            self._move_to((start[0] + (end[0] - start[0]) * i // 12, start[1] + (end[1] - start[1]) * i // 12))
            time.sleep(0.04)
        time.sleep(0.2)
        self._button("RELEASED")

    def key(self, keys):
        names = json.dumps([self.KEYS.get(k.lower(), k) for k in keys.split("+")])
        for state, order in (("PRESSED", ""), ("RELEASED", ".reverse()")):
            self.eval(self._devices() + "for (const n of %s%s) global._qxKeys.notify_keyval("
                      "GLib.get_monotonic_time(), Clutter['KEY_' + n], Clutter.KeyState.%s); ''" % (names, order, state))
            time.sleep(0.05)

    def move(self, wid, at):
        self.window(wid, "(w.move_frame(true, %d, %d), '')" % tuple(at))

    def minimize(self, wid):
        """The player's Super+H on the window that has the keyboard."""
        self.key("super+h")

    def focused(self):
        out = self.eval("global.display.focus_window ? global.display.focus_window.get_description() : ''")
        return int(out, 16) if out and out.startswith("0x") else None


class SwayTiling(Sway):
    """sway with a rule that tiles every window, as some players have it."""
    tiles_all = True


class KWin(WaylandDesktop):
    """KDE Plasma's KWin on its virtual back end with XWayland, over a session bus of its own: screenshots
    through its ScreenShot2 interface on that bus, clicks through its fake input device. Both are
    offered only to trusted clients; the variables that lift the checks are for tests like this one."""
    name = "kwin"
    pointer = None
    # A window mapped over a focused full-screen game is not drawn by KWin (the overlay is hidden there by
    # making it see-through and letting the clicks pass instead, and the runs check that).
    untried = {"tool windows under overlay": "not run on KWin yet"}

    def start(self):
        missing = [p for p in ("kwin_wayland", "Xwayland", "dbus-daemon") if not shutil.which(p)]
        if missing:
            return "not installed: " + ", ".join(missing)
        try:
            import dbus  # noqa: F401
        except ImportError:
            return "not installed: python3-dbus"
        self.bus_address = "unix:path=" + os.path.join(self.runtime, "bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=" + self.bus_address], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env=self.base_env(), start_new_session=True)
        if not poll(lambda: os.path.exists(os.path.join(self.runtime, "bus")), guard=30):
            return "the session bus did not start"
        self.socket = "wayland-qx"
        where = os.path.join(self.runtime, "display")
        # KWin starts its applications once XWayland is up, with DISPLAY set.
        args = ["--virtual", "--xwayland", "--width", str(SCREEN[0]), "--height", str(SCREEN[1]),
                "--socket", self.socket, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                "sh -c 'printf %s \"$DISPLAY\" > " + where + "'"]
        extra = {"DBUS_SESSION_BUS_ADDRESS": self.bus_address, "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                 "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"}
        try:
            self.launch(["kwin_wayland"] + args, extra)
        except PermissionError:
            # The package gives it a file capability (to raise its limits), which a container's
            # bounding set may not hold: a copy without it runs the same. Its graphics plugin is
            # looked for under its own name.
            own = os.path.join(self.runtime, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), own)
            self.launch([own] + args, extra)
        self.display = poll(lambda: os.path.exists(where) and open(where).read().strip(), guard=60, alive=self.alive)
        if not self.display or not self.x_server_ready():
            return "KWin's XWayland did not start (see %s)" % self.log_path
        return None

    def env(self):
        env = super().env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def stop(self):
        super().stop()
        if getattr(self, "bus", None):
            self.bus.terminate()
            self.bus.wait(timeout=10)

    def screenshot(self, path):
        import dbus
        bus = dbus.bus.BusConnection(self.bus_address)
        shooter = bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2")
        read, write = os.pipe()
        try:
            info = shooter.CaptureWorkspace({"native-resolution": True}, dbus.types.UnixFd(write),
                                            dbus_interface="org.kde.KWin.ScreenShot2", timeout=30)
        finally:
            os.close(write)
        with os.fdopen(read, "rb") as pipe:
            pixels = pipe.read()
        bus.close()
        # Raw 32-bit pixels, blue first in memory, as KWin's image format 6 (premultiplied ARGB32) is.
        subprocess.run(["convert", "-size", "%dx%d" % (int(info["width"]), int(info["height"])), "-depth", "8",
                        "bgra:-", path], input=pixels, capture_output=True, timeout=30)
        return os.path.exists(path)

    def input(self):
        if not self.pointer:
            self.pointer = FakeInput(self.runtime, self.socket)
        return self.pointer


def desktop(name, artifacts):
    if name == "xfwm4":
        return Xfwm4()
    if name == "openbox":
        return Openbox()
    return {"sway": Sway, "sway-tiled": SwayTiling, "weston": Weston, "kwin": KWin, "gnome": Gnome}[name](artifacts)
