#!/usr/bin/env bash
# The meter live for a long while (a benchmark, not a test): builds the release
# meter and meter-dev, then runs bench/soak.py under a virtual X server with
# openbox, as root (live capture on the loopback device).
#   bash bench/soak.sh [MINUTES]   (default 60; 5 for a quick look)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-60}"
export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
bash scripts/build-page.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-4}" --target meter meter-dev
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before"
xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/soak.py build/release/tools/meter/meter \
  build/release/meter-dev samples/boss-fight.txt "$minutes"
echo "machine: load average $(cut -d' ' -f1-3 /proc/loadavg) after"
