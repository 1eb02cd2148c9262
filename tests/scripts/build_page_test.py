#!/usr/bin/env python3
"""scripts/build-page.sh decides when to install the page's packages and with
which: a player's build (--player) goes without the page's test tools, a
developer's build needs them. Runs the script in a tiny tree of its own with
stand-ins for npm and node that record what they were asked."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FAKE_NPM = """#!/bin/sh
# npm ci empties node_modules before it installs.
echo "npm $*" >> "$CALLS"
rm -rf node_modules && mkdir node_modules
"""
FAKE_NODE = """#!/bin/sh
echo "node $*" >> "$CALLS"
mkdir -p dist && touch dist/index.html dist-policy.json
"""


def run_case(stamp, args):
    """Runs build-page.sh ARGS over a node_modules stamped STAMP (None: no
    node_modules). Returns (npm calls, the stamp after)."""
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "scripts"))
        shutil.copy(os.path.join(SOURCE, "scripts", "build-page.sh"), os.path.join(tree, "scripts"))
        ui = os.path.join(tree, "ui")
        os.makedirs(ui)
        with open(os.path.join(ui, "package-lock.json"), "w") as f:
            f.write('{"lockfileVersion": 3}\n')
        lock_sum = subprocess.run(["sha256sum", os.path.join(ui, "package-lock.json")], capture_output=True,
                                  text=True, check=True).stdout.split()[0]
        if stamp is not None:
            os.makedirs(os.path.join(ui, "node_modules"))
            with open(os.path.join(ui, "node_modules", ".qx-lock-sum"), "w") as f:
                f.write(stamp.replace("SUM", lock_sum) + "\n")
        bin_dir = os.path.join(tree, "bin")
        os.makedirs(bin_dir)
        for name, text in (("npm", FAKE_NPM), ("node", FAKE_NODE)):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        calls = os.path.join(tree, "calls")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], CALLS=calls)
        done = subprocess.run(["bash", os.path.join(tree, "scripts", "build-page.sh"), *args], env=env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"build-page.sh {args} failed: {done.stderr}")
        npm = []
        if os.path.exists(calls):
            npm = [line.strip() for line in open(calls) if line.startswith("npm ")]
        after = open(os.path.join(ui, "node_modules", ".qx-lock-sum")).read().strip().replace(lock_sum, "SUM")
        return npm, after


FULL = "npm ci --no-audit --no-fund --loglevel=error"
PLAYER = "npm ci --omit=dev --no-audit --no-fund --loglevel=error"

# (stamp before, arguments, npm calls expected, stamp after)
CASES = [
    (None, ["--player"], [PLAYER], "SUM player"),
    (None, [], [FULL], "SUM"),
    ("SUM player", ["--player"], [], "SUM player"),
    # A developer's build after a player's: the test tools are missing.
    ("SUM player", [], [FULL], "SUM"),
    # A full install serves a player's build as it is.
    ("SUM", ["--player"], [], "SUM"),
    ("SUM", [], [], "SUM"),
    # The lock file changed.
    ("OLD player", ["--player"], [PLAYER], "SUM player"),
    ("OLD", ["--player"], [PLAYER], "SUM player"),
    ("OLD", [], [FULL], "SUM"),
]


def main():
    failed = 0
    for stamp, args, want_npm, want_after in CASES:
        npm, after = run_case(stamp, args)
        if npm != want_npm or after != want_after:
            failed += 1
            print(f"FAIL stamp {stamp!r} args {args}: npm {npm} (want {want_npm}), stamp after {after!r} "
                  f"(want {want_after!r})")
    print(f"{len(CASES) - failed} of {len(CASES)} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
