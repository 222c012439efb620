#!/usr/bin/env bash
# The one list of Debian packages the project needs, and the step that installs
# whatever of it is missing. Sourced by scripts/run-dev.sh and scripts/test.sh.
set -euo pipefail

# Building the client.
PELLIX_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libgtk-3-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libsecret-1-dev
  libpcre2-dev libcanberra-dev libspeechd-dev
  libgtest-dev libgmock-dev
)
# Running it and the development server.
PELLIX_RUN_PACKAGES=(
  openssl python3 dbus xdg-utils libcurl4
)
# The headless test harness: a display, a private session bus, a keyring,
# a sound server, speech, the accessibility bus and screenshots.
PELLIX_TEST_PACKAGES=(
  xvfb xauth gnome-keyring libglib2.0-bin python3-dbus pulseaudio pulseaudio-utils
  speech-dispatcher at-spi2-core python3-pyatspi gir1.2-atspi-2.0 gir1.2-gtk-3.0
)
# Drawing the PNG icons from the SVG (scripts/make-icons.sh; the PNGs are committed).
PELLIX_ICON_PACKAGES=(
  librsvg2-bin
)
# Building the .deb and testing it (scripts/package.sh, scripts/test-package.sh):
# the shared-library dependencies, the desktop file and AppStream checks, and
# finding the installed program's window on a private network and pressing F1 in it.
PELLIX_PACKAGE_PACKAGES=(
  dpkg-dev file desktop-file-utils appstream x11-utils xdotool iproute2
)
# The optional package test over a clean Debian 12 root (PELLIX_PACKAGE_CLEAN_ROOT=1).
PELLIX_CLEAN_ROOT_PACKAGES=(
  mmdebstrap
)
# The fuzz targets: clang and its libFuzzer runtime.
PELLIX_FUZZ_PACKAGES=(
  clang-14 libclang-rt-14-dev
)

pellix_install_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing Debian packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
