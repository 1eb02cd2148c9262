"""Input for a Wayland compositor from outside, as a device of its seat, spoken on
the wire directly (the requests needed are few): a wlroots compositor's virtual
pointer (zwlr_virtual_pointer_v1) and KWin's fake input (org_kde_kwin_fake_input,
pointer and keyboard). The compositor takes the moves, clicks and keys through its
own input path, as a mouse's and a keyboard's."""
import os
import socket
import struct
import time

BTN_LEFT = 0x110


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return int(round(value * 256))


class _Client:
    """A Wayland connection bound to one global of the compositor's registry."""

    def __init__(self, runtime_dir, display_name, interface, version, missing):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(runtime_dir, display_name))
        self.sock.settimeout(10)
        self.next_id = 2
        self.buffer = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        for obj, opcode, body in self._roundtrip():
            if obj == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                globals_[body[8:8 + length - 1].decode()] = name
        if interface not in globals_:
            raise RuntimeError(missing)
        self.bound = self._new_id()
        self._send(registry, 0, struct.pack("<I", globals_[interface]) + _string(interface) +
                   struct.pack("<II", version, self.bound))  # wl_registry.bind

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, body=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(body)) << 16) | opcode) + body)

    def _roundtrip(self):
        """The events up to the answer of a wl_display.sync; a protocol error ends the test."""
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                if obj == 1 and (word & 0xFFFF) == 0:
                    raise RuntimeError("Wayland protocol error: %r" % body)
                if obj == callback:
                    return
                yield obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += chunk

    def _sync(self):
        list(self._roundtrip())

    def click(self, at, button=BTN_LEFT):
        self.move(at)
        time.sleep(0.1)
        for state in (1, 0):
            self._button(button, state)
            self._sync()
            time.sleep(0.05)

    def drag(self, start, end, steps=12):
        """Presses the first button at start, moves to end in steps and lets it go there."""
        self.move(start)
        time.sleep(0.1)
        self._button(BTN_LEFT, 1)
        self._sync()
        time.sleep(0.2)
        for i in range(1, steps + 1):
            self.move((start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps))
            time.sleep(0.04)
        time.sleep(0.2)
        self._button(BTN_LEFT, 0)
        self._sync()

    def close(self):
        self.sock.close()


class VirtualPointer(_Client):
    """wlroots' virtual pointer: absolute moves within the given extent."""

    def __init__(self, runtime_dir, display_name, extent):
        super().__init__(runtime_dir, display_name, "zwlr_virtual_pointer_manager_v1", 1,
                         "the compositor offers no virtual pointer")
        self.extent = extent
        self.pointer = self._new_id()
        self._send(self.bound, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer(default seat)
        self._sync()

    def _time(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, at):
        w, h = self.extent
        self._send(self.pointer, 1, struct.pack("<IIIII", self._time(), at[0], at[1], w, h))  # motion_absolute
        self._send(self.pointer, 4, struct.pack("<I", self._time()))  # frame
        self._sync()

    def _button(self, button, state):
        self._send(self.pointer, 2, struct.pack("<III", self._time(), button, state))
        self._send(self.pointer, 4, struct.pack("<I", self._time()))  # frame


class FakeInput(_Client):
    """KWin's fake input device: absolute pointer moves in global compositor pixels, buttons and keys
    (Linux input codes). KWin offers it only to the clients it trusts."""

    def __init__(self, runtime_dir, display_name):
        super().__init__(runtime_dir, display_name, "org_kde_kwin_fake_input", 4,
                         "the compositor offers no fake input to this client")
        self._send(self.bound, 0, _string("desktop tests") + _string("clicks and keys of a test"))  # authenticate
        self._sync()

    def move(self, at):
        self._send(self.bound, 9, struct.pack("<ii", _fixed(at[0]), _fixed(at[1])))  # pointer_motion_absolute
        self._sync()

    def _button(self, button, state):
        self._send(self.bound, 2, struct.pack("<II", button, state))

    def keys(self, codes):
        """Presses the keys in order and lets them go in the reverse order (a combination)."""
        for code in codes:
            self._send(self.bound, 10, struct.pack("<II", code, 1))  # keyboard_key
            self._sync()
            time.sleep(0.02)
        for code in reversed(codes):
            self._send(self.bound, 10, struct.pack("<II", code, 0))
            self._sync()
            time.sleep(0.02)
