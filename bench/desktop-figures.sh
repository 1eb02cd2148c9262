#!/usr/bin/env bash
# The desktop meter's figures (a benchmark, not a test): builds the release meter
# and the benchmarks, then measures under a virtual X server with openbox and
# prints the snapshot road's cost per tick over the same sample.
#   bash bench/desktop-figures.sh [PACKET_LOG]   (default: samples/boss-fight.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
log="${1:-samples/boss-fight.txt}"
export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
bash scripts/build-page.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-4}" --target meter
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${JOBS:-4}" --target snapshot_road_bench
xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_figures.py build/release/tools/meter/meter "$log"
build/bench/snapshot_road_bench --benchmark_counters_tabular=true
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
