#!/usr/bin/env python3
"""The meter's desktop window host under a virtual X server with openbox.

Run as: xvfb-run -a python3 main_window_test.py PROBE_BINARY METER_BINARY SAMPLE_LOG ARTIFACT_DIR
The probe binary is the meter over a test page that reports on its console
(two windows); the meter binary is the program over the real page (one window).
Figures (start to first page load, resident memory) are printed, never asserted.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_support import (GUARD, check, check_no_page_error, failures, meter_env, run_under_openbox,  # noqa: E402
                             screenshot, start_logged, wait_until, x)
from meter_windows import resident_mib  # noqa: E402

probe_bin, meter_bin, sample_log, artifacts = sys.argv[1:5]
os.makedirs(artifacts, exist_ok=True)


class Meter:
    """One run of a meter binary with its output read line by line."""

    def __init__(self, binary, args, log_filter="info", capture="--no-capture", **env):
        self.data = tempfile.mkdtemp(prefix="qx-desktop-")
        self.started = time.monotonic()
        self.proc, self.log, self.lines = start_logged([binary, "--data-dir", self.data, capture] + args,
                                                       meter_env(QUORRIX_LOG=log_filter, **env), stdin=subprocess.PIPE)

    def send(self, cmd, args):
        """A command as the overlay's page would send it (the probe program reads them on its input)."""
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "window": "main"}) + "\n")
        self.proc.stdin.flush()

    def wait_line(self, pick, what):
        """The first line for which pick() answers a value, and that value."""
        end = time.monotonic() + GUARD
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.monotonic()))
            except queue.Empty:
                raise SystemExit("no " + what + "\n" + "".join(self.log[-200:]))
            value = pick(line)
            if value is not None:
                return value

    def wait_text(self, text):
        """The first line of the output so far, or to come, that holds text."""
        return wait_until(lambda: next((l for l in self.log if text in l), None), text)

    def window(self, title_regex):
        return wait_until(lambda: x("xdotool", "search", "--name", title_regex).split(), title_regex)[0]

    def finish(self, how):
        """Waits for the program's end: exit code 0, the settings on disk."""
        code = self.proc.wait(timeout=GUARD)
        check(code == 0, "%s ends the program with 0 (got %s)" % (how, code))
        try:
            json.load(open(os.path.join(self.data, "settings.json")))
            check(True, "settings.json was written after " + how)
        except (OSError, ValueError) as e:
            check(False, "settings.json was written after %s: %s" % (how, e))

    def close(self):
        if failures:
            print("".join(self.log[-80:]))
        if self.proc.poll() is None:
            self.proc.kill()
        shutil.rmtree(self.data, ignore_errors=True)


def probe_window_checks():
    """The probe page reports what it sees of the host: "PROBE <name> <json>"."""
    meter = Meter(probe_bin, [])
    reports = {}

    def report(name):
        def pick(line):
            i = line.find("PROBE ")
            if i >= 0:
                key, _, value = line[i + 6:].partition(" ")
                if key == "loaded" and "first-load" not in reports:
                    reports["first-load"] = time.monotonic() - meter.started
                reports.setdefault(key, []).append(json.loads(value))
            return reports.get(name)
        return reports.get(name) or meter.wait_line(pick, "report " + name)

    try:
        report("listening")
        print(f"figure: start to first page load (probe page, two windows) {reports['first-load']:.2f} s", flush=True)
        wid = meter.window("^Velmor — ")
        state = x("xprop", "-id", wid, "_NET_WM_STATE")
        check("_NET_WM_STATE_ABOVE" in state, "main is kept above: " + state.strip())
        motif = x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
        fields = [f.strip() for f in motif.split("=")[-1].split(",")] if "=" in motif else []
        check(len(fields) >= 3 and int(fields[2], 0) == 0, "main is undecorated: " + motif.strip())
        role = x("xprop", "-id", wid, "WM_WINDOW_ROLE")
        check('"main"' in role, "main carries its label as role: " + role.strip())

        check(reports["version"] == [{"ok": "1.0.0"}], "get_app_version resolves 1.0.0: %s" % reports["version"])
        check(reports["unknown"] == [{"err": "command no_such_command not found"}],
              "unknown command rejects with the host's text: %s" % reports["unknown"])
        check(reports["open-file-url"][0].get("err", "").startswith("url not allowed"),
              "the opener refuses a file URL: %s" % reports["open-file-url"])
        check(reports["fetch-own"] == [True], "own files are fetched with a query string")
        check(reports["fetch-external"] == ["blocked"], "a request to another origin is blocked")

        report("event")
        check(True, "the live loop's dps-update event reached the page")
        check(report("still-here") == [True], "navigation to another scheme is refused")
        check(any('navigation to "https://example.com/elsewhere" refused' in l for l in meter.log),
              "the refusal is logged")
        check(report("storage-read") == ["written-by-main"], "local storage written in main is read in settings")
        print(f"figure: resident memory with two windows (probe page) {resident_mib(meter.proc.pid):.1f} MiB",
              flush=True)
        screenshot(artifacts, "desktop-probe-windows.png")
        check_no_page_error(meter.log)
        meter.finish("quit_app")
    finally:
        meter.close()


