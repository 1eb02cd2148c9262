#!/usr/bin/env bash
# Replay speed and peak memory: `meter-dev replay` of a large packet log made
# from the bundled boss-fight sample's generator, against a program that only
# hex-decodes the same file, side by side on one pinned core. Prints figures;
# it asserts nothing.
#   bash bench/replay_bench.sh [BUILD_DIR] [OTHER_METER_DEV ...]
# BUILD_DIR (default build/release) holds meter-dev and make-sample-log; each
# OTHER_METER_DEV (an older build, say) is measured beside it.
# CPU=N picks the core (default 3), COPIES=N the log's size (default 900 copies
# of the sample, about 60 MB; a quarter of it is measured too), REPEAT=N the
# runs of which the best counts (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
shift || true
cpu=${CPU:-3}
copies=${COPIES:-900}
work=$(mktemp -d /tmp/qx-replay-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$build/tools/sample-log/make-sample-log" "$work/sample.txt"
g++ -O2 -std=c++20 -o "$work/hex-only" "$root/bench/hex_only.cpp"

# The sample's data lines again and again, each copy an hour after the one before.
make_log() {
  perl -e '
    my ($copies, $file) = @ARGV;
    open(my $in, "<", $file) or die;
    my @lines = grep { !/^#/ && /\S/ } <$in>;
    print "# Format: TIMESTAMP|STREAMKEY|HEX_DATA\n";
    for my $c (0 .. $copies - 1) {
      for (@lines) { my ($t, $rest) = split(/\|/, $_, 2); print $t + $c * 3600000, "|", $rest; }
    }' "$1" "$work/sample.txt" > "$2"
}
make_log $((copies / 4)) "$work/quarter.txt"
make_log "$copies" "$work/full.txt"

# Best of REPEAT runs (default 3): seconds and peak resident KiB.
measure() {
  local best_s="" best_kb=0 s kb
  for ((r = 0; r < ${REPEAT:-3}; r++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" taskset -c "$cpu" "$@" > /dev/null 2>&1
    read -r s kb < <(tail -1 "$work/time")
    if [[ -z $best_s ]] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then best_s=$s; fi
    (( kb > best_kb )) && best_kb=$kb
  done
  echo "$best_s $best_kb"
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; core $cpu"
for log in quarter full; do
  size=$(stat -c %s "$work/$log.txt")
  read -r hex_s hex_kb <<< "$(measure "$work/hex-only" "$work/$log.txt")"
  printf '%s log: %.1f MB, %s lines\n' "$log" "$(awk -v b="$size" 'BEGIN { print b / 1e6 }')" "$(wc -l < "$work/$log.txt")"
  printf '  %-28s %8s s %8.1f MiB\n' "hex decode only" "$hex_s" "$(awk -v k="$hex_kb" 'BEGIN { print k / 1024 }')"
  for dev in "$build/meter-dev" "$@"; do
    read -r s kb <<< "$(measure "$dev" replay "$work/$log.txt")"
    printf '  %-28s %8s s %8.1f MiB  %5.2fx hex-only\n' "$(basename "$(dirname "$dev")")/meter-dev replay" "$s" \
      "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(awk -v a="$s" -v b="$hex_s" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  done
done
