#!/usr/bin/env python3
"""Writes a fault list of one-line mutants for seed_faults.py.

    python3 tools/seed-faults/make_mutants.py [--base REV] [FILE ...]
        [--max N] [--seed S] [--kinds K,...] [--test CMD] [--suite CMD] [-o LIST]

The lines mutated are those a change touched: the lines added or changed since
REV (default: the merge base with main) in the C++ files named, or in every
C++ file of src/ the change touched. With --all the whole of each named file.

Kinds, each a small rewrite of one place on a line:
    comparison   == and != swapped, < and > swapped, <= and >= swapped
    boundary     < and <=, > and >= moved by one
    constant     an integer literal one up (0 to 1, 1 to 0), true and false swapped
    condition    an if or while condition negated, && and || swapped, a ! dropped
    argument     the two arguments of a two-argument call swapped

For each source file the targeted test is the gtest filter of the suites in
the tests that include its header (or --test); the suite, run for what the
targeted test missed, is the whole test binary (or --suite). The list is
written to standard output or LIST; then:

    python3 tools/seed-faults/seed_faults.py LIST
"""
from __future__ import annotations

import argparse
import random
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

KINDS = ("comparison", "boundary", "constant", "condition", "argument")
SOURCES = (".cpp", ".hpp", ".cc", ".h")
TEST_BINARY = "build/test/meter_tests"


@dataclass(frozen=True)
class Mutant:
    path: str
    line: int
    kind: str
    old: str
    new: str


def swaps(pairs: dict[str, str]) -> list[tuple[re.Pattern, dict[str, str]]]:
    # Binary operators as the formatter writes them: a space on each side.
    pattern = re.compile("(?<= )(" + "|".join(re.escape(k) for k in sorted(pairs, key=len, reverse=True)) + ")(?= )")
    return [(pattern, pairs)]


COMPARISON = swaps({"==": "!=", "!=": "==", "<": ">", ">": "<", "<=": ">=", ">=": "<="})
BOUNDARY = swaps({"<": "<=", "<=": "<", ">": ">=", ">=": ">"})
LOGIC = swaps({"&&": "||", "||": "&&"})
INTEGER = re.compile(r"(?<![\w.'])(\d+)(?:[uU]?[lL]{0,2}|[lL]{0,2}[uU]?)(?![\w.'])")
BOOLEAN = re.compile(r"\b(true|false)\b")
NOT = re.compile(r"(?<![!=<>])!(?=[\w(])")
# A call with two plain arguments: names, members, literals.
PLAIN = r"[\w.:>-]+(?:\(\))?"
CALL = re.compile(r"\b\w+\((" + PLAIN + r"), (" + PLAIN + r")\)")


def skipped(text: str) -> bool:
    stripped = text.strip()
    return (not stripped or stripped.startswith(("//", "#", "*", "/*", "static_assert", "TEST", "EXPECT", "ASSERT"))
            or "logging::" in stripped or "QX_LOG" in stripped)


def code_part(text: str) -> str:
    """The line with its string and character literals and its trailing comment blanked."""
    out, quote, i = [], "", 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == "\\":
                out.append("  ")
                i += 2
                continue
            if c == quote:
                quote = ""
            out.append(" " if c != quote else c)
        elif c in "\"'":
            quote = c
            out.append(c)
        elif text.startswith("//", i):
            out.append(" " * (len(text) - i))
            break
        else:
            out.append(c)
        i += 1
    return "".join(out)


# A condition that declares: a type (maybe qualified, templated, a pointer or a
# reference) and a name or a structured binding, then = or {.
DECLARATION = re.compile(r"^\s*(?:const\s+)?[A-Za-z_][\w:]*(?:<[^;()]*>)?[\s&*]+(?:\[[^\]]*\]|[A-Za-z_]\w*)\s*[={]")


