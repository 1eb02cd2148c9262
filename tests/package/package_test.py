#!/usr/bin/env python3
"""The Debian package as a player gets it: packed from this build, checked by
lintian, installed with apt, then run by a user who is not root: a member of
the capture group captures live through the helper (the live end-to-end test,
on the loopback device of a network namespace of this test's own), the meter
itself holding no capability; the same user outside the group gets capture
off and the log says how to join. Then `apt remove` leaves no file of it.

Run as root: package_test.py BUILD_DIR METER_DEV SOURCE_DIR ARTIFACT_DIR
Exits 77 (skipped) when not root, without apt and dpkg, or when the package is
installed already (a real install is not touched). Whatever fails, the package,
the test user and a group the test's install made are removed again.
"""
import glob
import os
import pwd
import grp
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_support import check, failures  # noqa: E402

SKIP = 77
PACKAGE = "quorrix-dps-meter"
GROUP = "quorrix-capture"
USER = "qx-package-test"
COMMAND = "/usr/bin/quorrix-dps-meter"
HELPER = "/usr/libexec/quorrix-dps-meter/meter-capture"
XVFB = ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24"]
# The test's own steps end by this; the clean-up after them has time of its own
# (CLEANUP_SECONDS), within the ctest timeout.
started = time.monotonic()
deadline = started + 600
CLEANUP_SECONDS = 100
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def guard(seconds):
    return max(1.0, min(seconds, deadline - time.monotonic()))


def run(*cmd, seconds=60, **kw):
    return subprocess.run(list(cmd), capture_output=True, text=True, timeout=guard(seconds), **kw)


def phase(what):
    print(f"[{time.monotonic() - started:.0f} s] {what}", flush=True)


def run_group(cmd, seconds):
    """A command with its children in a process group of their own, all ended when it takes too long."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=guard(seconds))
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise
    return subprocess.CompletedProcess(cmd, proc.returncode, out, err)


def settle(*cmd, seconds=60, **kw):
    """A clean-up step: its own time, never bounded by the test's deadline, and never raising."""
    try:
        return subprocess.run(list(cmd), capture_output=True, text=True, timeout=seconds, **kw)
    except (OSError, subprocess.SubprocessError) as e:
        print(f"clean-up step {cmd} failed: {e}", flush=True)
        return None


def group_exists(name):
    try:
        grp.getgrnam(name)
        return True
    except KeyError:
        return False


def user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def package_state():
    """dpkg's status of the package: "" when dpkg knows nothing of it."""
    r = settle("dpkg-query", "-W", "-f=${Status}", PACKAGE, seconds=30)
    return r.stdout.strip() if r and r.returncode == 0 else ""


build_dir, meter_dev, source_dir, artifacts = sys.argv[1:5]
if os.geteuid() != 0:
    print("skipped: installing the package needs root", flush=True)
    sys.exit(SKIP)
missing = [t for t in ("apt-get", "dpkg", "dpkg-deb", "dpkg-query", "dpkg-statoverride", "cpack", "runuser", "unshare",
                       "useradd", "userdel", "gpasswd") if shutil.which(t) is None]
if missing:
    print(f"skipped: this machine has no {', '.join(missing)} (a Debian system's package tools)", flush=True)
    sys.exit(SKIP)
if run("dpkg-query", "-W", "-f=${Status}", PACKAGE).stdout.startswith("install"):
    print(f"skipped: {PACKAGE} is installed on this machine; a real install is left alone", flush=True)
    sys.exit(SKIP)

scratch = tempfile.mkdtemp(prefix="qx-package-")
os.chmod(scratch, 0o755)
group_before = group_exists(GROUP)
# ctest's timeout and a Ctrl+C end the test through its clean-up.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))


