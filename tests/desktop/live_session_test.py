#!/usr/bin/env python3
"""A game session live, as a player's machine sees it: network namespaces of the test's own, a stand-in
game server in one sending the bundled boss fight over real kernel TCP in sends of 1 to 97 bytes, with the
game's keep-alive (the marker message) once a second on every open connection, also during the fight; the
meter (meter-headless, capture devices auto-detected) in the other, on the player's side. The truth is
`meter-dev replay` of what the server sent; the meter's details context is compared with it per target
and row.

Run as: xvfb-run -a python3 live_session_test.py METER_HEADLESS METER_DEV SOURCE_DIR CASE
CASE is one of the names in CASES. Exits 77 (skipped) where the namespaces or capture cannot be had.

Every case: nothing above the truth for any target and row, and at least 99.5 % of the fight shown;
the late start at least 95 % of what was dealt after the meter's capture began. A meter started late cannot
know the owner of a summon spawned before: there the summon's row counts with its owner's. Each prints its figure
("figure CASE: ..."). The fight runs faster than recorded (the lock's own waits do not), and every wait
ends by one deadline, so that a fault fails the case within two minutes.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_game import (GameLink, KeepAlive, Pace, SentLog, marker_frame, read_packet_log,  # noqa: E402
                       send_paced, start_game_window, stop_game_window)
from netns import Network  # noqa: E402

SKIP = 77
BUDGET_S = 110
deadline = time.monotonic() + BUDGET_S

meter_headless, meter_dev, source_dir, case_name = sys.argv[1:5]
sample = os.path.join(source_dir, "samples", "boss-fight.txt")
game_data = os.path.join(source_dir, "data")
failures = []


def guard(seconds):
    return max(0.5, min(seconds, deadline - time.monotonic()))


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)


def skip(reason):
    print("skipped: " + reason, flush=True)
    sys.exit(SKIP)


class Meter:
    """meter-headless in the player's namespace: requests on its standard input, answers read in order, its
    log kept line by line."""

    def __init__(self, net, data):
        env = dict(os.environ, NO_COLOR="1", QUORRIX_LOG=os.environ.get("QUORRIX_LOG", "info"))
        self.proc = subprocess.Popen(net.command([meter_headless, "--data-dir", data, "--game-data", game_data]),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, env=env)
        self.log, self.answers = [], queue.Queue()
        self.started = time.time()
        threading.Thread(target=self._read_log, daemon=True).start()
        threading.Thread(target=self._read_answers, daemon=True).start()

    def _read_log(self):
        for line in self.proc.stderr:
            self.log.append((time.time(), line.rstrip("\n")))

    def _read_answers(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if "event" not in message:
                self.answers.put(message)

    def call(self, cmd, args=None):
        self.proc.stdin.write(json.dumps({"label": "main", "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        try:
            answer = self.answers.get(timeout=guard(20))
        except queue.Empty:
            raise SystemExit(f"no answer to {cmd}")
        if "ok" not in answer:
            raise SystemExit(f"{cmd}: {answer}")
        value = answer["ok"]
        return json.loads(value) if isinstance(value, str) else value

    def wait_line(self, text, seconds):
        """When the first log line holding text came (Unix time), waiting at most `seconds`."""
        until = time.monotonic() + guard(seconds)
        while time.monotonic() < until:
            found = next((t for t, l in list(self.log) if text in l), None)
            if found is not None:
                return found
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise SystemExit(f"no log line with '{text}' within {seconds} s")

    def lines(self, text):
        return [l for _, l in list(self.log) if text in l]

    def finish(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout=guard(20))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "still running 20 s after its input ended"


def rows(context):
    """{(target, row): damage} of a details context."""
    return {(t["targetId"], int(row)): amount for t in context["targets"]
            for row, amount in t["actorDamage"].items()}


def replay(log_path, dump):
    out = subprocess.run([meter_dev, "replay", log_path, "--gamedata", game_data, "--dump", dump],
                         capture_output=True, text=True, timeout=guard(60))
    if out.returncode != 0:
        raise SystemExit(f"meter-dev replay failed: {out.stderr}")
    return json.loads(out.stdout)


def replay_rows(log_path):
    return rows(replay(log_path, "context"))


def replay_owners(log_path):
    """{summon: owner} as the replay of a sent log learns it."""
    return {int(s): o for s, o in replay(log_path, "identity")["summonOwners"].items()}


def lines_sent(log_path, since_unix, out_path, after=True):
    """A copy of the sent log with the payloads sent from `since_unix` on (or, not `after`, before it)."""
    with open(log_path) as src, open(out_path, "w") as dst:
        for line in src:
            stamp = line.split("|", 1)[0]
            if not stamp.isdigit() or (int(stamp) >= since_unix * 1000) == after:
                dst.write(line)
    return out_path


def fold(by_row, owners):
    """{(target, row): damage} with each summon's row added to its owner's."""
    out = {}
    for (target, row), amount in by_row.items():
        key = (target, owners.get(row, row))
        out[key] = out.get(key, 0) + amount
    return out


class Session:
    """One case's world: the network, the game window, what the server sent, the meter."""

    def __init__(self, kind, scratch):
        self.scratch = scratch
        self.net, why = Network.make(kind)
        if not self.net:
            skip(why)
        probe = subprocess.run(self.net.command([meter_dev, "list-devices"]), capture_output=True, text=True,
                               timeout=guard(30))
        listed = probe.stdout.split()
        if probe.returncode != 0 or not all(d in listed for d in self.net.devices):
            self.net.close()
            skip(f"capture lists no {self.net.devices} in the namespace: {probe.stderr.strip() or listed}")
        try:
            self.window = start_game_window("AION2 - session test")
        except BaseException:
            self.net.close()
            raise
        self.sent_path = os.path.join(scratch, "sent.txt")
        self.sent = SentLog(self.sent_path)
        self.links, self.keep_alives, self.meter = [], [], None
        self.seed = 40

    def start_meter(self):
        data = os.path.join(self.scratch, "data")
        os.makedirs(data, exist_ok=True)
        self.meter = Meter(self.net, data)
        return max(self.meter.wait_line(f"Capture active on {device} ", 30) for device in self.net.devices)

    def open(self, keep_alive=True):
        """A new connection of the game to a new server port, which opens with a dozen marker messages back
        to back and then sends its keep-alive once a second."""
        listener = self.net.listen()
        server_end, client_end = self.net.connect(listener, timeout=guard(10))
        listener.close()
        self.seed += 1
        link = GameLink(server_end, client_end, self.sent, seed=self.seed)
        self.links.append(link)
        if keep_alive:
            self.keep_alives.append(KeepAlive(link, opening=12))
        return link

    def stop_keep_alive(self, link):
        for k in [k for k in self.keep_alives if k.link is link]:
            k.stop()
            self.keep_alives.remove(k)

    def close(self, link):
        """The server closes the connection (FIN) and the client closes its end."""
        self.stop_keep_alive(link)
        link.finish()
        link.drain.join(timeout=guard(5))
        link.stop()

    def settle(self, truth):
        """The meter's rows once they equal the truth, or stop changing for 3 s."""
        last, since = None, time.monotonic()
        until = time.monotonic() + guard(15)
        while time.monotonic() < until:
            now = rows(self.meter.call("get_details_context"))
            if now == truth:
                return now
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= 3:
                break
            time.sleep(0.5)
        return last

    def end(self):
        for k in self.keep_alives:
            k.stop()
        for link in self.links:
            link.stop()
        self.sent.close()

    def dispose(self):
        if self.meter and self.meter.proc.poll() is None:
            self.meter.proc.kill()
        stop_game_window(self.window)
        self.net.close()