def condition_span(code: str, start: int) -> tuple[int, int] | None:
    """The condition's bounds inside `if (` or `while (` at `start`, when it closes on the line."""
    open_at = code.index("(", start)
    depth = 0
    for i in range(open_at, len(code)):
        depth += {"(": 1, ")": -1}.get(code[i], 0)
        if depth == 0:
            return open_at + 1, i
    return None


def places(text: str, kinds: set[str]) -> list[tuple[str, int, int, str]]:
    """(kind, start, end, replacement) for each rewrite the line allows."""
    code = code_part(text)
    found: list[tuple[str, int, int, str]] = []
    for kind, table in (("comparison", COMPARISON), ("boundary", BOUNDARY), ("condition", LOGIC)):
        if kind not in kinds:
            continue
        for pattern, pairs in table:
            for m in pattern.finditer(code):
                # Template brackets and shifts are no comparisons.
                if m.group(1) in ("<", ">") and ("<<" in code or ">>" in code or "template" in code):
                    continue
                if m.group(1) in pairs and pairs[m.group(1)] != m.group(1):
                    found.append((kind, m.start(1), m.end(1), pairs[m.group(1)]))
    if "constant" in kinds:
        for m in INTEGER.finditer(code):
            value = int(m.group(1))
            new = {0: "1", 1: "0"}.get(value, str(value + 1))
            found.append(("constant", m.start(1), m.end(1), new))
        for m in BOOLEAN.finditer(code):
            found.append(("constant", m.start(), m.end(), "false" if m.group(1) == "true" else "true"))
    if "condition" in kinds:
        for m in re.finditer(r"\b(?:if|while) \(", code):
            span = condition_span(code, m.start())
            if not span:
                continue
            start, inner = span[0], text[span[0]:span[1]]
            # After an init-statement only the condition is negated; a declaration
            # (`if (auto x = f())`) cannot be, the negation would not compile.
            if ";" in inner:
                cut = inner.rindex(";") + 1
                cut += len(inner[cut:]) - len(inner[cut:].lstrip())
                start, inner = start + cut, inner[cut:]
            if inner and not DECLARATION.match(inner):
                found.append(("condition", start, span[1], f"!({inner})"))
        for m in NOT.finditer(code):
            found.append(("condition", m.start(), m.end(), ""))
    if "argument" in kinds:
        for m in CALL.finditer(code):
            a, b = text[m.start(1):m.end(1)], text[m.start(2):m.end(2)]
            if a != b:
                found.append(("argument", m.start(1), m.end(2), f"{b}, {a}"))
    return found


def unique_edit(text: str, start: int, end: int, new: str) -> tuple[str, str] | None:
    """Old and new text for the place, widened until the old text is on the line once."""
    for before in range(0, start + 1):
        for after in range(0, len(text) - end + 1):
            old = text[start - before:end + after]
            if old.strip() and text.count(old) == 1:
                return old, text[start - before:start] + new + text[end:end + after]
            if after > 40:
                break
        if before > 40:
            break
    return None


def mutants_of(path: str, text: str, lines: set[int] | None, kinds: set[str]) -> list[Mutant]:
    out: list[Mutant] = []
    for number, line in enumerate(text.split("\n"), 1):
        if (lines is not None and number not in lines) or skipped(line) or "\t" in line:
            continue
        for kind, start, end, new in places(line, kinds):
            edit = unique_edit(line, start, end, new)
            if edit and edit[0] != edit[1]:
                out.append(Mutant(path, number, kind, *edit))
    return out


def git(root: Path, *args: str) -> str:
    return subprocess.run(["git", *args], cwd=root, check=True, capture_output=True, text=True).stdout


def touched_lines(root: Path, base: str, files: list[str]) -> dict[str, set[int]]:
    """The new-side line numbers of each file's added or changed lines since `base`."""
    diff = git(root, "diff", "-U0", "--no-color", base, "--", *files)
    touched: dict[str, set[int]] = {}
    current = None
    for line in diff.splitlines():
        if line.startswith("+++ "):
            current = line[6:] if line.startswith("+++ b/") else None
        elif line.startswith("@@") and current:
            m = re.match(r"@@ -\S+ \+(\d+)(?:,(\d+))? @@", line)
            first, count = int(m.group(1)), int(m.group(2) or 1)
            touched.setdefault(current, set()).update(range(first, first + count))
    return touched


