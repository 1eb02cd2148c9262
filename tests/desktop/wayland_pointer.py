"""A pointer for a wlroots compositor from outside, as a device of its seat: a
Wayland client of the virtual pointer protocol (zwlr_virtual_pointer_v1), spoken
on the wire directly (the requests it needs are few). The compositor takes its
moves and clicks through its own input path, as a mouse's."""
import os
import socket
import struct
import time

BTN_LEFT = 0x110


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


class VirtualPointer:
    def __init__(self, runtime_dir, display_name, extent):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(runtime_dir, display_name))
        self.sock.settimeout(10)
        self.extent = extent
        self.next_id = 2
        self.buffer = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        for obj, opcode, body in self._roundtrip():
            if obj == registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                globals_[interface] = name
        if "zwlr_virtual_pointer_manager_v1" not in globals_:
            raise RuntimeError("the compositor offers no virtual pointer")
        manager = self._new_id()
        self._send(registry, 0, struct.pack("<I", globals_["zwlr_virtual_pointer_manager_v1"]) +
                   _string("zwlr_virtual_pointer_manager_v1") + struct.pack("<II", 1, manager))
        self.pointer = self._new_id()
        self._send(manager, 0, struct.pack("<II", 0, self.pointer))  # create_virtual_pointer(default seat)
        list(self._roundtrip())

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

    def _time(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, at):
        w, h = self.extent
        self._send(self.pointer, 1, struct.pack("<IIIII", self._time(), at[0], at[1], w, h))  # motion_absolute
        self._send(self.pointer, 4, struct.pack("<I", self._time()))  # frame
        list(self._roundtrip())

    def click(self, at, button=BTN_LEFT):
        self.move(at)
        time.sleep(0.1)
        for state in (1, 0):
            self._send(self.pointer, 2, struct.pack("<III", self._time(), button, state))  # button
            self._send(self.pointer, 4, struct.pack("<I", self._time()))
            list(self._roundtrip())
            time.sleep(0.05)

    def close(self):
        self.sock.close()
