#!/usr/bin/env bash
# Configures (once) and builds the given targets (all when none are named).
# Used by run-dev.sh and test.sh; assumes the packages are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PELLIX_BUILD_DIR:-build}
# ccache and precompiled headers only mix with these settings.
export CCACHE_SLOPPINESS=pch_defines,time_macros
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$BUILD_DIR" "$@"
