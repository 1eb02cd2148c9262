#!/usr/bin/env python3
"""Outside JSON at a real game's size, measured side by side in one run.

    python3 bench/json_bench.py [BUILD_DIR] [OTHER_BUILD_DIR ...]

BUILD_DIR (default build/release) and every OTHER_BUILD_DIR (an older build, say)
hold meter-dev and meter-headless; each is measured on the same inputs:

- a game data folder of real size (60,000 skill names and 20,000 NPCs per
  language, ten languages), each language's two tables loaded by the program
  (CPU of `meter-dev replay` with that folder less the same with the bundled
  placeholder folder), against nlohmann's plain parse and Python's json.load
  of the same two files;
- the readers alone on those files and on a request of 100,000 keys, without
  any build: Python's json.load, nlohmann's plain parse, nlohmann's ordered
  parse (the readers before) and the program's ordered reader (this tree's
  src/base/ordered_json.cpp);
- start-up of meter-headless to its first snapshot with those tables, and
  `set_language` through the ten languages;
- one request of 100,000 keys (and one of 1,000,000);
- `share_status` over 100,000 files in slices/.

CPU seconds are user + system of the process (a busy machine does not count);
wall seconds are given beside them. Every wait is bounded (LIMIT=seconds,
default 60): what takes longer is shown as over the limit. Prints figures; it
asserts nothing. REPEAT=N runs of which the best counts (default 3).
"""
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LANGUAGES = ["de", "en", "es", "fr", "ja", "ko", "pt", "ru", "zh-Hans", "zh-Hant"]
LIMIT = float(os.environ.get("LIMIT", "60"))
REPEAT = int(os.environ.get("REPEAT", "3"))
TICK = os.sysconf("SC_CLK_TCK")

# Letters each language's names are made of: real tables are mostly text in
# the language's own script, which changes the bytes per name.
ALPHABETS = {
    "ja": "アイウエオカキクケコサシスセソ炎氷雷剣盾",
    "ko": "가나다라마바사아자차카타파하검방패불",
    "ru": "абвгдежзиклмнопрстуфхцчшщ",
    "zh-Hans": "火冰雷剑盾击斩破灭风云天地",
    "zh-Hant": "火冰雷劍盾擊斬破滅風雲天地",
}


def name_maker(language, rng):
    letters = ALPHABETS.get(language, "abcdefghijklmnopqrstuvwxyz")
    wide = language in ALPHABETS and language != "ru"

    def make():
        words = rng.randint(2, 3)
        size = (2, 4) if wide else (4, 9)
        return " ".join("".join(rng.choice(letters) for _ in range(rng.randint(*size))).capitalize()
                        for _ in range(words))
    return make


