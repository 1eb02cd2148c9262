#!/usr/bin/env bash
# The meter's capture beside other traffic (a download, a copy, a flood of small
# segments), in a network namespace of its own so that nothing else on the
# machine adds to it. For each rate of iperf3 traffic on the namespace's
# loopback device it runs `capture_live_bench` of each build given (the game
# stream over loopback TCP to port 7777: silent first, then locked and the
# bundled boss fight) with two tcpdumps beside it (`-w /dev/null`, without a
# filter and with `tcp port 7777`), and prints side by side: the meter's CPU
# before and after the lock, each tcpdump's CPU and kernel drops, the meter's
# lost packets and whether the fight's damage is exact. Prints figures; it
# asserts nothing. Needs root; installs iperf3 and tcpdump when missing.
#   bash bench/capture-bench.sh [BUILD_DIR] [OTHER_BUILD_DIR ...]
# BUILD_DIR (default build/bench, `cmake --preset bench`) holds the bench programs; an OTHER_BUILD_DIR
# (a build of an older tree with this benchmark's source) is measured beside it.
# SECONDS_PER_PHASE=N (default 5), RATES="NAME:IPERF3_ARGS;..." to choose rates.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("${@:-$root/build/bench}")
phase=${SECONDS_PER_PHASE:-5}
rates=${RATES:-"10 MB/s:-b 80M;100 MB/s:-b 800M;262 MB/s:-b 2100M;254 k small segments/s:-l 64 -N -b 130M"}

if ! command -v iperf3 >/dev/null || ! command -v tcpdump >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq iperf3 tcpdump >/dev/null
fi
ns=qx-capture-bench-$$
work=$(mktemp -d /tmp/qx-capture-bench.XXXXXX)
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
# Small writes stay small segments.
ip netns exec "$ns" sysctl -qw net.ipv4.tcp_autocorking=0 || true
in_ns() { ip netns exec "$ns" "$@"; }

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

printf '%-26s %-10s %-12s %-10s %-12s %-10s %-10s %s\n' "other traffic" "build" "meter CPU" "tcpdump" "drops" \
  "tcpdump" "drops" "meter"
printf '%-26s %-10s %-12s %-10s %-12s %-10s %-10s %s\n' "" "" "before/after" "no filter" "" "port 7777" "" \
  "(lost packets, damage)"
in_ns iperf3 -s -D -p 5201 --logfile "$work/iperf3-server.log"
sleep 0.5
IFS=';' read -ra cases <<<"$rates"
for case in "${cases[@]}"; do
  name=${case%%:*}
  args=${case#*:}
  # Each build as it captures in its own process, and through its capture helper where it has one.
  runs=()
  for build in "${builds[@]}"; do
    runs+=("$build|")
    [ -x "$build/tools/meter/meter-capture" ] && runs+=("$build|$build/tools/meter/meter-capture")
  done
  for run in "${runs[@]}"; do
    build=${run%%|*}
    helper=${run#*|}
    bench=$build/capture_live_bench
    [ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }
    label=$(basename "$(dirname "$build/.")")${helper:+/helper}
    # shellcheck disable=SC2086
    in_ns iperf3 -c 127.0.0.1 -p 5201 -t $((phase * 2 + 8)) $args >"$work/iperf3.log" 2>&1 &
    sleep 1
    ip netns exec "$ns" tcpdump -i lo -w /dev/null >"$work/td-all.log" 2>&1 &
    td_all=$!
    ip netns exec "$ns" tcpdump -i lo -w /dev/null 'tcp port 7777' >"$work/td-port.log" 2>&1 &
    td_port=$!
    sleep 1
    # The tcpdumps' own processes (ip netns exec replaces itself with them).
    a0=$(cpu_ticks $td_all) p0=$(cpu_ticks $td_port) t0=$(date +%s.%N)
    line=$(QUORRIX_LOG=error in_ns "$bench" --seconds "$phase" ${helper:+--helper "$helper"} || echo "meter failed")
    a1=$(cpu_ticks $td_all) p1=$(cpu_ticks $td_port) t1=$(date +%s.%N)
    kill -INT $td_all $td_port
    wait $td_all $td_port 2>/dev/null || true
    wait 2>/dev/null || true
    share() { awk -v d="$(($2 - $1))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" 'BEGIN{printf "%.1f %%", 100 * d / hz / (t1 - t0)}'; }
    dropped() { grep -o '[0-9]* packets dropped by kernel' "$1" | grep -o '^[0-9]*' || echo "?"; }
    meter_cpu=$(sed -E 's/.*before_cpu=([^ ]*) after_cpu=([^ ]*).*/\1 \/ \2/' <<<"$line")
    meter_rest=$(sed -E 's/.*dropped=(.*) damage=(.*)/lost \1, damage \2/' <<<"$line")
    grep -q 'locked=yes' <<<"$line" || meter_rest="NOT LOCKED; $meter_rest"
    printf '%-26s %-10s %-12s %-10s %-12s %-10s %-10s %s\n' "$name" "$label" \
      "$meter_cpu" "$(share "$a0" "$a1")" "$(dropped "$work/td-all.log")" "$(share "$p0" "$p1")" \
      "$(dropped "$work/td-port.log")" "$meter_rest"
    sleep 1
  done
done
