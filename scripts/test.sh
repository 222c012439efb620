#!/usr/bin/env bash
# Builds everything and runs every test headless: a virtual display (Xvfb),
# a private session bus and an unlocked keyring, all stopped afterwards;
# then the Debian package (scripts/test-package.sh), the tests under the
# sanitizers (scripts/test-sanitizers.sh) and a short run of the fuzz targets
# (scripts/test-fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash scripts/test-session.sh "$BUILD_DIR" "$@" || status=1
# The Debian package: built from the same build folder, validated, then
# installed, started and purged in a throw-away root (PELLIX_PACKAGE=0 leaves
# it out).
if [ "${PELLIX_PACKAGE:-1}" != 0 ]; then
  bash scripts/test-package.sh || status=1
fi
# The whole suite again with the address and undefined-behaviour
# sanitizers, the core tests with the thread sanitizer (PELLIX_SANITIZERS=0
# leaves them out of a quick run).
if [ "${PELLIX_SANITIZERS:-1}" != 0 ]; then
  bash scripts/test-sanitizers.sh "$@" || status=1
fi
# A short run of each fuzz target (PELLIX_FUZZ=0 leaves it out).
if [ "${PELLIX_FUZZ:-1}" != 0 ]; then
  bash scripts/test-fuzz.sh || status=1
fi
exit $status
