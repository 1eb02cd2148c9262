"""What the desktop tests share: counted checks, X commands, waits with a hang
guard, screenshots of the whole screen or of a place on it, and the window
manager they run under."""
import os
import queue
import subprocess
import sys
import threading
import time

GUARD = 180  # seconds before a wait gives up: a hang guard, not a measurement
failures = []
passes = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    (passes if ok else failures).append(what)


def check_no_page_error(log):
    """No script of the program's pages threw an error that nothing caught (the web engine logs each)."""
    thrown = [line.strip() for line in log if "CONSOLE JS ERROR" in line]
    check(not thrown, "no page threw an error: %s" % (thrown[:3] or "none"))


def x(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def poll(fn, every=0.1, guard=GUARD, alive=None):
    """fn's first true answer within guard seconds, asked every `every` seconds;
    None when none came or alive() says the program being watched has ended."""
    end = time.monotonic() + guard
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
        if alive and not alive():
            return None
        time.sleep(every)
    return None


def wait_until(fn, what):
    """As poll, but a wait that comes to nothing ends the test."""
    v = poll(fn)
    if not v:
        raise SystemExit("gave up waiting for " + what)
    return v


def stacking():
    """The managed windows bottom to top, as the window manager stacks them (X ids)."""
    out = x("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()] if "#" in out else []


def stacked_above(top, others):
    """The window `top` stands above every window of `others` (X ids as numbers or xdotool's decimal text)."""
    order = stacking()
    top, others = int(top), [int(w) for w in others]
    if top not in order or any(w not in order for w in others):
        return False
    return all(order.index(top) > order.index(w) for w in others)


def colours(shot, place):
    """How many colours the screen shows in place (left, top, width, height); the
    crop is kept in shot. An unpainted window or web view is one or two flat
    colours, a page with text and icons has hundreds."""
    left, top, width, height = place
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", shot], capture_output=True)
    count = x("identify", "-format", "%k", shot).strip()
    return int(count) if count.isdigit() else 0


def start_openbox(config=None):
    """openbox (with its own rc.xml when given), once it manages the screen."""
    wm = subprocess.Popen(["openbox", "--sm-disable"] + (["--config-file", config] if config else []),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: "window id" in x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), "openbox")
    return wm


def screenshot(artifacts, name):
    shot = os.path.join(artifacts, name)
    subprocess.run(["import", "-window", "root", shot], capture_output=True)
    print("screenshot: " + shot, flush=True)


def meter_env(**extra):
    """The environment a meter runs in under the tests: X11, no accessibility bus, the sanitizers' options."""
    return dict(os.environ, GDK_BACKEND="x11", NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0",
                UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1", **extra)


def start_logged(cmd, env, stdin=None):
    """Starts a program whose output is read line by line: each line kept in the log list and queued."""
    proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    log, lines = [], queue.Queue()

    def pump(stream):
        for line in stream:
            log.append(line)
            lines.put(line.rstrip("\n"))

    for stream in (proc.stdout, proc.stderr):
        threading.Thread(target=pump, args=(stream,), daemon=True).start()
    return proc, log, lines


def run_under_openbox(*parts, config=None):
    """Runs each part under openbox (with its own rc.xml when given), then ends the program with the count of checks."""
    wm = start_openbox(config)
    try:
        for part in parts:
            part()
    finally:
        wm.terminate()
    print(f"{len(passes)} passed, {len(failures)} failed", flush=True)
    sys.exit(1 if failures else 0)