def alive():
    return time.monotonic() < deadline


def fight_frames():
    return read_packet_log(sample)


def one_fight(s, frames, factor, lead_s=3.0, link=None):
    link = link or s.open()
    time.sleep(lead_s)
    pace = Pace(frames, factor)
    pace.begin()
    if not send_paced(link, frames, pace, alive):
        raise SystemExit("the fight was not sent in time")


def zone_change(s, keep_old_open):
    """Half way the game moves to a new connection on a new server port; the old one closes (FIN) or stays
    open with its keep-alives."""
    frames = fight_frames()
    half = len(frames) // 2
    first = s.open()
    time.sleep(3)
    pace = Pace(frames, 10)
    pace.begin()
    if not send_paced(first, frames[:half], pace, alive):
        raise SystemExit("the fight's first half was not sent in time")
    if not keep_old_open:
        s.close(first)
    second = s.open()
    if not send_paced(second, frames[half:], pace, alive):
        raise SystemExit("the fight's second half was not sent in time")
    return {"first": first.port, "second": second.port}


def case_zone_change_fin(s):
    s.start_meter()
    return zone_change(s, keep_old_open=False)


def case_zone_change_open(s):
    s.start_meter()
    return zone_change(s, keep_old_open=True)


def case_second_connection(s):
    """A connection of the game that carries markers and keep-alives and no combat (chat, login) opens 6 s
    before the combat one and stays open."""
    s.start_meter()
    chat = s.open(keep_alive=False)
    login = time.monotonic() + 6
    while time.monotonic() < login:
        chat.put(marker_frame())
        time.sleep(0.25)
    s.keep_alives.append(KeepAlive(chat))
    one_fight(s, fight_frames(), 10)
    return {"chat": chat.port, "combat": s.links[-1].port}


LATE_START_FACTOR = 3.6  # the three-minute fight in 50 s
LATE_START_S = 10


def case_late_start(s):
    """The meter starts 10 s into a 50 s fight."""
    frames = fight_frames()
    link = s.open()
    time.sleep(3)
    pace = Pace(frames, LATE_START_FACTOR)
    pace.begin()
    sender = threading.Thread(target=send_paced, args=(link, frames, pace, alive), daemon=True)
    sender.start()
    time.sleep(LATE_START_S)
    s.since = s.start_meter()
    sender.join(timeout=guard(60))
    if sender.is_alive():
        raise SystemExit("the fight was not sent in time")
    return {"combat": link.port}


FLOOD_PER_S = 25_000


