#!/usr/bin/env bash
# Builds everything and runs every test headless: a virtual display (Xvfb),
# a private session bus and an unlocked keyring, all stopped afterwards;
# then the Debian package (scripts/test-package.sh), the tests under the
# sanitizers (scripts/test-sanitizers.sh) and a short run of the fuzz targets
# (scripts/test-fuzz.sh). Ends with the wall time of each stage.
#
# The sanitizer and fuzz builds run beside the main suite and the package
# test at the lowest priority: the window tests take the display one at a
# time and leave the processors partly idle, and a niced compiler only
# takes what those tests leave.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/stages.sh
run_start=$(date +%s)
PELLIX_STAGE_TIMES=$(mktemp /tmp/pellix-stages.XXXXXX)
export PELLIX_STAGE_TIMES
side_log=$(mktemp /tmp/pellix-side-builds.XXXXXX)
trap 'rm -f "$PELLIX_STAGE_TIMES" "$side_log"' EXIT

on() { [ "${!1:-1}" != 0 ]; }  # PELLIX_PACKAGE=0, PELLIX_SANITIZERS=0, PELLIX_FUZZ=0 leave a part out

# Every package the run needs, in one go.
packages=("${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}")
on PELLIX_PACKAGE && packages+=("${PELLIX_PACKAGE_PACKAGES[@]}")
on PELLIX_FUZZ && packages+=("${PELLIX_FUZZ_PACKAGES[@]}")
stage "packages" pellix_install_packages "${packages[@]}"

stage "build (main)" bash scripts/build.sh

side_builds() {
  local status=0
  if on PELLIX_SANITIZERS; then
    nice -n 19 bash scripts/test-sanitizers.sh build asan || status=1
    nice -n 19 bash scripts/test-sanitizers.sh build tsan || status=1
  fi
  if on PELLIX_FUZZ; then
    nice -n 19 bash scripts/test-fuzz.sh build || status=1
  fi
  return $status
}
side_builds >"$side_log" 2>&1 &
side_pid=$!

status=0
stage "tests (main suite)" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash scripts/test-session.sh "${PELLIX_BUILD_DIR:-build}" "$@" || status=1
# The Debian package: built from the same build folder, validated, then
# installed, started and purged in a throw-away root.
if on PELLIX_PACKAGE; then
  stage "package test" bash scripts/test-package.sh || status=1
fi

side_status=0
wait "$side_pid" || side_status=$?
echo "--- sanitizer and fuzz builds (made beside the tests above)"
tail -n 30 "$side_log"
if [ "$side_status" != 0 ]; then
  echo "the sanitizer or fuzz builds failed:"
  cat "$side_log"
  status=1
else
  # The whole suite again with the address and undefined-behaviour
  # sanitizers, the core tests with the thread sanitizer.
  if on PELLIX_SANITIZERS; then
    bash scripts/test-sanitizers.sh run asan "$@" || status=1
    bash scripts/test-sanitizers.sh run tsan "$@" || status=1
  fi
  # A short run of each fuzz target.
  if on PELLIX_FUZZ; then
    bash scripts/test-fuzz.sh run || status=1
  fi
fi
stage_report $(($(date +%s) - run_start))
exit $status
