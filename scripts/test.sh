#!/usr/bin/env bash
# Installs what is missing (the test stack too), builds the sanitizer test build
# and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
jobs=${JOBS:-$(nproc)}
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
# The meter embeds the built page, so the page is built first.
bash scripts/build-page.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset test -j "$jobs"

# The page: packages from the lock file, the build into ui/dist, the browser tests.
bash scripts/test-page.sh

# Each fuzz target for a short time over its seeds (see scripts/fuzz-smoke.sh).
bash scripts/fuzz-smoke.sh
