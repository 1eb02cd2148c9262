"""Two network namespaces of the test's own, a game server's and a player's, joined the ways a player's
machine may reach the game: a veth pair, a bridge in the player's namespace with the veth as its port
(both carry the traffic, both are captured), or a tun device on each side whose packets this process
carries across (link type 12 on the player's side, raw IP without a link header).

Sockets are made inside a namespace by switching this thread into it for the call (setns); a socket stays
in the namespace it was made in. Needs root; `Network.make` says why it cannot where it cannot."""
import ctypes
import fcntl
import os
import select
import socket
import struct
import subprocess
import threading
from contextlib import contextmanager

CLONE_NEWNET = 0x40000000
TUNSETIFF = 0x400454CA
IFF_TUN, IFF_NO_PI = 0x0001, 0x1000

_libc = ctypes.CDLL(None, use_errno=True)

SERVER_ADDRESS = "10.55.0.2"
PLAYER_ADDRESS = "10.55.0.1"


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns: " + os.strerror(ctypes.get_errno()))


def _ip(*args):
    out = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        raise OSError(f"ip {' '.join(args)}: {out.stderr.strip()}")


class Network:
    KINDS = ("veth", "bridge", "tun")

    def __init__(self, kind, tag):
        self.kind = kind
        base = f"qxls{os.getpid()}{tag}"
        self.server_ns, self.player_ns = base + "s", base + "p"
        self.made = []
        self.wire = None
        self.stopped = threading.Event()
        # The devices the meter captures the game's traffic on, in the player's namespace.
        self.devices = []

    @classmethod
    def make(cls, kind, tag=""):
        """The network, or (None, why) where namespaces cannot be made here."""
        if os.geteuid() != 0:
            return None, "network namespaces need root"
        net = cls(kind, tag)
        try:
            net._build()
        except OSError as e:
            net.close()
            return None, f"cannot make the test's network namespaces: {e}"
        return net, None

    def _build(self):
        for ns in (self.server_ns, self.player_ns):
            _ip("netns", "add", ns)
            self.made.append(ns)
            _ip("-n", ns, "link", "set", "lo", "up")
            # Small writes stay small segments, as the game's arrive.
            subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv4.tcp_autocorking=0"],
                           capture_output=True, timeout=20)
        if self.kind == "tun":
            self._build_tun()
            return
        _ip("link", "add", "gs", "netns", self.server_ns, "type", "veth", "peer", "name", "gp", "netns",
            self.player_ns)
        _ip("-n", self.server_ns, "addr", "add", SERVER_ADDRESS + "/24", "dev", "gs")
        _ip("-n", self.server_ns, "link", "set", "gs", "up")
        if self.kind == "bridge":
            _ip("-n", self.player_ns, "link", "add", "br0", "type", "bridge")
            _ip("-n", self.player_ns, "link", "set", "gp", "master", "br0")
            _ip("-n", self.player_ns, "link", "set", "br0", "up")
            _ip("-n", self.player_ns, "addr", "add", PLAYER_ADDRESS + "/24", "dev", "br0")
            self.devices = ["br0", "gp"]
        else:
            _ip("-n", self.player_ns, "addr", "add", PLAYER_ADDRESS + "/24", "dev", "gp")
            self.devices = ["gp"]
        _ip("-n", self.player_ns, "link", "set", "gp", "up")

    def _open_tun(self, ns, name, here, there):
        with self.inside(ns):
            fd = os.open("/dev/net/tun", os.O_RDWR)
            fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
        _ip("-n", ns, "addr", "add", here, "peer", there, "dev", name)
        _ip("-n", ns, "link", "set", name, "up")
        return fd

    def _build_tun(self):
        player = self._open_tun(self.player_ns, "gt", PLAYER_ADDRESS, SERVER_ADDRESS)
        server = self._open_tun(self.server_ns, "gt", SERVER_ADDRESS, PLAYER_ADDRESS)
        self.devices = ["gt"]
        self.wire = threading.Thread(target=self._carry, args=(player, server), daemon=True)
        self.wire.start()

    def _carry(self, a, b):
        """What one tun device sends, the other receives, until the network is closed."""
        other = {a: b, b: a}
        try:
            while not self.stopped.is_set():
                ready, _, _ = select.select([a, b], [], [], 0.2)
                for fd in ready:
                    os.write(other[fd], os.read(fd, 65536))
        except OSError:
            pass
        finally:
            os.close(a)
            os.close(b)

    @contextmanager
    def inside(self, ns):
        """This thread in the namespace for the block."""
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        target = os.open(f"/run/netns/{ns}", os.O_RDONLY)
        try:
            _setns(target)
            try:
                yield
            finally:
                _setns(home)
        finally:
            os.close(target)
            os.close(home)

    def listen(self):
        """A listening socket of the game server on a fresh port."""
        with self.inside(self.server_ns):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((SERVER_ADDRESS, 0))
            s.listen(4)
        return s

    def connect(self, listener, timeout=10):
        """The player's connection to the listener: (server's end, client's end)."""
        with self.inside(self.player_ns):
            client = socket.create_connection((SERVER_ADDRESS, listener.getsockname()[1]), timeout=timeout)
        listener.settimeout(timeout)
        conn, _ = listener.accept()
        return conn, client

    def command(self, argv):
        """argv run in the player's namespace."""
        return ["ip", "netns", "exec", self.player_ns, *argv]

    def close(self):
        self.stopped.set()
        if self.wire:
            self.wire.join(timeout=5)
        for ns in self.made:
            # What still runs there (a meter that would not end) goes with it.
            pids = subprocess.run(["ip", "netns", "pids", ns], capture_output=True, text=True, timeout=20)
            for pid in pids.stdout.split():
                try:
                    os.kill(int(pid), 9)
                except OSError:
                    pass
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=20)
        self.made = []
