#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs each one
# for a short time over its committed seeds, so that a regression in a reader of
# outside bytes shows in CI. Skipped where clang is not installed.
#   QX_FUZZ_SECONDS  run time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QX_FUZZ_SECONDS:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz runs skipped"
  exit 0
fi
export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
jobs=${JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null
# Only the targets and what they link; the tools and the application are not needed here.
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local bin=$1 seconds=$2 work=$3
  local name
  name=$(basename "$bin" _fuzz)
  mkdir -p "$work/$name"
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  # New inputs go to the scratch folder; the committed seeds are only read.
  if "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/$name-" -print_final_stats=1 "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $name FAILED"
    tail -n 60 "$work/$name.log"
    return 1
  fi
}
export -f run_one
printf 'build/fuzz/%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work"
