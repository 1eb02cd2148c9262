#!/usr/bin/env python3
"""The program as a user meets it: installed, started on a display with a fresh
data folder, replaying the bundled boss fight into the overlay and the history.

Run as: xvfb-run -a python3 replay_end_to_end_test.py BUILD_DIR METER_DEV SOURCE_DIR ARTIFACT_DIR
The build is installed into a fresh prefix and the installed command is started,
so the start-up search must find the game data where the install put it. The
fight the replay stores in the history must agree with meter-dev's replay of the
same log; a screenshot of the overlay is kept as an artifact.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

build_dir, meter_dev, source_dir, artifacts = sys.argv[1:5]
sample = os.path.join(source_dir, "samples", "boss-fight.txt")
os.makedirs(artifacts, exist_ok=True)
GUARD = 180  # seconds before a wait gives up: a hang guard, not a measurement
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def x(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def dump(kind):
    out = subprocess.run([meter_dev, "replay", sample, "--gamedata", os.path.join(source_dir, "data"), "--dump", kind],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


prefix = tempfile.mkdtemp(prefix="qx-e2e-prefix-")
data = tempfile.mkdtemp(prefix="qx-e2e-data-")
wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
proc = None
log = []
try:
    install = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
    check(install.returncode == 0, "cmake --install into a fresh prefix")
    command = os.path.join(prefix, "bin", "quorrix-dps-meter")
    check("setcap cap_net_raw,cap_net_admin+eip " + os.path.join(prefix, "libexec", "quorrix-dps-meter", "meter")
          in install.stdout + install.stderr, "the install prints the capture line")

    env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug",
               ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    # Started from elsewhere than the tree, so only the installed data folder can be found.
    proc = subprocess.Popen([command, "--data-dir", data, "--no-capture", "--replay", sample], cwd=prefix,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    def pump():
        for line in proc.stdout:
            log.append(line.rstrip("\n"))

    threading.Thread(target=pump, daemon=True).start()

    def wait_line(text):
        """The first line of the program's output so far or to come that holds text."""
        end = time.monotonic() + GUARD
        while time.monotonic() < end:
            for line in list(log):
                if text in line:
                    return line
            if proc.poll() is not None and not any(text in l for l in log):
                break
            time.sleep(0.1)
        raise SystemExit("no line with '" + text + "'\n" + "\n".join(log[-100:]))

    wait_line("Loaded 2 DOT skill IDs")
    check(True, "the installed meter found its game data")
    answer = wait_line("replay_file: ")
    lines_in_log = sum(1 for l in open(sample) if l.strip() and not l.startswith("#"))
    check(f"Replay complete. {lines_in_log} packets," in answer, "the sample is replayed at start: " + answer)

    # The history holds the replayed fight, with the totals the developer tool gives.
    expected = dump("fights")
    files = glob.glob(os.path.join(data, "history", "*.json"))
    check(len(files) == 1 and len(expected) == 1, f"one fight in the history: {files}")
    if len(files) == 1 and len(expected) == 1:
        stored, fight = json.load(open(files[0])), expected[0]
        for key in ("id", "bossName", "totalDamage", "durationMs", "targetId"):
            check(stored[key] == fight[key], f"history {key}: {stored[key]!r} == {fight[key]!r}")
        names = [a["nickname"] for a in stored["actors"]]
        check(names == [a["nickname"] for a in fight["actors"]], f"history actors {names}")

    snapshot = dump("snapshot:bossTargets")
    rows = sorted(snapshot["map"].values(), key=lambda r: -r["amount"])
    print("meter-dev rows: " + ", ".join(f"{r['nickname']} {r['amount']:.0f}" for r in rows), flush=True)

    wait_line("main window: page loaded")
    wid = x("xdotool", "search", "--name", "^Velmor — ").split()
    check(bool(wid), "the overlay window is up")
    time.sleep(2)  # the page draws from the next snapshot; time for the picture only
    shot = os.path.join(artifacts, "e2e-overlay-boss-fight.png")
    subprocess.run(["import", "-window", "root", shot], capture_output=True)
    print("screenshot: " + shot, flush=True)

    if wid:
        x("xdotool", "windowactivate", "--sync", wid[0])
        x("xdotool", "key", "--clearmodifiers", "alt+F4")
    code = proc.wait(timeout=GUARD)
    check(code == 0, f"closing the overlay ends the program with 0 (got {code})")
finally:
    if proc and proc.poll() is None:
        proc.kill()
    if failures:
        print("\n".join(log[-80:]))
    wm.terminate()
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.rmtree(data, ignore_errors=True)

print(f"{len(failures)} failed" if failures else "all passed", flush=True)
sys.exit(1 if failures else 0)
