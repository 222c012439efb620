#!/usr/bin/env bash
# Builds everything and runs every test headless: a virtual display (Xvfb),
# a private session bus and an unlocked keyring, all stopped afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash scripts/test-session.sh "$BUILD_DIR" "$@"
