#!/usr/bin/env python3
"""Seeds one-line faults one at a time and says which of them the tests catch.

A fault list is a text file; blank lines and lines starting with "#" are
skipped. Settings lines apply to the faults below them until changed:

    build: meter_tests              targets to rebuild (nothing after ":" = no build;
                                    no build line at all = the build command as it is)
    test: build/test/meter_tests --gtest_filter='Share*'
    timeout: 120                    seconds for the test command (default 120)
    suite: ctest --test-dir build/test -j 4
                                    run for a fault the test missed (none by default)

A fault line is three fields separated by tabs:

    src/share/share_package.cpp:42<TAB>== 0<TAB>!= 0

The old text must appear exactly once on that line (1-based). Each fault is
applied, the targets are rebuilt, the test command runs (a fault is caught when
it exits non-zero; one that passes the time limit is "timed out", counted
apart: a test hangs) and the file is put back, also on an error or Ctrl-C. A
fault the targeted test missed runs against the suite command, when one is set
("caught by the suite"). A build that did no work for a fault ("ninja: no work
to do"), or compiled other files but not the changed source file, says the
targets do not hold that file: "not rebuilt", left out of the total. Before the faults each distinct test command runs once on
the unchanged tree, which must pass. A fault that does not build is reported
and left out of the total. The original of a file under change is kept in a
journal beside the tree, so a run that was killed is put right by the next run.
"""
from __future__ import annotations

import argparse
import base64
import contextlib
import json
import os
import shlex
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

JOURNAL = ".seed-faults-pending.json"
DEFAULT_BUILD = "cmake --build build/test -j 4 --target"


class Interrupted(Exception):
    pass


@dataclass
class Fault:
    where: str  # "file:line" as written, for the report
    path: Path
    line: int
    old: str
    new: str
    build: list[str] | None  # None: no build line, the build command as it is
    test: str
    timeout: float
    suite: str = ""
    status: str = ""
    detail: str = ""
    seconds: float = 0.0


@dataclass
class Settings:
    build: list[str] | None = None
    test: str = ""
    timeout: float = 120.0
    suite: str = ""


SETTINGS = ("build", "test", "timeout", "suite")


def parse_list(text: str, root: Path, source: str, suite: str = "") -> list[Fault]:
    faults: list[Fault] = []
    settings = Settings(suite=suite)
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip("\r\n")
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        where = f"{source}:{number}"
        if "\t" not in line:
            key, sep, value = line.partition(":")
            key, value = key.strip(), value.strip()
            if not sep or key not in SETTINGS:
                raise ValueError(f"{where}: neither a setting nor a fault (fields are separated by tabs)")
            if key == "build":
                settings.build = value.split()
            elif key == "test":
                settings.test = value
            elif key == "suite":
                settings.suite = value
            else:
                settings.timeout = float(value)
            continue
        fields = line.split("\t")
        if len(fields) != 3:
            raise ValueError(f"{where}: a fault has three tab-separated fields, this line has {len(fields)}")
        place, old, new = fields
        file_part, sep, line_part = place.rpartition(":")
        if not sep or not line_part.isdigit() or int(line_part) < 1:
            raise ValueError(f"{where}: the first field is FILE:LINE, not {place!r}")
        if not old or old == new:
            raise ValueError(f"{where}: the old text is empty or the same as the new")
        if not settings.test:
            raise ValueError(f"{where}: no test command before this fault")
        build = None if settings.build is None else list(settings.build)
        faults.append(Fault(place, root / file_part, int(line_part), old, new,
                            build, settings.test, settings.timeout, settings.suite))
    return faults


class Journal:
    """The original bytes of the file under change, kept until it is put back."""

    def __init__(self, root: Path):
        self.path = root / JOURNAL

    def recover(self) -> str | None:
        if not self.path.exists():
            return None
        entry = json.loads(self.path.read_text())
        target = Path(entry["path"])
        write_bytes(target, base64.b64decode(entry["original"]))
        self.path.unlink()
        return str(target)

    def hold(self, target: Path, original: bytes) -> None:
        entry = {"path": str(target), "original": base64.b64encode(original).decode()}
        write_bytes(self.path, json.dumps(entry).encode())

    def release(self) -> None:
        self.path.unlink(missing_ok=True)


