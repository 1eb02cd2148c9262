"""Stand-ins for the game on this machine's loopback device, for the live desktop
test and the soak benchmark: a game window on the X display, and a game server
that sends a recorded packet log's server frames to a connected client at the
recorded pace (shortened by a factor), re-cut into segments of varying size as a
real TCP stream arrives.

The window runs as a process of its own (this file, run as
`live_game.py window TITLE`), so that its _NET_WM_PID names a process whose
argv[0] can be made a Windows path, as a game under Wine has it.
"""
import os
import random
import socket
import subprocess
import sys
import threading
import time

# The game's frames: a length (the body's size + 4, as a varint), a 16-bit little-endian opcode, a body.


def varint(value):
    out = bytearray()
    while True:
        b = value & 0x7F
        value >>= 7
        out.append(b | (0x80 if value else 0))
        if not value:
            return bytes(out)


def message(opcode, body):
    inner = opcode.to_bytes(2, "little") + body
    return varint(len(inner) + 4) + inner


def marker_frame():
    """The keep-alive message 0x3600 with an 8-byte body: its frame starts 0E 00 36, which capture looks
    for before it knows the game's port."""
    return message(0x3600, bytes(8))


def zone_change_frame():
    """Message 0x3623 with a zero first byte: the player left the zone."""
    return message(0x3623, bytes(4))


def read_packet_log(path):
    """The (time in ms, payload) of each data line of a raw packet log whose times are Unix ms."""
    out = []
    for line in open(path):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        stamp, _key, data = line.split("|", 2)
        out.append((int(stamp), bytes.fromhex(data)))
    return out


class SentLog:
    """What the server sent, written as a raw packet log (one line per recorded payload or message, the
    time it went out in Unix ms), so the developer tool can replay those frames. A payload is logged
    whole, not as the segments it went out in: the tool's replay decodes each line on its own."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "w")
        self.file.write("# Packet capture started at 2024-01-02T03:04:05.000+00:00\n"
                        "# Format: TIMESTAMP|STREAMKEY|HEX_DATA\n\n")
        self.lock = threading.Lock()

    def add(self, key, data):
        with self.lock:
            self.file.write(f"{int(time.time() * 1000)}|{key}|{data.hex().upper()}\n")
            self.file.flush()

    def close(self):
        with self.lock:
            self.file.close()


class GameLink:
    """One connection of the stand-in game: the server's end sends, the client's end reads and drops what
    comes. A payload goes out whole before the next one starts (a keep-alive never lands inside a fight's
    message), cut into segments of 1 to `largest` bytes a few ms apart, as a real TCP stream arrives; it is
    logged whole under the connection's key."""

    def __init__(self, server_end, client_end, log, largest=97, seed=40):
        self.conn, self.client, self.log, self.largest = server_end, client_end, log, largest
        self.random = random.Random(seed)
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.client.settimeout(1.0)
        self.port = self.conn.getsockname()[1]
        self.key = f"Client:{self.port}:{self.client.getsockname()[1]}"
        self.sending = threading.Lock()
        self.stopped = threading.Event()
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def put(self, data, logged=True):
        """One write, as one segment where it fits."""
        with self.sending:
            self.conn.sendall(data)
            if logged:
                self.log.add(self.key, data)

    def send(self, payload):
        with self.sending:
            self.log.add(self.key, payload)
            i = 0
            while i < len(payload):
                n = self.random.randint(1, self.largest)
                self.conn.sendall(payload[i:i + n])
                i += n
                time.sleep(self.random.uniform(0.001, 0.004))

    def _drain(self):
        """The client's side: reads and drops what the server sends."""
        while not self.stopped.is_set():
            try:
                if not self.client.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def finish(self):
        """The server ends the connection (a FIN), after what it sent."""
        with self.sending:
            try:
                self.conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def stop(self):
        self.stopped.set()
        for s in (self.conn, self.client):
            try:
                s.close()
            except OSError:
                pass
        self.drain.join(timeout=5)


class KeepAlive:
    """The game's keep-alive on a connection: a marker message every `every` seconds, between the payloads
    of whatever else the connection sends, until stopped or the connection fails; first `opening` of them
    50 ms apart, as a session's first messages come back to back."""

    def __init__(self, link, every=1.0, opening=0):
        self.link, self.every, self.opening, self.sent = link, every, opening, 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                self.link.put(marker_frame())
            except OSError:
                return
            self.sent += 1
            if self.stopped.wait(0.05 if self.sent < self.opening else self.every):
                return

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=5)