class Flood:
    """Connections beside the game's whose every segment is 150 random bytes holding the marker bytes 06 00 36,
    FLOOD_PER_S of them a second in all, until stopped."""

    def __init__(self, s, connections=2):
        self.links = []
        for _ in range(connections):
            listener = s.net.listen()
            server_end, client_end = s.net.connect(listener, timeout=guard(10))
            listener.close()
            self.links.append(GameLink(server_end, client_end, None))
        self.sent, self.rate, self.stopped = 0, 0.0, threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        started = time.monotonic()
        while not self.stopped.is_set():
            due = started + self.sent / FLOOD_PER_S
            if time.monotonic() < due:
                time.sleep(0.001)
                continue
            link = self.links[self.sent % len(self.links)]
            cut = os.urandom(150)
            try:
                link.conn.sendall(cut[:70] + b"\x06\x00\x36" + cut[73:])
            except OSError:
                return
            self.sent += 1
        self.rate = self.sent / (time.monotonic() - started)

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=5)
        for link in self.links:
            link.stop()


def case_flood(s):
    """Marker payloads flood two other connections from before the game's opens to the fight's end."""
    s.start_meter()
    flood = Flood(s)
    try:
        time.sleep(2)
        one_fight(s, fight_frames(), 10)
    finally:
        flood.stop()
    return {"combat": s.links[-1].port, "flood": [l.port for l in flood.links],
            "flood segments/s": round(flood.rate)}


def case_clean(s):
    s.start_meter()
    one_fight(s, fight_frames(), 10)
    return {"combat": s.links[-1].port}


# name: (network, how the session goes)
CASES = {
    "zone_change_fin": ("veth", case_zone_change_fin),
    "zone_change_open": ("veth", case_zone_change_open),
    "second_connection": ("veth", case_second_connection),
    "late_start": ("veth", case_late_start),
    "bridge": ("bridge", case_clean),
    "tun": ("tun", case_clean),
    "flood": ("veth", case_flood),
}


def share(part, whole):
    return 100.0 * part / whole if whole else 0.0


def run():
    if case_name not in CASES:
        raise SystemExit(f"no case {case_name}; cases: {', '.join(CASES)}")
    kind, play = CASES[case_name]
    scratch = tempfile.mkdtemp(prefix=f"qx-session-{case_name}-")
    s = Session(kind, scratch)
    try:
        ports = play(s)
        s.end()
        truth = replay_rows(s.sent_path)
        shown = s.settle(truth) or {}
        whole = sum(truth.values())
        got = sum(shown.values())
        # A summon whose spawn (the only message naming its owner) went out before the meter started is
        # shown as a row of its own: its damage counts against its owner's row. Who owns whom is what the
        # server sent before the start says, and the whole session's replay agrees with; never the meter's.
        folded = {}
        if case_name == "late_start":
            before = replay_owners(lines_sent(s.sent_path, s.since, os.path.join(scratch, "before.txt"), False))
            everything = replay_owners(s.sent_path)
            folded = {summon: owner for summon, owner in before.items() if everything.get(summon) == owner}
        shown_by, truth_by = fold(shown, folded), fold(truth, folded)
        above = {k: (v, truth_by.get(k, 0)) for k, v in shown_by.items() if v > truth_by.get(k, 0)}
        figure = f"figure {case_name}: {got:,} of {whole:,} shown ({share(got, whole):.1f} %)"
        if case_name == "late_start":
            after = replay_rows(lines_sent(s.sent_path, s.since, os.path.join(scratch, "after.txt")))
            dealt_after = sum(after.values())
            figure += f"; {share(got, dealt_after):.1f} % of the {dealt_after:,} dealt after the start"
            apart = sorted({row for _, row in shown if row in folded})
            figure += f"; summons shown apart, counted as their owners': {[(r, folded[r]) for r in apart]}"
        print(figure + f"; {len(above)} rows above the truth", flush=True)
        for line in s.meter.lines("Combat port lock") + s.meter.lines(" lost ") + s.meter.lines("not taken"):
            print("  meter: " + line, flush=True)
        print(f"  ports: {ports}", flush=True)
        check(not above, "no target's row (a summon shown apart with its owner's) shows more than was dealt" +
              ("" if not above else ": " + ", ".join(f"{k}: {v} > {t}" for k, (v, t) in above.items())))
        if case_name == "late_start":
            check(share(got, dealt_after) >= 95.0, "at least 95 % of what was dealt after the meter's start")
        else:
            check(share(got, whole) >= 99.5, "at least 99.5 % of the fight")
        if kind == "tun":
            check(bool(s.meter.lines("Capture active on gt (link type 12)")), "the tun device reads as raw IP")
        code = s.meter.finish()
        check(code == 0, f"the meter ends with 0 when its input ends (got {code})")
    except BaseException:
        if s.meter:
            print("\n".join(l for _, l in s.meter.log[-60:]), flush=True)
        raise
    finally:
        s.dispose()
        shutil.rmtree(scratch, ignore_errors=True)
    if failures and s.meter:
        print("\n".join(l for _, l in s.meter.log[-60:]), flush=True)


run()
print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
