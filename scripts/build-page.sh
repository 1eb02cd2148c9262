#!/usr/bin/env bash
# Builds the page into ui/dist (packages from the lock file when it changed);
# the meter embeds ui/dist when it is built. The build rewrites only the files
# of dist whose bytes changed, so an unchanged page relinks nothing; and when
# no input of the page is newer than the last build, node is not even started.
#   build-page.sh            with the page's test tools (the page tests need them)
#   build-page.sh --player   without them (scripts/run.sh, scripts/package.sh)
set -euo pipefail
cd "$(dirname "$0")/../ui"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
installed=$(cat node_modules/.qx-lock-sum 2>/dev/null || true)
# A player's build (--player) needs the page's own packages alone, not its test
# tools (the devDependencies); a full install serves both, one without the test
# tools serves only a player's build.
if [ "${1:-}" = --player ]; then
  if [ "$installed" != "$lock_sum" ] && [ "$installed" != "$lock_sum player" ]; then
    npm ci --omit=dev --no-audit --no-fund --loglevel=error
    echo "$lock_sum player" > node_modules/.qx-lock-sum
  fi
elif [ "$installed" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" > node_modules/.qx-lock-sum
fi
# The stamp of the last build (in node_modules, so a fresh install builds again).
stamp=node_modules/.qx-page-built
if [ -f "$stamp" ] && [ -d dist ] && [ -f dist-policy.json ] &&
   [ -z "$(find . ../src/app/hotkey_keys.json \( -path ./node_modules -o -path ./dist -o -path ./tests \) -prune \
             -o -newer "$stamp" -print -quit)" ] &&
   [ -z "$(find dist -newer "$stamp" -print -quit)" ]; then
  echo "page in ui/dist up to date"
  exit 0
fi
touch "$stamp.next"
node build.mjs
mv "$stamp.next" "$stamp"
