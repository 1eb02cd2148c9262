"""A second X client for the desktop tests, over Xlib through ctypes: it holds
key grabs, shows a window of one colour, reads a window's input shape and asks
the clipboard's owner what it offers."""
import ctypes
import ctypes.util
import time

_x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")

_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                        ctypes.c_int]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x.XCreateSimpleWindow.restype = ctypes.c_ulong
_x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
_x.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
_x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XGetAtomName.restype = ctypes.c_void_p
_x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XGetSelectionOwner.restype = ctypes.c_ulong
_x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                 ctypes.c_ulong]
_x.XPending.argtypes = [ctypes.c_void_p]
_x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                  ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                  ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
_xext.XShapeGetRectangles.restype = ctypes.c_void_p
_xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_int)]

SHIFT, CONTROL, MOD1 = 1, 4, 8
_GRAB_MODE_ASYNC = 1
_CW_OVERRIDE_REDIRECT = 1 << 9
_SHAPE_INPUT = 2
_SELECTION_NOTIFY = 31
_CLIENT_MESSAGE, _SUBSTRUCTURE = 33, (1 << 19) | (1 << 20)
_ANY_PROPERTY_TYPE = 0


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


class _SelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("selection", _SelectionEvent), ("message", _ClientMessage),
                ("pad", ctypes.c_long * 24)]


class Client:
    def __init__(self):
        self.d = _x.XOpenDisplay(None)
        if not self.d:
            raise SystemExit("cannot open the X display")
        self.root = _x.XDefaultRootWindow(self.d)

    def grab_key(self, keysym, modifiers):
        """Holds the combination as another program would (no lock-key variants)."""
        code = _x.XKeysymToKeycode(self.d, keysym)
        _x.XGrabKey(self.d, code, modifiers, self.root, 1, _GRAB_MODE_ASYNC, _GRAB_MODE_ASYNC)
        _x.XSync(self.d, 0)

    def colour_window(self, x, y, width, height, rgb):
        """A window of one colour that the window manager leaves where it is."""
        w = _x.XCreateSimpleWindow(self.d, self.root, x, y, width, height, 0, 0, rgb)
        attrs = _SetWindowAttributes(override_redirect=1)
        _x.XChangeWindowAttributes(self.d, w, _CW_OVERRIDE_REDIRECT, ctypes.byref(attrs))
        _x.XMapRaised(self.d, w)
        _x.XSync(self.d, 0)
        return w

    def titled_window(self, title, pid):
        """A mapped top-level window named `title` (WM_NAME and _NET_WM_NAME) of process `pid`."""
        w = _x.XCreateSimpleWindow(self.d, self.root, 0, 0, 640, 360, 0, 0, 0x203040)
        name = title.encode()
        replace = 0
        _x.XChangeProperty(self.d, w, self._atom("WM_NAME"), self._atom("STRING"), 8, replace, name, len(name))
        _x.XChangeProperty(self.d, w, self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING"), 8, replace, name,
                           len(name))
        cardinal = (ctypes.c_long * 1)(pid)
        _x.XChangeProperty(self.d, w, self._atom("_NET_WM_PID"), self._atom("CARDINAL"), 32, replace, cardinal, 1)
        _x.XMapWindow(self.d, w)
        _x.XSync(self.d, 0)
        return w

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW)."""
        ask = _Event()
        ask.message = _ClientMessage(type=_CLIENT_MESSAGE, send_event=1, window=window, format=32,
                                     message_type=self._atom("_NET_CLOSE_WINDOW"))
        ask.message.l[1] = 2  # from a pager, as a user's request
        _x.XSendEvent(self.d, self.root, 0, _SUBSTRUCTURE, ctypes.byref(ask))
        _x.XSync(self.d, 0)

    def input_rectangles(self, window):
        """How many rectangles the window's input shape has (0: the pointer passes through)."""
        count, ordering = ctypes.c_int(0), ctypes.c_int(0)
        rects = _xext.XShapeGetRectangles(self.d, window, _SHAPE_INPUT, ctypes.byref(count), ctypes.byref(ordering))
        if rects:
            _x.XFree(rects)
        return count.value

    def icon_sizes(self, window):
        """The sizes of the icons the window offers in _NET_WM_ICON, in its order."""
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        _x.XGetWindowProperty(self.d, window, self._atom("_NET_WM_ICON"), 0, 1 << 22, 0, _ANY_PROPERTY_TYPE,
                              ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                              ctypes.byref(data))
        if not data:
            return []
        # 32-bit items come as longs: width, height, then width x height pixels, per icon.
        items = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
        sizes, i = [], 0
        while i + 2 <= n.value:
            w, h = items[i], items[i + 1]
            sizes.append((w, h))
            i += 2 + w * h
        _x.XFree(data)
        return sizes

    def _atom(self, name):
        return _x.XInternAtom(self.d, name.encode(), 0)

    def _atom_name(self, atom):
        p = _x.XGetAtomName(self.d, atom)
        if not p:
            return ""
        name = ctypes.cast(p, ctypes.c_char_p).value.decode()
        _x.XFree(p)
        return name

    def clipboard_targets(self, guard=10.0):
        """The targets the clipboard's owner offers; empty when there is no owner or no answer."""
        clipboard = self._atom("CLIPBOARD")
        if not _x.XGetSelectionOwner(self.d, clipboard):
            return []
        me = _x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
        prop = self._atom("QX_TARGETS")
        _x.XConvertSelection(self.d, clipboard, self._atom("TARGETS"), prop, me, 0)
        _x.XSync(self.d, 0)
        end = time.monotonic() + guard
        event = _Event()
        while time.monotonic() < end:
            if not _x.XPending(self.d):
                time.sleep(0.05)
                continue
            _x.XNextEvent(self.d, ctypes.byref(event))
            if event.type != _SELECTION_NOTIFY:
                continue
            if event.selection.property == 0:
                return []
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            _x.XGetWindowProperty(self.d, me, prop, 0, 1024, 1, _ANY_PROPERTY_TYPE, ctypes.byref(kind),
                                  ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after), ctypes.byref(data))
            if not data:
                return []
            atoms = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            names = [self._atom_name(atoms[i]) for i in range(n.value)]
            _x.XFree(data)
            return names
        return []


