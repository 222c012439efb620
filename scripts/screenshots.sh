#!/usr/bin/env bash
# Refreshes the screenshots the README shows (docs/screenshots/*.png): starts
# the development server and the client on a virtual 1280x800 display with a
# private session bus, signs in as demo, chats with echo and saves the login
# dialog, the main window with its contacts and the chat window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh pellix-messenger
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
mkdir -p docs/screenshots
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
  dbus-run-session -- /usr/bin/python3 scripts/screenshots.py "$(realpath "$BUILD_DIR")/src/pellix-messenger" \
  docs/screenshots
