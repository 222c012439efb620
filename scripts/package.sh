#!/usr/bin/env bash
# Builds the Debian package of the client in the main build folder (incremental,
# like scripts/build.sh) and prints its path on the last line:
#   scripts/package.sh   ->  build/packages/pellix-messenger_<version>-1_amd64.deb
# The same as `cmake --build build --target package`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_PACKAGE_PACKAGES[@]}"
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
bash scripts/build.sh
rm -f "$BUILD_DIR"/packages/pellix-messenger_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >cpack.log 2>&1) || { cat "$BUILD_DIR/cpack.log" >&2; exit 1; }
debs=("$BUILD_DIR"/packages/pellix-messenger_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: CPack made no .deb (see $BUILD_DIR/cpack.log)" >&2; exit 1; }
realpath "${debs[0]}"
