#!/usr/bin/env bash
# Builds the Debian package of the meter (build/release/quorrix-dps-meter_*.deb):
# installs what building needs, builds the page and the release build's meter
# and capture helper, and packs them with CPack. Install it with
#   sudo apt install ./build/release/quorrix-dps-meter_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --package
bash scripts/build-page.sh --player
[ -f build/release/build.ninja ] || cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target meter meter-capture
rm -f build/release/quorrix-dps-meter_*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls build/release/quorrix-dps-meter_*.deb
