#!/usr/bin/env bash
# Builds everything and runs every test headless: a virtual display (Xvfb),
# a private session bus and an unlocked keyring, all stopped afterwards;
# then the Debian package (scripts/test-package.sh), the tests under the
# sanitizers (scripts/test-sanitizers.sh) and a short run of the fuzz targets
# (scripts/test-fuzz.sh). Ends with the wall time of each stage.
#
# The sanitizer and fuzz builds run beside the tests at the lowest priority
# (the AddressSanitizer build beside the main suite and the package test,
# the ThreadSanitizer and fuzz builds on beside the AddressSanitizer suite):
# the window tests take the display one at a time and leave the processors
# partly idle, and a niced compiler only takes what those tests leave.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/stages.sh
run_start=$(date +%s)
PELLIX_STAGE_TIMES=$(mktemp /tmp/pellix-stages.XXXXXX)
export PELLIX_STAGE_TIMES
trap 'rm -f "$PELLIX_STAGE_TIMES"' EXIT

on() { [ "${!1:-1}" != 0 ]; }  # PELLIX_PACKAGE=0, PELLIX_SANITIZERS=0, PELLIX_FUZZ=0 leave a part out

# Every package the run needs, in one go.
packages=("${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}")
on PELLIX_PACKAGE && packages+=("${PELLIX_PACKAGE_PACKAGES[@]}")
on PELLIX_FUZZ && packages+=("${PELLIX_FUZZ_PACKAGES[@]}")
stage "packages" pellix_install_packages "${packages[@]}"

stage "build (main)" bash scripts/build.sh

# The side builds, one after the other at the lowest priority, each leaving
# its exit status in $side/NAME.status for the run that needs it.
side=$(mktemp -d /tmp/pellix-side-builds.XXXXXX)
trap 'rm -rf "$PELLIX_STAGE_TIMES" "$side"' EXIT
side_builds() {
  local status
  if on PELLIX_SANITIZERS; then
    status=0; nice -n 19 bash scripts/test-sanitizers.sh build asan >"$side/asan.log" 2>&1 || status=$?
    echo "$status" >"$side/asan.status"
    status=0; nice -n 19 bash scripts/test-sanitizers.sh build tsan >"$side/tsan.log" 2>&1 || status=$?
    echo "$status" >"$side/tsan.status"
  fi
  if on PELLIX_FUZZ; then
    status=0; nice -n 19 bash scripts/test-fuzz.sh build >"$side/fuzz.log" 2>&1 || status=$?
    echo "$status" >"$side/fuzz.status"
  fi
}
side_builds &
side_pid=$!

# Waits for the side build NAME; true when it succeeded (its log's end is
# shown either way).
side_built() {
  local name=$1
  while [ ! -f "$side/$name.status" ] && kill -0 "$side_pid" 2>/dev/null; do sleep 2; done
  echo "--- $name build (made beside the tests)"
  if [ "$(cat "$side/$name.status" 2>/dev/null)" = 0 ]; then
    tail -n 3 "$side/$name.log"
    return 0
  fi
  cat "$side/$name.log" 2>/dev/null
  echo "the $name build failed"
  return 1
}

status=0
stage "tests (main suite)" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash scripts/test-session.sh "${PELLIX_BUILD_DIR:-build}" "$@" || status=1
# The Debian package: built from the same build folder, validated, then
# installed, started and purged in a throw-away root.
if on PELLIX_PACKAGE; then
  stage "package test" bash scripts/test-package.sh || status=1
fi
# The whole suite again with the address and undefined-behaviour
# sanitizers (while the thread sanitizer and fuzz trees are still being
# built beside it), the core tests with the thread sanitizer.
if on PELLIX_SANITIZERS; then
  if side_built asan; then
    bash scripts/test-sanitizers.sh run asan "$@" || status=1
  else
    status=1
  fi
  if side_built tsan; then
    bash scripts/test-sanitizers.sh run tsan "$@" || status=1
  else
    status=1
  fi
fi
# A short run of each fuzz target.
if on PELLIX_FUZZ; then
  if side_built fuzz; then
    bash scripts/test-fuzz.sh run || status=1
  else
    status=1
  fi
fi
wait "$side_pid" || true
stage_report $(($(date +%s) - run_start))
exit $status