def write_bytes(target: Path, data: bytes) -> None:
    # Through a temporary file, so an interruption never leaves half a source file.
    temp = target.with_name(target.name + ".seed-faults-tmp")
    temp.write_bytes(data)
    mode = target.stat().st_mode if target.exists() else None
    if mode is not None:
        os.chmod(temp, mode & 0o7777)
    os.replace(temp, target)


def run(command: str, cwd: Path, timeout: float | None, log) -> tuple[int | None, float]:
    """Runs a shell command in its own process group; None as the code when the time ran out."""
    start = time.monotonic()
    child = subprocess.Popen(command, shell=True, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        code: int | None = child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stop(child)
        code = None
    except BaseException:
        stop(child)
        raise
    return code, time.monotonic() - start


NO_WORK = "ninja: no work to do"


COMPILED = {".c", ".cc", ".cpp", ".cxx"}


def run_build(command: str, cwd: Path, log, source: Path | None = None) -> tuple[int | None, bool]:
    """The build's exit code, and whether it left the changed file out: it said it
    had nothing to do, or it compiled other files but not this one (the file the
    fault before put back is rebuilt in the same build, so "no work" alone misses
    a file no target holds)."""
    log.flush()
    before = log.tell()
    code, _ = run(command, cwd, None, log)
    log.flush()
    with open(log.name, "rb") as again:
        again.seek(before)
        output = again.read()
    idle = NO_WORK.encode() in output
    if source is not None and source.suffix in COMPILED and f"{source.name}.o".encode() not in output:
        idle = True
    return code, idle


def stop(child: subprocess.Popen) -> None:
    try:
        os.killpg(child.pid, signal.SIGTERM)
        child.wait(timeout=5)
    except ProcessLookupError:
        return
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


@contextlib.contextmanager
def signals_held():
    """A stop signal waits until the source file and the journal agree again."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


def build_command(base: str, targets: list[str] | None) -> str | None:
    if targets is None:
        # No build line: the command as it is; one that waits for targets
        # builds everything.
        words = base.split()
        return " ".join(words[:-1]) if words and words[-1] == "--target" else base
    if not targets:
        return None
    return base + " " + " ".join(shlex.quote(t) for t in targets)


def apply(fault: Fault) -> tuple[bytes, bytes]:
    """The file's original bytes and those with the fault; ValueError when the fault does not fit."""
    original = fault.path.read_bytes()
    lines = original.decode().split("\n")
    if fault.line > len(lines):
        raise ValueError(f"the file has {len(lines)} lines")
    text = lines[fault.line - 1]
    count = text.count(fault.old)
    if count != 1:
        raise ValueError(f"the old text is {'not' if count == 0 else f'{count} times'} on the line: {text.strip()}")
    lines[fault.line - 1] = text.replace(fault.old, fault.new)
    return original, "\n".join(lines).encode()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("faults", type=Path, help="the fault list")
    parser.add_argument("--root", type=Path, default=Path.cwd(),
                        help="the tree the paths and commands start from (default: the current folder)")
    parser.add_argument("--build-command", default=DEFAULT_BUILD,
                        help=f"what the targets are appended to (default: {DEFAULT_BUILD!r})")
    parser.add_argument("--log", type=Path, help="file for the output of builds and tests (default: a temporary file)")
    parser.add_argument("--suite", default="",
                        help="the whole suite, run for each fault its own test missed (a suite: line overrides it)")
    parser.add_argument("--no-baseline", action="store_true", help="skip the run of each test on the unchanged tree")
    args = parser.parse_args(argv)
    root = args.root.resolve()

    def on_signal(signum, frame):
        raise Interrupted(signal.Signals(signum).name)

    for sig in STOP_SIGNALS:
        signal.signal(sig, on_signal)

    journal = Journal(root)
    recovered = journal.recover()
    if recovered:
        print(f"put back {recovered}, left changed by a run that was stopped")
    try:
        faults = parse_list(args.faults.read_text(), root, str(args.faults), args.suite)
    except (OSError, ValueError) as error:
        print(f"seed-faults: {error}", file=sys.stderr)
        return 2
    if not faults:
        print("seed-faults: the list holds no fault", file=sys.stderr)
        return 2

    log_path = args.log or Path(os.environ.get("TMPDIR", "/tmp")) / f"seed-faults-{os.getpid()}.log"
    print(f"output of builds and tests: {log_path}")
    used_targets: list[str] = []
    rebuild_all = False
    try:
        with open(log_path, "w") as log:
            def note(text: str) -> None:
                log.write(f"\n=== {text}\n")
                log.flush()

            if not args.no_baseline:
                seen = set()
                for fault in faults:
                    key = (None if fault.build is None else tuple(fault.build), fault.test)
                    if key in seen:
                        continue
                    seen.add(key)
                    note(f"unchanged tree: {fault.test}")
                    command = build_command(args.build_command, fault.build)
                    if command and run_build(command, root, log)[0] != 0:
                        print(f"seed-faults: the unchanged tree does not build: {command}", file=sys.stderr)
                        return 2
                    code, seconds = run(fault.test, root, fault.timeout, log)
                    if code != 0:
                        state = "ran out of time" if code is None else f"exited {code}"
                        print(f"seed-faults: on the unchanged tree the test {state}: {fault.test}", file=sys.stderr)
                        return 2
            for index, fault in enumerate(faults, 1):
                run_fault(fault, journal, args.build_command, root, log, note)
                if fault.build is None:
                    rebuild_all = True
                else:
                    used_targets += [t for t in fault.build if t not in used_targets]
                print(f"[{index}/{len(faults)}] {describe(fault)}", flush=True)
    except Interrupted as signal_name:
        print(f"stopped by {signal_name}; the file under change is put back")
        summary(faults)
        return 130
    finally:
        # Put the binaries back in step with the unchanged sources.
        command = build_command(args.build_command, None if rebuild_all else used_targets)
        if command:
            for sig in STOP_SIGNALS:
                signal.signal(sig, signal.SIG_IGN)
            with open(log_path, "a") as log:
                run(command, root, None, log)
    summary(faults)
    return 0


def run_fault(fault: Fault, journal: Journal, build_base: str, root: Path, log, note) -> None:
    try:
        original, changed = apply(fault)
    except (OSError, UnicodeDecodeError, ValueError) as error:
        fault.status, fault.detail = "not applied", str(error)
        return
    with signals_held():
        journal.hold(fault.path, original)
        write_bytes(fault.path, changed)
    try:
        note(f"{fault.where}: {fault.old!r} -> {fault.new!r}")
        command = build_command(build_base, fault.build)
        if command:
            built, idle = run_build(command, root, log, fault.path)
            if built != 0:
                fault.status, fault.detail = "not built", "the change does not compile"
                return
            if idle:
                fault.status, fault.detail = "not rebuilt", "the build did not compile it: its targets do not hold the file"
                return
        code, fault.seconds = run(fault.test, root, fault.timeout, log)
        if code is None:
            fault.status, fault.detail = "timed out", f"ran out of time ({fault.timeout:g} s): a test hangs"
        elif code != 0:
            fault.status, fault.detail = "caught", f"exit {code}"
        elif fault.suite:
            note(f"{fault.where}: missed by its test, the suite: {fault.suite}")
            code, seconds = run(fault.suite, root, None, log)
            fault.seconds += seconds
            if code != 0:
                fault.status, fault.detail = "caught", f"by the suite, exit {code}"
            else:
                fault.status = "missed"
        else:
            fault.status = "missed"
    finally:
        with signals_held():
            write_bytes(fault.path, original)
            journal.release()


def describe(fault: Fault) -> str:
    text = f"{fault.status:<11} {fault.where}  {fault.old.strip()!r} -> {fault.new.strip()!r}"
    if fault.detail:
        text += f"  ({fault.detail}"
        text += f", {fault.seconds:.1f} s)" if fault.seconds else ")"
    elif fault.seconds:
        text += f"  ({fault.seconds:.1f} s)"
    return text


RAN = ("caught", "missed", "timed out")


def summary(faults: list[Fault]) -> None:
    ran = [f for f in faults if f.status in RAN]
    caught = sum(f.status == "caught" for f in ran)
    hung = sum(f.status == "timed out" for f in ran)
    left = [f for f in faults if f.status not in RAN]
    print(f"total: {caught} caught, {len(ran) - caught - hung} missed"
          + (f", {hung} timed out" if hung else "") + f" of {len(ran)} run"
          + (f"; {len(left)} not run (not applied, not built, not rebuilt or not reached)" if left else ""))
    for fault in ran:
        if fault.status == "missed":
            print(f"  missed: {fault.where}  {fault.old.strip()!r} -> {fault.new.strip()!r}")


if __name__ == "__main__":
    sys.exit(main())