class Pace:
    """A recorded fight's times, shortened by `factor`, counted from a start the caller sets: the monotonic
    time at which each payload is due."""

    def __init__(self, frames, factor):
        self.first, self.factor, self.start = frames[0][0], factor, None

    def begin(self):
        self.start = time.monotonic()

    def due(self, at_ms):
        return self.start + (at_ms - self.first) / 1000 / self.factor


def send_paced(link, frames, pace, alive):
    """Sends each payload on the link when it is due; False when alive() said stop first."""
    for at_ms, payload in frames:
        due = pace.due(at_ms)
        while alive() and time.monotonic() < due:
            time.sleep(min(0.05, max(0.0, due - time.monotonic())))
        if not alive():
            return False
        link.send(payload)
    return True


class GameServer:
    """A loopback TCP server for one client. It sends marker messages until go() is called (the game's
    keep-alive traffic, which lets capture find the port), then each fight given to fight() with its
    recorded pace divided by `factor`, every recorded payload cut into segments of 1 to `largest`
    bytes a few ms apart, and a zone change when zone_change() is called. Everything stops by itself
    once `guard` seconds have passed or stop() is called."""

    MARKER_EVERY_S = 0.1

    def __init__(self, sent_log_path, factor=1.0, largest=97, seed=40, guard=180.0):
        self.factor = factor
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.log = SentLog(sent_log_path)
        self.deadline = time.monotonic() + guard
        self.stopped = threading.Event()
        self.released = threading.Event()
        self.jobs = []  # ("fight", frames) or ("zone", None), sent in order
        self.jobs_ready = threading.Condition()
        self.idle = threading.Event()  # set while no job is queued or being sent
        self.idle.set()
        self.markers_sent = 0
        self.fights_sent = 0
        self.error = None
        client = socket.create_connection(("127.0.0.1", self.port))
        conn, _ = self.listener.accept()
        self.link = GameLink(conn, client, self.log, largest, seed)
        self.key = self.link.key
        self.thread = threading.Thread(target=self._send, daemon=True)
        self.thread.start()

    def go(self):
        """Stops the marker messages: the fights may come."""
        self.released.set()

    def fight(self, frames):
        self._queue(("fight", frames))

    def zone_change(self):
        self._queue(("zone", None))

    def _queue(self, job):
        with self.jobs_ready:
            self.idle.clear()
            self.jobs.append(job)
            self.jobs_ready.notify()

    def wait_idle(self, timeout):
        return self.idle.wait(timeout)

    def _alive(self):
        return not self.stopped.is_set() and time.monotonic() < self.deadline

    def _send(self):
        try:
            while self._alive() and not self.released.is_set():
                self.link.put(marker_frame())
                self.markers_sent += 1
                self.released.wait(self.MARKER_EVERY_S)
            while self._alive():
                with self.jobs_ready:
                    if not self.jobs:
                        self.idle.set()
                        self.jobs_ready.wait(0.2)
                        continue
                    kind, frames = self.jobs.pop(0)
                if kind == "zone":
                    self.link.put(zone_change_frame())
                else:
                    pace = Pace(frames, self.factor)
                    pace.begin()
                    send_paced(self.link, frames, pace, self._alive)
                    self.fights_sent += 1
        except OSError as e:
            self.error = e
        finally:
            self.idle.set()

    def stop(self):
        self.stopped.set()
        self.released.set()
        self.link.stop()
        try:
            self.listener.close()
        except OSError:
            pass
        self.thread.join(timeout=5)
        self.log.close()


WINE_GAME_PATH = "C:\\Program Files\\AION2\\Bin64\\AION2.exe"


def start_game_window(title, wine_path=None):
    """The game window process: a window titled `title`. With wine_path its process's argv[0] is that
    path, as for the game run under Wine; the window is then found by its executable's name."""
    argv = [wine_path or sys.executable, os.path.abspath(__file__), "window", title]
    proc = subprocess.Popen(argv, executable=sys.executable, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    ready = proc.stdout.readline().strip()
    if not ready.startswith("window "):
        proc.kill()
        raise SystemExit("the game window did not come up: " + ready)
    return proc


def stop_game_window(proc):
    if proc.poll() is None:
        proc.stdin.close()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _window_main(title):
    """A mapped top-level window with WM_NAME, _NET_WM_NAME and _NET_WM_PID, kept until standard input closes."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from x11_client import Client  # noqa: E402  (loads Xlib only in the window's own process)
    client = Client()
    w = client.titled_window(title, os.getpid())
    print(f"window {w}", flush=True)
    sys.stdin.read()
    return 0


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "window":
    sys.exit(_window_main(sys.argv[2]))
