#!/usr/bin/env bash
# The desktop meter's cost beside a game (a benchmark, not a test): memory (PSS
# beside RSS) of the meter's process tree with the overlay alone, with history
# and a fight's details, and after opening and closing those 20 times; idle CPU;
# start to the first painted overlay with rows. Measured under a virtual X
# server with openbox, each build given after the other in one run, so a build
# before a change and one after it are measured side by side:
#   bash bench/desktop-figures.sh [--log PACKET_LOG] [[NAME=]BUILD_DIR | [NAME=]METER_BINARY]...
# A build folder stands for its tools/meter/meter. Without one, the release
# build of this tree is built (page and meter) and measured.
# QX_FIGURE_SECONDS (idle span, default 30), QX_FIGURE_STARTS (measured starts,
# default 3), QX_FIGURE_CYCLES (default 20), QX_FIGURE_SETTLE (default 5 s).
set -euo pipefail
cd "$(dirname "$0")/.."
log=samples/boss-fight.txt
meters=()
while [ $# -gt 0 ]; do
  case "$1" in
    --log) log="$2"; shift 2 ;;
    *)
      # NAME=PATH names the build in the figures; otherwise the path names it.
      if [[ "$1" == *=* ]]; then name="${1%%=*}"; path="${1#*=}"; else name="$1"; path="$1"; fi
      if [ -d "$path" ]; then m="$path/tools/meter/meter"; else m="$path"; fi
      if [ ! -x "$m" ]; then echo "No meter at $m: give a build folder or a meter binary." >&2; exit 2; fi
      meters+=("$name=$(realpath "$m")")
      shift ;;
  esac
done
if [ ${#meters[@]} -eq 0 ]; then
  export CCACHE_BASEDIR=/ CCACHE_NOHASHDIR=1
  bash scripts/build-page.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${JOBS:-4}" --target meter
  meters=("release=$(realpath build/release/tools/meter/meter)")
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/desktop_figures.py "$log" "${meters[@]}"
