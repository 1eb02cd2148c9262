#!/usr/bin/env bash
# Installs what is missing, builds the page and the release build (each step
# does nothing when nothing changed), and starts the meter. Without arguments it
# replays the bundled boss-fight sample once the windows are up (capture stays
# off unless the meter may capture):
#   scripts/run.sh                    -> meter --replay samples/boss-fight.txt
#   scripts/run.sh PACKET_LOG [ARGS]  -> meter --replay PACKET_LOG [ARGS]
#   scripts/run.sh --OPTION ...       -> meter --OPTION ...
set -euo pipefail
# A packet log named relative to where the script was started, before the cd.
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  if [ ! -f "$1" ]; then
    echo "No packet log at $1; give a raw packet log (packets_*.txt) or meter options." >&2
    exit 1
  fi
  log=$(realpath "$1")
  shift
  set -- --replay "$log" "$@"
fi
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build-page.sh --player
meter=build/release/tools/meter/meter
# Configured once; after that the build itself configures again when a CMake
# file changed. With no input newer than the meter there is nothing to build,
# and this look costs less than the build tool's own check.
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
if [ ! -x "$meter" ] || [ -n "$(find src tools cmake data gamedata ui/dist CMakeLists.txt CMakePresets.json \
                                  -newer "$meter" -print -quit 2>/dev/null)" ]; then
  cmake --build --preset release -j "$(nproc)" --target meter
fi
if [ $# -eq 0 ]; then
  echo "No arguments: the meter replays the bundled sample log samples/boss-fight.txt (a party of four on a boss)"
  echo "once its window is up. Give a packet log to replay that one, or options (e.g. --no-capture) to leave the sample out."
  set -- --replay samples/boss-fight.txt
fi
# How to allow capture, only where it helps: not when capture is off by
# choice, nor when this build's capture helper may capture already. The meter
# itself never gets a capability; its helper alone does, for one group.
capture_off=no
for a in "$@"; do [ "$a" = "--no-capture" ] && capture_off=yes; done
helper=$(realpath "$(dirname "$meter")/meter-capture")
if [ "$capture_off" = no ] && [ "$(id -u)" -ne 0 ] && ! getcap "$helper" 2>/dev/null | grep -q cap_net_raw; then
  echo "Live capture is off. To allow it for the group quorrix-capture with this build's capture helper:"
  echo "  sudo groupadd -f quorrix-capture && sudo chgrp quorrix-capture $helper && sudo chmod 0750 $helper && sudo setcap cap_net_raw=ep $helper"
  echo "  sudo adduser \$USER quorrix-capture   (then log out and in again)"
  echo "or install the package instead (bash scripts/package.sh), which does this itself."
fi
exec "$meter" "$@"