def targeted_test(root: Path, path: str) -> str:
    """The gtest filter of the suites whose test files include the file's header."""
    header = Path(path).with_suffix(".hpp")
    include = "/".join(header.parts[1:]) if header.parts and header.parts[0] == "src" else header.name
    suites: set[str] = set()
    for test in (root / "tests").rglob("*.cpp"):
        source = test.read_text(errors="replace")
        if f'"{include}"' in source:
            suites.update(re.findall(r"^TEST(?:_F|_P)?\((\w+),", source, re.M))
    if not suites:
        return TEST_BINARY
    return TEST_BINARY + " --gtest_filter='" + ":".join(f"{s}.*:*/{s}.*" for s in sorted(suites)) + "'"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", help="C++ files (default: those of src/ the change touched)")
    parser.add_argument("--root", type=Path, default=Path.cwd())
    parser.add_argument("--base", help="the commit the change starts from (default: the merge base with main)")
    parser.add_argument("--all", action="store_true", help="every line of the named files, not only the touched ones")
    parser.add_argument("--kinds", default=",".join(KINDS), help=f"a comma-separated choice of {', '.join(KINDS)}")
    parser.add_argument("--max", type=int, default=40, help="at most this many mutants, drawn evenly (default 40)")
    parser.add_argument("--seed", type=int, default=1, help="the draw's seed")
    parser.add_argument("--build", default="meter_tests", help="the targets to rebuild (default meter_tests)")
    parser.add_argument("--test", help="the targeted test command for every file (default: found per file)")
    parser.add_argument("--suite", default=TEST_BINARY, help=f"run for what the test missed (default {TEST_BINARY})")
    parser.add_argument("-o", "--output", type=Path, help="the list's file (default: standard output)")
    args = parser.parse_args(argv)
    root = args.root.resolve()
    kinds = {k.strip() for k in args.kinds.split(",") if k.strip()}
    if not kinds <= set(KINDS):
        print(f"make-mutants: unknown kinds {sorted(kinds - set(KINDS))}", file=sys.stderr)
        return 2

    files = [f for f in args.files if f.endswith(SOURCES)]
    lines: dict[str, set[int] | None]
    if args.all:
        if not files:
            print("make-mutants: --all needs files", file=sys.stderr)
            return 2
        lines = {f: None for f in files}
    else:
        try:
            base = args.base or git(root, "merge-base", "HEAD", "main").strip()
            touched = touched_lines(root, base, files or ["src"])
        except subprocess.CalledProcessError as error:
            print(f"make-mutants: git failed: {error.stderr.strip()}", file=sys.stderr)
            return 2
        lines = {f: l for f, l in touched.items() if f.endswith(SOURCES)}

    found: list[Mutant] = []
    for path, wanted in sorted(lines.items()):
        source = root / path
        if source.is_file():
            found += mutants_of(path, source.read_text(errors="replace"), wanted, kinds)
    rng = random.Random(args.seed)
    chosen = sorted(rng.sample(found, min(args.max, len(found))), key=lambda m: (m.path, m.line))

    out = [f"# {len(chosen)} of {len(found)} mutants over {len(lines)} file(s), seed {args.seed}",
           f"build: {args.build}", f"suite: {args.suite}"]
    test = None
    for mutant in chosen:
        wanted_test = args.test or targeted_test(root, mutant.path)
        if wanted_test != test:
            out.append(f"test: {wanted_test}")
            test = wanted_test
        out.append(f"# {mutant.kind}")
        out.append(f"{mutant.path}:{mutant.line}\t{mutant.old}\t{mutant.new}")
    text = "\n".join(out) + "\n"
    if args.output:
        args.output.write_text(text)
        print(f"{len(chosen)} of {len(found)} mutants written to {args.output}", file=sys.stderr)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