def as_user(*cmd, netns=False):
    """The command as the test user, with a login's groups; in a network namespace of its own when asked."""
    inner = ["runuser", "-u", USER, "--", "env", f"HOME={home}", "XDG_RUNTIME_DIR=" + runtime] + list(cmd)
    if not netns:
        return inner
    return ["unshare", "--net", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + inner


def meter_until(args, text, seconds):
    """Starts the installed meter as the user on a virtual display; the log up to the first line holding
    text (or all of it, when it never came within the time), then ends it."""
    proc = subprocess.Popen(as_user(*XVFB, COMMAND, *args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    lines, found = [], threading.Event()

    def pump():
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if text in line:
                found.set()
    threading.Thread(target=pump, daemon=True).start()
    found.wait(guard(seconds))
    os.killpg(proc.pid, 9)
    proc.wait(timeout=30)
    return lines, found.is_set()


try:
    # ---- Packed from this build, as scripts/package.sh packs the release build.
    phase("cpack")
    out_dir = os.path.join(scratch, "out")
    packed = run("cpack", "-G", "DEB", "-B", out_dir, "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                 seconds=360)
    debs = glob.glob(os.path.join(out_dir, f"{PACKAGE}_*.deb"))
    check(packed.returncode == 0 and len(debs) == 1, f"cpack builds the package {debs} {packed.stderr[-2000:]}")
    if len(debs) != 1:
        raise SystemExit(1)
    deb = debs[0]
    control = run("dpkg-deb", "-f", deb, "Depends", "Recommends").stdout
    print(control, flush=True)
    depends = control.split("\n")[0]
    for need in ("libpcap0.8", "libcap2-bin", "adduser", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6"):
        check(need in depends, f"the package depends on {need}")
    for test_only in ("-dev", "gnome-shell", "sway", "weston", "kwin", "chromium", "clang", "libgtest"):
        check(test_only not in depends, f"the package does not depend on {test_only}")
    print(f"package: {os.path.getsize(deb)} bytes, installed size "
          f"{run('dpkg-deb', '-f', deb, 'Installed-Size').stdout.strip()} KiB", flush=True)
    have_lintian = shutil.which("lintian") is not None
    check(have_lintian, "lintian is installed (scripts/install-deps.sh --test)")
    if have_lintian:
        phase("lintian")
        lint = run("lintian", "--no-tag-display-limit", deb, seconds=240)
        tags = [l for l in lint.stdout.splitlines() if l[:2] in ("E:", "W:", "I:")]
        print("lintian:\n" + "\n".join(tags), flush=True)
        check(lint.returncode in (0, 1) and not any(l.startswith("E:") for l in tags), "lintian finds no error")

    # ---- Installed with apt, as the README says.
    phase("apt-get install")
    install = run("apt-get", "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=120",
                  os.path.abspath(deb), seconds=240, env=APT_ENV)
    check(install.returncode == 0, "apt installs the package " + install.stderr[-1500:])
    if install.returncode != 0:
        raise SystemExit(1)
    files = [f for f in run("dpkg", "-L", PACKAGE).stdout.splitlines() if f.strip()]
    check(COMMAND in files and HELPER in files, f"the package holds the command and the helper ({len(files)} paths)")
    st = os.stat(HELPER)
    check((st.st_uid, grp.getgrgid(st.st_gid).gr_name, st.st_mode & 0o7777) == (0, GROUP, 0o750),
          f"the helper is root:{GROUP} 0750 ({st.st_uid}:{st.st_gid} {st.st_mode & 0o7777:o})")
    caps = run("getcap", HELPER).stdout.strip()
    check(caps.endswith("cap_net_raw=ep"), f"the helper holds cap_net_raw alone: {caps}")
    meter_file = os.path.realpath(COMMAND)
    check(run("getcap", meter_file).stdout.strip() == "", "the meter's file holds no capability")
    entry = open("/usr/share/applications/app.velmor.dps-meter.desktop").read()
    check("StartupWMClass=quorrix-dps-meter\n" in entry, "the menu entry names the windows' class")

    # ---- A player: not root, in the group.
    home = os.path.join(scratch, "home")
    runtime = os.path.join(scratch, "runtime")
    if user_exists(USER):
        run("userdel", "-r", USER)
    check(run("useradd", "-M", "-d", home, "-s", "/bin/sh", USER).returncode == 0, "a test user")
    for d in (home, runtime):
        os.makedirs(d, mode=0o700)
        shutil.chown(d, USER, USER)
    run("adduser", USER, GROUP)
    for arg, want in (("--version", f"{PACKAGE} "), ("--help", "usage: quorrix-dps-meter")):
        asked = time.monotonic()
        r = run(*as_user("env", "-u", "DISPLAY", COMMAND, arg), seconds=30)
        took = time.monotonic() - asked
        check(r.returncode == 0 and r.stdout.startswith(want) and took < 20,
              f"{arg} answers at once without a display ({took:.2f} s, {r.returncode}): {r.stdout[:80]!r}")
    user_artifacts = os.path.join(scratch, "artifacts")
    os.makedirs(user_artifacts)
    shutil.chown(user_artifacts, USER, USER)
    phase("the live end-to-end test as a member of the group")
    live = run_group(as_user("env", f"QX_LIVE_COMMAND={COMMAND}", *XVFB, "python3",
                             os.path.join(source_dir, "tests", "desktop", "live_end_to_end_test.py"),
                             build_dir, meter_dev, source_dir, user_artifacts, netns=True), 240)
    print(live.stdout[-6000:], live.stderr[-2000:], flush=True)
    check(live.returncode == 0, f"the live end-to-end test passes for a group member (exit {live.returncode})")
    os.makedirs(artifacts, exist_ok=True)
    for png in glob.glob(os.path.join(user_artifacts, "*.png")):
        shutil.copy(png, os.path.join(artifacts, "package-" + os.path.basename(png)))

    # ---- The same user outside the group.
    phase("outside the group")
    run("gpasswd", "-d", USER, GROUP)
    data = os.path.join(home, "data")
    lines, found = meter_until(["--data-dir", data], "Packet capture disabled:", 90)
    line = next((l for l in lines if "Packet capture disabled:" in l), "")
    check(found and f"sudo adduser $USER {GROUP}" in line and HELPER in line,
          "outside the group capture is off and the log says how to join: " + line.strip())
    if not found:
        print("\n".join(lines[-40:]), flush=True)
except subprocess.TimeoutExpired as e:
    check(False, f"a step took too long: {e.cmd} ({e.timeout:.0f} s)")
finally:
    phase("clean-up")
    files = []
    if package_state():
        listed = settle("dpkg", "-L", PACKAGE, seconds=30)
        files = [f for f in listed.stdout.splitlines() if f.strip()] if listed else []
        removed = settle("apt-get", "remove", "-y", "-o", "DPkg::Lock::Timeout=30", PACKAGE, seconds=CLEANUP_SECONDS // 2,
                         env=APT_ENV)
        check(removed is not None and removed.returncode == 0,
              "apt removes the package " + (removed.stderr[-1000:] if removed else ""))
        # Its own files and folders; the shared folders (/usr/bin, ...) stay.
        left = [f for f in files if os.path.lexists(f) and
                (not os.path.isdir(f) or PACKAGE in f or f.endswith("/app.velmor.dps-meter"))]
        check(not left, f"no file of the package is left after the removal: {left[:10]}")
        override = settle("dpkg-statoverride", "--list", HELPER)
        check(override is not None and override.returncode != 0, "the helper's override is gone")
        if override is not None and override.returncode == 0:
            # A removal that left it behind must not leave it on the machine for the next install.
            settle("dpkg-statoverride", "--remove", HELPER)
        # The purge takes the group the install made; one that was there before stays, with the package's record.
        if not group_before:
            settle("dpkg", "--purge", PACKAGE, seconds=CLEANUP_SECONDS // 4)
    if user_exists(USER):
        settle("userdel", USER)
    if not group_before and group_exists(GROUP):
        settle("groupdel", GROUP)
    check(package_state() in ("", "unknown ok not-installed") or group_before,
          f"the package is gone from dpkg's records ({package_state()})")
    check(group_before or not group_exists(GROUP), f"the group {GROUP} the install made is gone")
    shutil.rmtree(scratch, ignore_errors=True)

phase(f"{len(failures)} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
