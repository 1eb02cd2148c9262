#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing; skips what is there.
#   install-deps.sh          what building and running the meter needs
#   install-deps.sh --test   that and the test stack (the desktops the tests run
#                            the overlay on, chromium, clang, GoogleTest, ...)
#   install-deps.sh --package  the run list and what building the package needs
set -euo pipefail
mode=${1:-run}
case "$mode" in
  run|--test|--package) ;;
  *) echo "usage: install-deps.sh [--test | --package]" >&2; exit 2 ;;
esac
packages=(
  build-essential cmake ninja-build pkg-config ccache
  liblz4-dev zlib1g-dev libbrotli-dev libssl-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libasio-dev libpng-dev libicu-dev libacl1-dev libcap-dev
  libpcap-dev libx11-dev libxcb1-dev libxkbcommon-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The system's CJK font: GTK draws the native parts of the windows (menus,
  # tooltips, titles) and WebKit falls back for page text with system fonts.
  fonts-noto-cjk
  # setcap, for the capture helper of a build tree.
  libcap2-bin
)
# The package's dependencies are computed from its binaries (dpkg-shlibdeps, which reads file types with file).
package_tools=(dpkg-dev file)
test_packages=(
  git python3 libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  clang libclang-rt-14-dev
  # A fast linker for the sanitizer builds, whose binaries are hundreds of megabytes.
  mold
  xvfb xauth x11-utils xdotool openbox imagemagick desktop-file-utils
  # The overlay's runs on other desktops: a compositing X11 manager (its settings
  # daemon over a session bus of its own) and Wayland compositors with XWayland
  # (KWin's screenshots are asked for over D-Bus, handing it a pipe).
  xfwm4 xfconf dbus-daemon sway xwayland grim weston kwin-wayland python3-dbus
  # GNOME Shell, asked through D-Bus (gdbus) for screenshots and input.
  gnome-shell libglib2.0-bin
  # The package's own check, and the network namespaces of the live tests.
  lintian iproute2
  "${package_tools[@]}"
  # The page's browser tests.
  chromium
  # The overlay cost benchmark's bare web window, through the GObject bindings.
  python3-gi gir1.2-webkit2-4.1
)
[ "$mode" = --test ] && packages+=("${test_packages[@]}")
[ "$mode" = --package ] && packages+=("${package_tools[@]}")
# The page's build.
packages+=(nodejs)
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
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
# The downloaded packages are not kept once installed (some 370 MB for the run
# list), as apt itself does; apt-get would keep them in its cache.
keep=(-o APT::Keep-Downloaded-Packages=false)
mapfile -t missing < <(not_installed "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${keep[@]}" "${missing[@]}"
fi
# Some nodejs builds carry npm (and conflict with Debian's); Debian's own nodejs does not.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${keep[@]}" npm
fi
