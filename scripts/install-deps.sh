#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; skips what is there.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache git python3
  liblz4-dev zlib1g-dev libbrotli-dev libssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libasio-dev libpng-dev libicu-dev libacl1-dev libcap-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpcap-dev
  libx11-dev libxcb1-dev libxtst-dev libxkbcommon-dev xvfb libglib2.0-dev
  clang libclang-rt-14-dev
  xauth x11-utils xdotool openbox imagemagick libcap2-bin desktop-file-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The system's CJK font: GTK draws the native parts of the windows (menus,
  # tooltips, titles) and WebKit falls back for page text with system fonts.
  fonts-noto-cjk
  # The overlay's runs on other desktops: a compositing X11 manager (its settings
  # daemon over a session bus of its own) and Wayland compositors with XWayland
  # (KWin's screenshots are asked for over D-Bus, handing it a pipe).
  xfwm4 xfconf dbus-daemon sway xwayland grim weston kwin-wayland python3-dbus
  # GNOME Shell, asked through D-Bus (gdbus) for screenshots and input.
  gnome-shell libglib2.0-bin
)
# The packages of the list that are not installed, asked of dpkg once.
not_installed() {
  local -A installed=()
  local p status
  while read -r p status; do
    [ "$status" = "install ok installed" ] && installed[$p]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  for p in "$@"; do
    [ -n "${installed[$p]:-}" ] || echo "$p"
  done
}
mapfile -t missing < <(not_installed "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- The page: node for its build and tests, Debian's chromium for the browser tests.
mapfile -t page_missing < <(not_installed nodejs chromium)
if [ ${#page_missing[@]} -gt 0 ]; then
  echo "Installing: ${page_missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${page_missing[@]}"
fi
# Some nodejs builds carry npm (and conflict with Debian's); Debian's own nodejs does not.
if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
