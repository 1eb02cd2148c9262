#!/usr/bin/env bash
# Installs what is missing, builds the page and the release build, and starts
# the meter. Without arguments it replays the bundled sample packet log once
# the windows are up (capture stays off unless the binary may capture):
#   scripts/run.sh                 -> meter --replay samples/boss-fight.txt
#   scripts/run.sh ARGS...         -> meter ARGS...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-page.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target meter
if [ $# -eq 0 ]; then
  echo "No arguments: the meter replays the bundled sample log samples/boss-fight.txt once its window is up"
  echo "(start it with your own arguments, e.g. 'bash scripts/run.sh --no-capture', to leave the sample out)."
  set -- --replay samples/boss-fight.txt
fi
exec build/release/tools/meter/meter "$@"
