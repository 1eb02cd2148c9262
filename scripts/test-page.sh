#!/usr/bin/env bash
# Builds the page and runs its browser tests (chromium from Debian, no download).
# Arguments, if any, are test files to run instead of all of them.
set -euo pipefail
cd "$(dirname "$0")/../ui"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ "$(cat node_modules/.qx-lock-sum 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.qx-lock-sum
fi
node build.mjs
flags=()
help=$(node --help 2>/dev/null)
if grep -q -- '--test-concurrency' <<<"$help"; then flags+=(--test-concurrency="$(( $(nproc) > 4 ? 4 : 2 ))"); fi
# A test that waits on the page's clock without moving it would hang: end it.
if grep -q -- '--test-timeout' <<<"$help"; then flags+=(--test-timeout=900000); fi
if [ $# -gt 0 ]; then files=("$@"); else files=(tests/*.test.js); fi
node --test "${flags[@]}" "${files[@]}"