class _MapRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _ConfigureRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("detail", ctypes.c_int),
                ("value_mask", ctypes.c_ulong)]


class _ConfigureEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("above", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _WmEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map", _MapRequestEvent), ("configure", _ConfigureRequestEvent),
                ("notify", _ConfigureEvent), ("pad", ctypes.c_long * 24)]


_x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x.XReparentWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
_x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
_x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]

_MAP_REQUEST, _CONFIGURE_REQUEST, _CONFIGURE_NOTIFY = 20, 23, 22
_BAD_WINDOW = 3


class _ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_ErrorEvent))


@_ErrorHandler
def _window_gone_is_no_error(_display, error):
    # A window may be gone by the time the manager handles its request (the
    # program ended meanwhile): as for any manager, that is no fault. Xlib's own
    # handler would end the whole test for it.
    if error.contents.error_code != _BAD_WINDOW:
        print("X error %d of request %d on %#x" % (error.contents.error_code, error.contents.request_code,
                                                    error.contents.resourceid))
    return 0


_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XSetErrorHandler.argtypes = [_ErrorHandler]
_SUBSTRUCTURE_REDIRECT, _SUBSTRUCTURE_NOTIFY, _STRUCTURE_NOTIFY = 1 << 20, 1 << 19, 1 << 17
_CW_X, _CW_Y, _CW_WIDTH, _CW_HEIGHT = 1, 2, 4, 8


class StuckFrameWindowManager:
    """A window manager caught half-way through taking windows in, for good: each
    window is put into a frame of 1 x 1 pixels that follows the window's moves
    but never gets its size (openbox's frames are that small for a moment).
    Each move is carried out only after lag seconds, as by a manager on a busy
    machine, so a window's place read just after it asked for another is the old one."""

    def __init__(self, lag=0.0):
        self.lag = lag
        _x.XSetErrorHandler(_window_gone_is_no_error)
        self.d = _x.XOpenDisplay(None)
        self.root = _x.XDefaultRootWindow(self.d)
        self.frames = {}
        _x.XSelectInput(self.d, self.root, _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY)
        _x.XSync(self.d, 0)

    def serve(self, running):
        """Handles the windows' requests while running() is true (call it on a thread of its own)."""
        event = _WmEvent()
        while running():
            if not _x.XPending(self.d):
                time.sleep(0.01)
                continue
            _x.XNextEvent(self.d, ctypes.byref(event))
            if event.type == _MAP_REQUEST:
                w = event.map.window
                if w not in self.frames:
                    frame = _x.XCreateSimpleWindow(self.d, self.root, 0, 0, 1, 1, 0, 0, 0)
                    # The window's own moves and sizes come here as requests, as with a frame of any manager.
                    _x.XSelectInput(self.d, frame, _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY)
                    self.frames[w] = [frame, 0, 0]
                    _x.XReparentWindow(self.d, w, frame, 0, 0)
                    _x.XMapWindow(self.d, frame)
                _x.XMapWindow(self.d, w)
            elif event.type == _CONFIGURE_REQUEST:
                time.sleep(self.lag)
                c = event.configure
                place = self.frames.get(c.window)
                if place is None:
                    continue
                if c.value_mask & _CW_X:
                    place[1] = c.x
                if c.value_mask & _CW_Y:
                    place[2] = c.y
                _x.XMoveWindow(self.d, place[0], place[1], place[2])
                if c.value_mask & (_CW_WIDTH | _CW_HEIGHT) and c.width > 0 and c.height > 0:
                    _x.XResizeWindow(self.d, c.window, c.width, c.height)
                # The window learns where it is on the screen, as the conventions ask.
                note = _WmEvent()
                note.notify = _ConfigureEvent(type=_CONFIGURE_NOTIFY, send_event=1, event=c.window, window=c.window,
                                              x=place[1], y=place[2], width=c.width, height=c.height)
                _x.XSendEvent(self.d, c.window, 0, _STRUCTURE_NOTIFY, ctypes.byref(note))
            _x.XSync(self.d, 0)
