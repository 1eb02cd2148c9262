"""The desktop meter driven from outside, as a user drives it, under a virtual X
server with a window manager: its output read line by line and what its windows
show read from the "QXREPORT {json}" lines that QX_PAGE_REPORT=1 makes each
window write (meter rows, history entries, skill rows, each with its centre in
window pixels), and clicks on those places through xdotool.

Used by the end-to-end test and by the desktop benchmark.
"""
import json
import os
import subprocess
import threading
import time

from desktop_support import GUARD, poll, x


class Meter:
    """One run of the meter with its windows' reports; marks holds when each watched text first came."""

    def __init__(self, command, args, cwd=None, watch=(), guard=GUARD):
        self.guard = guard  # seconds any one wait may take
        env = dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", QX_PAGE_REPORT="1",
                   QUORRIX_LOG="info,quorrix_dps_meter_lib::platform::gtk_host=debug",
                   ASAN_OPTIONS="detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([command] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, env=env)
        self.log = []
        self.reports = {}  # window label -> its latest report
        self.first_report = {}  # window label -> when its first report came
        self.watch = dict(watch)  # mark -> text
        self.marks = {}
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            line = line.rstrip("\n")
            i = line.find("QXREPORT ")
            if i >= 0:
                try:
                    report = json.loads(line[i + 9:])
                except ValueError:
                    continue
                label = report.get("label", "")
                self.first_report.setdefault(label, now)
                self.reports[label] = report
                continue
            for mark, text in self.watch.items():
                if text in line:
                    self.marks.setdefault(mark, now)
            if not self.log or self.log[-1] != line:  # a page warning repeated on every frame, once
                self.log.append(line)

    def wait(self, fn, what, guard=None):
        v = poll(fn, guard=guard or self.guard, alive=lambda: self.proc.poll() is None)
        if v:
            return v
        raise SystemExit("gave up waiting for " + what + "\nreports: " + json.dumps(self.reports)[-3000:] + "\n" +
                         "\n".join(self.log[-100:]))

    def line(self, text):
        """The first line of the output so far, or to come, that holds text."""
        return self.wait(lambda: next((l for l in self.log if text in l), None), "a line with '" + text + "'")

    def report(self, label, ready, what):
        """The latest report of the window whose label starts with label, once ready(report) holds."""
        def pick():
            return next((r for l, r in list(self.reports.items()) if l.startswith(label) and ready(r)), None)
        return self.wait(pick, what)

    def open_history(self, click=None):
        """Clicks the overlay's history button (through click(label, at), by default the X server's
        pointer); the history window's report once it lists fights."""
        click = click or click_at
        main = self.report("main", lambda r: r.get("historyButton"), "the history button")
        click("main", main["historyButton"]["at"])
        history = self.report("history", lambda r: r["historyRows"] or r["historyGroups"], "the history window's list")
        if not history["historyRows"]:
            click("history", history["historyGroups"][0]["at"])
            history = self.report("history", lambda r: r["historyRows"], "the fight under its group")
        return history

    def open_fight(self, history, click=None):
        """Clicks the first fight of the history window; its details window's report once it shows skills."""
        (click or click_at)("history", history["historyRows"][0]["at"])
        return self.report("details", lambda r: len(r["skills"]) > 0, "the details window's skill table")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def family(pid):
    """The program and every process below it (the web engine's processes)."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += [int(c) for c in x("pgrep", "-P", str(p)).split()]
    return out


def resident_mib(pid):
    """Resident memory of the program and its web processes."""
    total = 0
    for p in family(pid):
        try:
            for row in open(f"/proc/{p}/status"):
                if row.startswith("VmRSS:"):
                    total += int(row.split()[1])
        except OSError:
            pass
    return total / 1024


def window_of(label, wait_s=30):
    """The visible X window the host gave the role label. A page can report before the host shows
    its window, so the search is repeated for a while."""
    deadline = time.monotonic() + wait_s
    while True:
        for wid in x("xdotool", "search", "--onlyvisible", "--name", ".").split():
            if x("xprop", "-id", wid, "WM_WINDOW_ROLE").strip().endswith('"' + label + '"'):
                return wid
        if time.monotonic() > deadline:
            raise SystemExit("no window with the role " + label)
        time.sleep(0.25)


def click(label, at):
    x("xdotool", "mousemove", "--window", window_of(label), str(at[0]), str(at[1]))
    x("xdotool", "click", "1")


click_at = click


def close(label):
    """The window manager's close request, as a user's Alt+F4."""
    x("xdotool", "windowactivate", "--sync", window_of(label))
    x("xdotool", "key", "--clearmodifiers", "alt+F4")


def raise_window(label):
    x("xdotool", "windowactivate", "--sync", window_of(label))


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], capture_output=True)
    print("screenshot: " + path, flush=True)
