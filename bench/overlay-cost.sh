#!/usr/bin/env bash
# What the overlay costs in a live fight and idle, beside a bare WebKitGTK
# window redrawing eight rows every 100 ms and one showing static text (a
# benchmark, not a test), as root (live capture on the loopback device) under a
# virtual X server with openbox, each given build after the other in one run:
#   bash bench/overlay-cost.sh [[NAME=]BUILD_DIR | [NAME=]METER_BINARY]...
# A build folder stands for its tools/meter/meter. Without one, the release
# build of this tree is built (page and meter) and measured. meter-dev comes
# from the release build. QX_COST_FIGHT_S, QX_COST_WARM_S, QX_COST_IDLE_S: see
# bench/overlay_cost.py.
set -euo pipefail
cd "$(dirname "$0")/.."
meters=()
for arg in "$@"; do
  if [[ "$arg" == *=* ]]; then name="${arg%%=*}"; path="${arg#*=}"; else name="$arg"; path="$arg"; fi
  if [ -d "$path" ]; then m="$path/tools/meter/meter"; else m="$path"; fi
  if [ ! -x "$m" ]; then echo "No meter at $m: give a build folder or a meter binary." >&2; exit 2; fi
  meters+=("$name=$(realpath "$m")")
done
export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
targets=(meter-dev)
if [ ${#meters[@]} -eq 0 ]; then
  bash scripts/build-page.sh
  targets+=(meter)
  meters=("release=$(realpath build/release/tools/meter/meter)")
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-4}" --target "${targets[@]}"
exec xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/overlay_cost.py build/release/meter-dev \
  samples/boss-fight.txt "${meters[@]}"
