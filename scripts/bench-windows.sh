#!/usr/bin/env bash
# Builds and runs the window benchmark (tools/window_bench.cpp) on a virtual
# display with a private session bus, in a throw-away home, and prints its
# figures.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh pellix_window_bench
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
SCRATCH=$(mktemp -d /tmp/pellix-bench.XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
mkdir -p "$SCRATCH/home" "$SCRATCH/run"
chmod 700 "$SCRATCH/run"
HOME=$SCRATCH/home XDG_RUNTIME_DIR=$SCRATCH/run XDG_CONFIG_HOME=$SCRATCH/home/.config \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- "$BUILD_DIR/tools/pellix_window_bench"