def late_listener_checks():
    """The capture notice, sent while the page does not listen for it yet, reaches the page once it does."""
    meter = Meter(probe_bin, [], "info,quorrix_dps_meter_lib::platform::gtk_host=debug",
                  capture="--capture-unavailable", QX_PROBE_ONE_WINDOW="1")
    try:
        meter.wait_text("PROBE listening")
        meter.wait_text("main window: holding npcap-missing until its page listens for it")
        meter.send("update_settings", {"key": "probe.listenLate", "value": "1"})
        meter.wait_text("PROBE npcap-missing true")
        check(True, "npcap-missing sent before the page listened reaches it when it listens")
        meter.send("quit_app", {})
        meter.finish("quit_app")
    finally:
        meter.close()


def close_by_command_checks():
    """Closing the overlay by command goes the way of the window manager's close: saved, then the exit."""
    meter = Meter(probe_bin, [], QX_PROBE_ONE_WINDOW="1")
    try:
        meter.wait_text("PROBE listening")
        meter.send("update_settings", {"key": "probe.closedBy", "value": "command"})
        meter.send("close_tool_window", {})
        meter.finish("close_tool_window from main")
        saved = json.load(open(os.path.join(meter.data, "settings.json")))
        check(saved.get("probe.closedBy") == "command", "the change made just before the close is saved: %s" % saved)
    finally:
        meter.close()


def real_page_replay_checks():
    """The program over the real page, replaying the sample log, closed like a user closes it."""
    meter = Meter(meter_bin, ["--replay", os.path.abspath(sample_log)],
                  "info,quorrix_dps_meter_lib::platform::gtk_host=debug")
    try:
        meter.wait_text("main window: page loaded")
        print(f"figure: start to first page load (real page, one window) {time.monotonic() - meter.started:.2f} s",
              flush=True)
        line = meter.wait_text("replay_file: ")
        answer = line[line.find("replay_file: "):].strip()
        check(answer.startswith("replay_file: Replay complete."), "the sample log is replayed at start: " + answer)
        check(any("Packet capture is switched off for this run" in l for l in meter.log), "capture off is logged")
        check(not any("Npcap" in l or "Packet capture disabled" in l for l in meter.log),
              "capture switched off is no capture failure")
        wid = meter.window("^Velmor — ")
        # The page redraws from the next snapshot; give it time for the picture only.
        time.sleep(2)
        print(f"figure: resident memory with one window (real page) {resident_mib(meter.proc.pid):.1f} MiB",
              flush=True)
        screenshot(artifacts, "desktop-overlay-replay.png")
        check_no_page_error(meter.log)
        # A user's close of the overlay: the window manager's close request.
        x("xdotool", "windowactivate", "--sync", wid)
        x("xdotool", "key", "--clearmodifiers", "alt+F4")
        meter.finish("closing main")
    finally:
        meter.close()


run_under_openbox(probe_window_checks, late_listener_checks, close_by_command_checks, real_page_replay_checks)
