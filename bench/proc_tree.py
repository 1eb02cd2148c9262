#!/usr/bin/env python3
"""Memory and CPU of a process tree, read from /proc (for benchmarks, not tests).

A program and every process below it (the meter and its web engine's
processes) sampled at once:
  - memory per process from /proc/PID/smaps_rollup: PSS (shared pages divided
    among the processes that map them, so the tree's PSS adds up to what the
    tree costs the machine) and RSS (what each process has resident, shared
    pages counted in every process);
  - CPU time per process from /proc/PID/stat (user + system).

    from proc_tree import sample, cpu_share
    s = sample(pid)                  # Sample: s.pss_mib, s.rss_mib, s.processes, s.describe()
    pct = cpu_share(pid, 60)         # % of one core used by the tree over 60 s
    w = CpuWatch(pid); ...; w.share()  # the same, over a span of one's own

As a command:
    python3 bench/proc_tree.py PID [--every SECONDS]
prints one line per sample (memory of the tree and each process; with --every
also the tree's CPU share since the previous line) until the process ends.

Processes that end between two readings drop out of the sum; a process read
while it ends counts as absent. Nothing here needs root for processes of the
same user.
"""
from __future__ import annotations

import dataclasses
import os
import sys
import time

TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def children(pid: int) -> list[int]:
    """The direct children of pid (from each thread's children list)."""
    out: list[int] = []
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def tree(pid: int) -> list[int]:
    """pid first, then every process below it."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop(0)
        if p in out:
            continue
        out.append(p)
        todo += children(p)
    return out


def _comm(pid: int) -> str:
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def _memory_kib(pid: int) -> tuple[int, int]:
    """(PSS, RSS) in KiB from smaps_rollup."""
    pss = rss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for row in f:
            if row.startswith("Pss:"):
                pss = int(row.split()[1])
            elif row.startswith("Rss:"):
                rss = int(row.split()[1])
    return pss, rss


def _cpu_ticks(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def kind_of(comm: str, is_root: bool) -> str:
    """A short name for the process's part in the tree."""
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    if comm.startswith("WebKitGPUProces"):
        return "gpu"
    return "root" if is_root else comm


@dataclasses.dataclass
class Proc:
    pid: int
    comm: str
    kind: str  # "root", "web", "network", "gpu" or the command name
    pss_kib: int
    rss_kib: int
    cpu_ticks: int

    @property
    def pss_mib(self) -> float:
        return self.pss_kib / 1024

    @property
    def rss_mib(self) -> float:
        return self.rss_kib / 1024

    @property
    def cpu_s(self) -> float:
        return self.cpu_ticks / TICKS_PER_S


@dataclasses.dataclass
class Sample:
    at: float  # time.monotonic() of the reading
    processes: list[Proc]

    @property
    def pss_mib(self) -> float:
        return sum(p.pss_kib for p in self.processes) / 1024

    @property
    def rss_mib(self) -> float:
        return sum(p.rss_kib for p in self.processes) / 1024

    @property
    def cpu_s(self) -> float:
        return sum(p.cpu_ticks for p in self.processes) / TICKS_PER_S

    def count(self, kind: str) -> int:
        return sum(1 for p in self.processes if p.kind == kind)

    def of_kind(self, kind: str) -> tuple[float, float]:
        """(PSS, RSS) in MiB of the processes of one kind."""
        ps = [p for p in self.processes if p.kind == kind]
        return sum(p.pss_kib for p in ps) / 1024, sum(p.rss_kib for p in ps) / 1024

    def describe(self) -> str:
        """"PSS 240.1 MiB, RSS 480.3 MiB (root 90.2/150.0, web 120.0/260.1, network 30.0/70.2)": PSS/RSS per process."""
        parts = ", ".join(f"{p.kind} {p.pss_mib:.1f}/{p.rss_mib:.1f}" for p in self.processes)
        return f"PSS {self.pss_mib:.1f} MiB, RSS {self.rss_mib:.1f} MiB ({parts})"


def sample(pid: int) -> Sample:
    """Memory and CPU time of pid and every process below it, read now."""
    procs = []
    for i, p in enumerate(tree(pid)):
        try:
            comm = _comm(p)
            pss, rss = _memory_kib(p)
            ticks = _cpu_ticks(p)
        except (OSError, ValueError, IndexError):
            continue  # it ended while being read
        procs.append(Proc(p, comm, kind_of(comm, i == 0), pss, rss, ticks))
    return Sample(time.monotonic(), procs)


def _cpu_s_by_pid(pid: int) -> dict[int, float]:
    """Seconds of CPU each process of the tree has used (ticks of /proc/PID/stat)."""
    out = {}
    for p in tree(pid):
        try:
            out[p] = _cpu_ticks(p) / TICKS_PER_S
        except (OSError, ValueError, IndexError):
            pass
    return out


def _run_s_by_thread(pid: int) -> dict[tuple[int, int], float]:
    """Seconds each live thread of the tree has run (nanoseconds of its schedstat)."""
    out = {}
    for p in tree(pid):
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    out[(p, int(t))] = int(f.read().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                pass
    return out


class CpuWatch:
    """CPU use of a tree from now on: share() is the % of one core used since the watch began
    (a process that started since counts from its start; one that ended since drops out)."""

    def __init__(self, pid: int, read=_cpu_s_by_pid):
        self.pid, self.read = pid, read
        self.start = read(pid)
        self.t0 = time.monotonic()

    def share(self) -> float:
        used = sum(s - self.start.get(k, 0) for k, s in self.read(self.pid).items())
        return 100 * used / max(time.monotonic() - self.t0, 1e-9)


class RunClockWatch(CpuWatch):
    """As CpuWatch, by the scheduler's own clock: the time each thread ran. The tick-based
    times of /proc/PID/stat charge whole 10 ms ticks, which reads high for many short wakes; this
    reads what ran, but a thread that ended during the span drops out."""

    def __init__(self, pid: int):
        super().__init__(pid, _run_s_by_thread)


def cpu_share(pid: int, seconds: float) -> float:
    """% of one core the tree used over the next `seconds`."""
    w = CpuWatch(pid)
    time.sleep(seconds)
    return w.share()


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--every"):
        print("usage: proc_tree.py PID [--every SECONDS]", file=sys.stderr)
        return 2
    pid = int(argv[1])
    every = float(argv[3]) if len(argv) == 4 else None
    watch = None
    while os.path.exists(f"/proc/{pid}"):
        s = sample(pid)
        line = s.describe()
        if watch:
            line += f", CPU {watch.share():.2f} % of one core"
        watch = CpuWatch(pid)
        print(line, flush=True)
        if every is None:
            return 0
        time.sleep(every)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
