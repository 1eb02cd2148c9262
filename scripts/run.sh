#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs the meter's main job.
# Until the desktop application exists that job is the developer tool replaying a
# packet log: scripts/run.sh [PACKET_LOG] (default: the bundled sample log).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
log="${1:-samples/three-players.txt}"
if [ ! -f "$log" ]; then
  echo "No packet log at $log; give one as the first argument." >&2
  exit 1
fi
exec build/release/meter-dev replay "$log" --gamedata data --dump snapshot:mostDamage
