#!/usr/bin/env bash
# File transfer benchmark: two real clients and the development server on
# loopback TLS, under a virtual display; a generated file of MEGABYTES
# (default 1024) goes from one to the other. Prints MB/s of file data and the
# memory of each client.
#
#   scripts/bench-transfer.sh [MEGABYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh pellix-messenger
BUILD=$(pwd)/${PELLIX_BUILD_DIR:-build}
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" dbus-run-session -- \
  /usr/bin/python3 tools/transfer_clients_bench.py "$BUILD/src/pellix-messenger" "${1:-1024}"
