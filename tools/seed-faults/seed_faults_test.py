#!/usr/bin/env python3
"""The fault seeder on a tiny tree: caught and missed faults, faults that do not
fit or do not build, a test that hangs, a stop by signal or by kill, and the
source put back after each."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

TOOL = Path(__file__).with_name("seed_faults.py")
SOURCE = "def double(x):\n    return x * 2  # twice\n"
CHECK = "grep -q 'return x [*] 2' calc.py"
# Stands in for a build: fails when the source holds the word BROKEN.
BUILD = "sh -c '! grep -q BROKEN calc.py && echo built \"$@\" >> built.txt' build"


class SeedFaultsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        (self.root / "calc.py").write_text(SOURCE)

    def tearDown(self):
        self.dir.cleanup()

    def write_list(self, *lines):
        path = self.root / "faults.txt"
        path.write_text("\n".join(lines) + "\n")
        return path

    def start(self, fault_list, *extra, build=BUILD):
        return subprocess.Popen([sys.executable, str(TOOL), str(fault_list), "--root", str(self.root),
                                 "--build-command", build, "--log", str(self.root / "log.txt"), *extra],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def seed(self, fault_list, *extra, build=BUILD):
        child = self.start(fault_list, *extra, build=build)
        out, _ = child.communicate(timeout=60)
        return child.returncode, out

    def assert_source_back(self):
        self.assertEqual((self.root / "calc.py").read_text(), SOURCE)
        self.assertFalse((self.root / ".seed-faults-pending.json").exists())

    def test_each_fault_is_reported_and_reverted(self):
        faults = self.write_list(
            "# one list, settings first",
            "build: all",
            f"test: {CHECK}",
            "calc.py:2\t* 2\t* 3",
            "calc.py:2\t# twice\t# two times",
            "calc.py:2\tx * 2\tBROKEN",
            "calc.py:1\tnothing like this\tx",
            "calc.py:9\tx\ty",
            "build:",
            "calc.py:2\treturn\treturn -",
        )
        code, out = self.seed(faults)
        self.assertEqual(code, 0, out)
        lines = [line for line in out.splitlines() if line.startswith("[")]
        self.assertEqual(len(lines), 6, out)
        for line, status in zip(lines, ["caught", "missed", "not built", "not applied", "not applied", "caught"]):
            self.assertIn(f"] {status} ", line)
        self.assertIn("total: 2 caught, 1 missed of 3 run; 3 not run", out)
        self.assertIn("missed: calc.py:2  '# twice' -> '# two times'", out)
        self.assert_source_back()
        # A build for the unchanged tree, one for each fault that compiles, and one at the end.
        self.assertEqual((self.root / "built.txt").read_text().splitlines(), ["built all"] * 4)

    def test_a_hanging_test_is_stopped_and_counted_apart(self):
        faults = self.write_list(f"test: {CHECK} || sleep 60", "timeout: 1", "calc.py:2\t* 2\t* 4",
                                 "calc.py:2\t* 2\t* 5")
        code, out = self.seed(faults, "--no-baseline")
        self.assertEqual(code, 0, out)
        self.assertIn("] timed out ", out)
        self.assertIn("ran out of time (1 s)", out)
        self.assertIn("total: 0 caught, 0 missed, 2 timed out of 2 run", out)
        self.assert_source_back()

    def test_without_a_build_line_the_build_command_runs_as_given(self):
        # Appending no target, and one that waits for targets builds everything.
        for command, built in [(BUILD, "built"), (BUILD + " --target", "built")]:
            with self.subTest(command):
                (self.root / "built.txt").unlink(missing_ok=True)
                faults = self.write_list(f"test: {CHECK}", "calc.py:2\t* 2\t* 4")
                code, out = self.seed(faults, build=command)
                self.assertEqual(code, 0, out)
                self.assertIn("total: 1 caught, 0 missed of 1 run", out)
                # The unchanged tree, the fault, and the rebuild at the end.
                self.assertEqual((self.root / "built.txt").read_text().splitlines(), [built] * 3)

    def test_a_build_that_did_no_work_is_not_counted(self):
        idle = "sh -c 'echo ninja: no work to do.' build"
        faults = self.write_list("build: all", f"test: {CHECK}", "calc.py:2\t# twice\t# two times")
        code, out = self.seed(faults, build=idle)
        self.assertEqual(code, 0, out)
        self.assertIn("] not rebuilt ", out)
        self.assertIn("total: 0 caught, 0 missed of 0 run; 1 not run", out)
        self.assert_source_back()

    def test_a_source_the_build_did_not_compile_is_not_counted(self):
        # The build compiles another file (as the one the fault before put back) but not the changed one.
        (self.root / "view.cpp").write_text("int view() { return 1; }\n")
        other = "sh -c 'echo [1/2] Building CXX object CMakeFiles/x.dir/other.cpp.o' build"
        faults = self.write_list("build: all", "test: grep -q 'return 1' view.cpp", "view.cpp:1\treturn 1\treturn 2")
        code, out = self.seed(faults, build=other)
        self.assertEqual(code, 0, out)
        self.assertIn("] not rebuilt ", out)
        # Where the build does compile it, the fault runs.
        compiled = "sh -c 'echo [1/2] Building CXX object CMakeFiles/x.dir/view.cpp.o' build"
        code, out = self.seed(faults, build=compiled)
        self.assertEqual(code, 0, out)
        self.assertIn("total: 1 caught, 0 missed of 1 run", out)

    def test_the_suite_runs_for_what_the_targeted_test_missed(self):
        # The targeted test sees nothing; the suite sees the comment change.
        faults = self.write_list("build:", "test: true", "suite: grep -q twice calc.py",
                                 "calc.py:2\t# twice\t# two times", "calc.py:1\tdouble\ttriple")
        code, out = self.seed(faults)
        self.assertEqual(code, 0, out)
        self.assertIn("caught      calc.py:2", out)
        self.assertIn("by the suite", out)
        self.assertIn("total: 1 caught, 1 missed of 2 run", out)
        self.assertIn("missed: calc.py:1", out)
        # The same from the command line, for every fault of the list.
        faults = self.write_list("build:", "test: true", "calc.py:2\t# twice\t# two times")
        code, out = self.seed(faults, "--suite", "grep -q twice calc.py")
        self.assertIn("total: 1 caught, 0 missed of 1 run", out)
        self.assert_source_back()

    def test_a_failing_unchanged_tree_stops_before_any_fault(self):
        faults = self.write_list("test: false", "calc.py:2\t* 2\t* 4")
        code, out = self.seed(faults)
        self.assertEqual(code, 2, out)
        self.assertIn("on the unchanged tree the test exited 1", out)
        self.assert_source_back()

    def test_a_malformed_list_is_refused(self):
        for lines, text in [(["calc.py:2\t* 2\t* 4"], "no test command"),
                            (["test: true", "calc.py\t* 2\t* 4"], "FILE:LINE"),
                            (["test: true", "calc.py:2\t* 2"], "three tab-separated fields"),
                            (["tset: true"], "neither a setting nor a fault")]:
            with self.subTest(text):
                code, out = self.seed(self.write_list(*lines))
                self.assertEqual(code, 2, out)
                self.assertIn(text, out)

    def wait_for(self, path, child):
        deadline = time.monotonic() + 30
        while not path.exists():
            if child.poll() is not None or time.monotonic() > deadline:
                child.kill()
                self.fail(f"the test command never started: {child.communicate()[0]}")
            time.sleep(0.05)

    def test_a_stop_signal_reverts_and_ends_the_test(self):
        marker = self.root / "running"
        # The test writes its process id, then waits until it is stopped.
        slow = f"echo $$ > {marker}.tmp && mv {marker}.tmp {marker} && sleep 60"
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                marker.unlink(missing_ok=True)
                child = self.start(self.write_list(f"test: {slow}", "calc.py:2\t* 2\t* 5"), "--no-baseline")
                self.wait_for(marker, child)
                self.assertIn("* 5", (self.root / "calc.py").read_text())
                child.send_signal(sig)
                out, _ = child.communicate(timeout=30)
                self.assertEqual(child.returncode, 130, out)
                self.assertIn(f"stopped by {sig.name}", out)
                self.assert_source_back()
                test_pid = int(marker.read_text())
                with self.assertRaises(ProcessLookupError):
                    os.kill(test_pid, 0)

    def test_a_killed_run_is_put_right_by_the_next(self):
        marker = self.root / "running"
        faults = self.write_list(f"test: echo $$ > {marker}.tmp && mv {marker}.tmp {marker} && sleep 60",
                                 "calc.py:2\t* 2\t* 6")
        child = self.start(faults, "--no-baseline")
        self.wait_for(marker, child)
        child.kill()
        child.communicate(timeout=30)
        # The seeder had no chance to stop its test.
        os.killpg(int(marker.read_text()), signal.SIGKILL)
        self.assertIn("* 6", (self.root / "calc.py").read_text())
        code, out = self.seed(self.write_list("test: true", "calc.py:1\tdouble\ttriple"))
        self.assertIn("put back", out)
        self.assertIn("total: 0 caught, 1 missed of 1 run", out)
        self.assert_source_back()


MUTANTS = Path(__file__).with_name("make_mutants.py")
CPP = """int f(int a, int b) {
  // a < b in a comment stays
  if (a < b && !ready) return g(a, b);
  log("x == y");
  return a == 3 ? true : 0;
  if (auto next = take(a)) return 1;
  if (int n = a; n > b) return 2;
}
"""


class MakeMutantsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        (self.root / "src").mkdir()
        (self.root / "src" / "f.cpp").write_text(CPP)

    def tearDown(self):
        self.dir.cleanup()

    def make(self, *args):
        out = subprocess.run([sys.executable, str(MUTANTS), "--root", str(self.root), "--max", "1000", *args],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return [line.split("\t") for line in out.stdout.splitlines() if "\t" in line]

    def test_each_kind_rewrites_code_and_never_comments_or_strings(self):
        faults = self.make("--all", "src/f.cpp")
        got = {(f[0], f[1], f[2]) for f in faults}
        for want in [("src/f.cpp:3", "<", "<="), ("src/f.cpp:3", "<", ">"), ("src/f.cpp:3", "&&", "||"),
                     ("src/f.cpp:3", "!", ""), ("src/f.cpp:3", "a, b", "b, a"),
                     ("src/f.cpp:3", "a < b && !ready", "!(a < b && !ready)"),
                     ("src/f.cpp:5", "==", "!="), ("src/f.cpp:5", "3", "4"), ("src/f.cpp:5", "true", "false"),
                     ("src/f.cpp:5", "0", "1")]:
            self.assertIn(want, got)
        self.assertFalse([f for f in faults if f[0] in ("src/f.cpp:2", "src/f.cpp:4")], faults)
        # A declaring condition is not negated; after an init-statement only the condition is.
        self.assertIn(("src/f.cpp:7", "n > b", "!(n > b)"), got)
        self.assertFalse([f for f in faults if f[2].startswith("!(auto") or f[2].startswith("!(int")], faults)
        lines = CPP.split("\n")
        for place, old, new in faults:
            # The seeder needs the old text exactly once on its line.
            self.assertEqual(lines[int(place.split(":")[1]) - 1].count(old), 1, (place, old))

    def test_only_the_lines_a_change_touched(self):
        run = lambda *a: subprocess.run(["git", *a], cwd=self.root, check=True, capture_output=True)
        run("init", "-q")
        run("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-qam", "x", "--allow-empty")
        run("add", ".")
        run("-c", "user.email=t@t", "-c", "user.name=t", "commit", "-qm", "first")
        base = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.root, capture_output=True, text=True).stdout.strip()
        (self.root / "src" / "f.cpp").write_text(CPP.replace("a == 3", "a >= 7"))
        faults = self.make("--base", base)
        self.assertTrue(faults)
        self.assertEqual({f[0] for f in faults}, {"src/f.cpp:5"})


if __name__ == "__main__":
    unittest.main()