def make_game_data(folder, skills, npcs):
    """The bundled folder with its two name tables grown to real size."""
    shutil.copytree(ROOT / "data", folder)
    for language in LANGUAGES:
        rng = random.Random(language)
        name = name_maker(language, rng)
        skill_table = {"_note": "generated for the benchmark"}
        for i in range(skills):
            skill_table[str(10_000_000 + i * 7)] = name()
        npc_table = {"_note": "generated for the benchmark"}
        for i in range(npcs):
            entry = {"name": name(), "isBoss": i % 50 == 0}
            if i % 9 == 0:
                entry["dungeonId"] = 600_000 + i % 400
            npc_table[str(2_000_000 + i * 3)] = entry
        for kind, table in (("skills", skill_table), ("npcs", npc_table)):
            path = folder / "i18n" / kind / f"{language}.json"
            path.write_text(json.dumps(table, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")


def cpu_of_run(argv):
    """CPU seconds (user + system) of one run of the program, or None past the limit."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = status
            return usage.ru_utime + usage.ru_stime
        if time.monotonic() - start > LIMIT:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None
        time.sleep(0.005)


def best_of(measure):
    results = [measure() for _ in range(REPEAT)]
    if any(r is None for r in results):
        return None
    return min(results)


def python_load(paths):
    def once():
        start = time.process_time()
        for path in paths:
            with open(path, encoding="utf-8") as f:
                json.load(f)
        return time.process_time() - start
    return best_of(once)


class Headless:
    """One meter-headless over its JSON lines; every read waits at most LIMIT."""

    def __init__(self, build, args):
        self.start = time.monotonic()
        self.proc = subprocess.Popen([str(build / "tools/meter-headless/meter-headless"), "--no-capture", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""

    def cpu(self):
        fields = Path(f"/proc/{self.proc.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def answer(self):
        """The next answer line (events skipped), or None past the limit."""
        deadline = time.monotonic() + LIMIT
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                if line.startswith(b'{"ok"') or line.startswith(b'{"err"'):
                    return line
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
                if not chunk:
                    return None
                self.buffer += chunk

    def timed(self, line):
        """(wall, CPU) seconds of one request, or None past the limit."""
        cpu = self.cpu()
        start = time.monotonic()
        self.send(line)
        if self.answer() is None:
            return None
        return time.monotonic() - start, self.cpu() - cpu

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=LIMIT)


def first_snapshot(build, game_data, data_dir):
    """Wall and CPU seconds from the start to the answer of the first snapshot, and peak MiB."""
    meter = Headless(build, ["--game-data", str(game_data), "--data-dir", str(data_dir)])
    meter.send('{"cmd":"get_dps_snapshot"}')
    got = meter.answer()
    wall = time.monotonic() - meter.start
    cpu = meter.cpu()
    status = Path(f"/proc/{meter.proc.pid}/status").read_text()
    peak = next(int(l.split()[1]) for l in status.splitlines() if l.startswith("VmHWM")) / 1024
    meter.close()
    return None if got is None else (wall, cpu, peak)


def set_languages(build, game_data, data_dir):
    """The slowest and the mean of set_language through the ten languages."""
    meter = Headless(build, ["--game-data", str(game_data), "--data-dir", str(data_dir)])
    meter.send('{"cmd":"get_app_version"}')
    if meter.answer() is None:
        return None
    times = []
    for language in LANGUAGES[::-1]:
        t = meter.timed(json.dumps({"cmd": "set_language", "args": {"language": language}}))
        if t is None:
            meter.close()
            return None
        times.append(t)
    meter.close()
    return max(w for w, _ in times), sum(c for _, c in times) / len(times)


def one_request(build, line, data_dir):
    meter = Headless(build, ["--data-dir", str(data_dir)])
    meter.send('{"cmd":"get_app_version"}')
    t = meter.answer() and meter.timed(line)
    meter.close()
    return t


def key_request(count):
    keys = ",".join(f'"key{i}":{i}' for i in range(count))
    return '{"cmd":"get_app_version","args":{' + keys + "}}"


def make_slices(data_dir, fights):
    slices = data_dir / "slices"
    slices.mkdir(parents=True)
    for i in range(fights):
        fight = f"1765000000000-{i:06d}"
        (slices / f"{fight}.qxes.gz").write_bytes(b"\x1f\x8b")
        (slices / f"{fight}.json").write_text('{"uploaderActorId":null,"url":null,"visibility":null,'
                                              '"autoAttempts":0,"retryAtMs":0,"gaveUp":false}')


def fmt(value):
    if value is None:
        return f">{LIMIT:.0f}"
    return f"{value:.3f}"


def main():
    builds = [Path(a).resolve() for a in sys.argv[1:]] or [ROOT / "build/release"]
    for build in [b for b in builds if not (b / "meter-dev").exists()]:
        print(f"no meter-dev in {build}: only the readers alone are measured for it")
    builds = [b for b in builds if (b / "meter-dev").exists()]
    work = Path(tempfile.mkdtemp(prefix="qx-json-bench."))
    try:
        game_data = work / "gamedata"
        make_game_data(game_data, 60_000, 20_000)
        parse_only = work / "json-parse-only"
        subprocess.run(["g++", "-O2", "-std=c++20", "-I", str(ROOT / "src"), "-o", str(parse_only),
                        str(ROOT / "bench/json_parse_only.cpp"), str(ROOT / "src/base/ordered_json.cpp")], check=True)
        sample = ROOT / "samples/three-players.txt"
        load = os.getloadavg()
        print(f"load: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores; "
              f"best of {REPEAT}, limit {LIMIT:.0f} s")
        names = [f"{b.name}" if b.name not in ("release", "build") else str(b.parent.parent.name + "/" + b.name)
                 for b in builds]

        request_file = work / "request.json"
        request_file.write_text(key_request(100_000))
        print("\nreaders alone (CPU s, best of five; nlohmann's ordered parse once)")
        print(f"  {'file':<22} {'MB':>5} {'python':>8} {'plain':>8} {'ordered before':>15} {'ordered now':>12}"
              f" {'now / python':>12}")
        for path in [game_data / "i18n/skills/en.json", game_data / "i18n/npcs/en.json",
                     game_data / "i18n/skills/ko.json", request_file]:
            py = python_load([path])
            cells = {}
            for mode in ("plain", "library-ordered", "ordered"):
                cells[mode] = None
                try:
                    out = subprocess.run([str(parse_only), mode, str(path)], capture_output=True, text=True,
                                         timeout=LIMIT, check=True).stdout
                    cells[mode] = float(out.split()[1])
                except subprocess.TimeoutExpired:
                    pass
            label = "/".join(path.parts[-2:]) if path != request_file else "request, 100,000 keys"
            now = cells["ordered"]
            print(f"  {label:<22} {path.stat().st_size / 1e6:>5.2f} {py:>8.3f} {fmt(cells['plain']):>8}"
                  f" {fmt(cells['library-ordered']):>15} {fmt(now):>12} {now / py if now else 0:>11.1f}x")

        if not builds:
            return
        print("\ngame data: one language's two tables loaded by the program (CPU s)")
        header = f"  {'language':<9} {'skills MB':>9} {'npcs MB':>8} {'python':>8} {'plain parse':>11}"
        print(header + "".join(f" {n[-18:]:>18} {'x python':>8}" for n in names))
        for language in ("en", "ko", "zh-Hant"):
            files = [game_data / "i18n" / kind / f"{language}.json" for kind in ("skills", "npcs")]
            py = python_load(files)
            plain = subprocess.run([str(parse_only), "plain", *map(str, files)], check=True, capture_output=True,
                                   text=True, timeout=LIMIT)
            plain_s = sum(float(l.split()[1]) for l in plain.stdout.splitlines())
            row = (f"  {language:<9} {files[0].stat().st_size / 1e6:>9.2f} {files[1].stat().st_size / 1e6:>8.2f}"
                   f" {py:>8.3f} {plain_s:>11.3f}")
            for build in builds:
                dev = str(build / "meter-dev")
                base = best_of(lambda: cpu_of_run([dev, "replay", str(sample), "--gamedata", str(ROOT / "data"),
                                                   "--lang", language]))
                full = best_of(lambda: cpu_of_run([dev, "replay", str(sample), "--gamedata", str(game_data),
                                                   "--lang", language]))
                if base is None or full is None:
                    row += f" {fmt(None):>18} {'':>8}"
                else:
                    row += f" {full - base:>18.3f} {(full - base) / py:>7.1f}x"
            print(row)

        print("\nmeter-headless")
        print(f"  {'what':<44}" + "".join(f" {n[-26:]:>26}" for n in names))

        def row(what, measure, show):
            cells = []
            for build in builds:
                data_dir = work / f"data-{len(cells)}-{abs(hash(what))}"
                data_dir.mkdir()
                cells.append(show(measure(build, data_dir)))
            print(f"  {what:<44}" + "".join(f" {c:>26}" for c in cells))

        def wall_cpu(t):
            return "over the limit" if t is None else f"{t[0]:.3f} wall {t[1]:.2f} CPU"

        row("start-up to first snapshot, placeholder data",
            lambda b, d: first_snapshot(b, ROOT / "data", d),
            lambda t: "over the limit" if t is None else f"{t[0]:.2f} s {t[1]:.2f} CPU {t[2]:.0f} MiB")
        row("start-up to first snapshot, full tables",
            lambda b, d: first_snapshot(b, game_data, d),
            lambda t: "over the limit" if t is None else f"{t[0]:.2f} s {t[1]:.2f} CPU {t[2]:.0f} MiB")
        row("set_language, slowest of ten (mean CPU)",
            lambda b, d: set_languages(b, game_data, d),
            lambda t: "over the limit" if t is None else f"{t[0]:.3f} wall {t[1]:.2f} CPU")
        for count in (100_000, 1_000_000):
            line = key_request(count)
            row(f"request of {count:,} keys ({len(line) / 1e6:.1f} MB)",
                lambda b, d: one_request(b, line, d), wall_cpu)
        slices_dir = work / "with-slices"
        make_slices(slices_dir, 50_000)

        def share_status(build, _):
            return one_request(build, '{"cmd":"share_status"}', slices_dir)
        row("share_status over 100,000 files", share_status, wall_cpu)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
