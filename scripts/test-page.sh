#!/usr/bin/env bash
# Builds the page and runs its tests: the logic's own in node (tests/unit) and the
# browser tests (chromium from Debian, no download).
# Arguments, if any, are test files to run instead of all of them.
set -euo pipefail
bash "$(dirname "$0")/build-page.sh"
cd "$(dirname "$0")/../ui"
flags=()
help=$(node --help 2>/dev/null)
if grep -q -- '--test-concurrency' <<<"$help"; then flags+=(--test-concurrency="$(( $(nproc) > 4 ? 4 : 2 ))"); fi
# The harness bounds every wait; this ends a whole suite (a describe block counts as one
# test) that still hangs, long after its tests would have finished on a slow machine.
export QX_PAGE_FILE_LIMIT_MS=300000  # the browser tests' harness ends a file's process past it too
if grep -q -- '--test-timeout' <<<"$help"; then flags+=(--test-timeout="$QX_PAGE_FILE_LIMIT_MS"); fi
if [ $# -gt 0 ]; then files=("$@"); else files=(tests/unit/*.test.js tests/*.test.js); fi
node --test "${flags[@]}" "${files[@]}"
