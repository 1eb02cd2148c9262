"""The game as the desktop tests need it on any display: a red top-level X window
titled "AION2" of its own process, full-screen when asked (as the game under
Wine asks the window manager before its window is mapped), that writes a line
"press X Y" for each mouse button pressed on it. A line "fullscreen" on its
standard input asks the window manager for full screen as the game does when
the player switches to it; it ends when its standard input closes.

Run as: python3 stand_in_game.py [fullscreen]
"""
import ctypes
import os
import select
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_client import _x  # noqa: E402

RED = 0xFF0000
_BUTTON_PRESS, _BUTTON_PRESS_MASK, _EXPOSURE_MASK = 4, 1 << 2, 1 << 15
_CLIENT_MESSAGE, _SUBSTRUCTURE = 33, (1 << 19) | (1 << 20)
_x.XConnectionNumber.argtypes = [ctypes.c_void_p]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _ButtonEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("x_root", ctypes.c_int), ("y_root", ctypes.c_int), ("state", ctypes.c_uint),
                ("button", ctypes.c_uint), ("same_screen", ctypes.c_int)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("button", _ButtonEvent), ("message", _ClientMessage),
                ("pad", ctypes.c_long * 24)]


def main(fullscreen):
    d = _x.XOpenDisplay(None)
    if not d:
        print("no display", flush=True)
        return 1
    root = _x.XDefaultRootWindow(d)

    def atom(name):
        return _x.XInternAtom(d, name.encode(), 0)

    w = _x.XCreateSimpleWindow(d, root, 0, 0, 1280, 800, 0, 0, RED)
    name = b"AION2"
    for prop, kind in (("WM_NAME", "STRING"), ("_NET_WM_NAME", "UTF8_STRING")):
        _x.XChangeProperty(d, w, atom(prop), atom(kind), 8, 0, name, len(name))
    _x.XChangeProperty(d, w, atom("_NET_WM_PID"), atom("CARDINAL"), 32, 0, (ctypes.c_long * 1)(os.getpid()), 1)
    if fullscreen:
        state = (ctypes.c_long * 1)(atom("_NET_WM_STATE_FULLSCREEN"))
        _x.XChangeProperty(d, w, atom("_NET_WM_STATE"), atom("ATOM"), 32, 0, state, 1)
    _x.XSelectInput(d, w, _BUTTON_PRESS_MASK | _EXPOSURE_MASK)
    _x.XMapWindow(d, w)
    _x.XSync(d, 0)
    print(f"window {w}", flush=True)
    event = _Event()
    fd = _x.XConnectionNumber(d)
    while True:
        while _x.XPending(d):
            _x.XNextEvent(d, ctypes.byref(event))
            if event.type == _BUTTON_PRESS:
                print(f"press {event.button.x_root} {event.button.y_root}", flush=True)
        ready, _, _ = select.select([fd, sys.stdin], [], [], 1.0)
        if sys.stdin not in ready:
            continue
        line = sys.stdin.readline()
        if not line:
            return 0
        if line.strip() == "fullscreen":
            ask = _Event()
            ask.message = _ClientMessage(type=_CLIENT_MESSAGE, send_event=1, window=w, format=32,
                                         message_type=atom("_NET_WM_STATE"))
            ask.message.l[0], ask.message.l[1], ask.message.l[3] = 1, atom("_NET_WM_STATE_FULLSCREEN"), 1
            _x.XSendEvent(d, root, 0, _SUBSTRUCTURE, ctypes.byref(ask))
            _x.XSync(d, 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] == ["fullscreen"]))
