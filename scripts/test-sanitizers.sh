#!/usr/bin/env bash
# Builds the tests twice more and runs them inside a display and a private
# session bus as the main suite does: the whole suite (core, windows and the
# program end to end) with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the core tests with ThreadSanitizer. Any sanitizer report fails the
# run. Extra arguments go to CTest (both runs).
#
#   scripts/test-sanitizers.sh [CTEST ARGS...]     # both builds, then both runs
#   scripts/test-sanitizers.sh build asan|tsan     # one build only
#   scripts/test-sanitizers.sh run asan|tsan [CTEST ARGS...]  # one run of a made build
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/stages.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
export CCACHE_SLOPPINESS=pch_defines,time_macros

ASAN=${PELLIX_ASAN_BUILD_DIR:-build-asan}
TSAN=${PELLIX_TSAN_BUILD_DIR:-build-tsan}

configure() {  # build dir, sanitizer flags, GUI ON or OFF, then the targets to build
  local dir=$1 flags=$2 gui=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLIX_BUILD_GUI="$gui" \
    -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer $flags" -DCMAKE_C_FLAGS="-O1 -g -fno-omit-frame-pointer $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
  ninja -C "$dir" "$@"
}

build() {  # asan or tsan
  case $1 in
    asan) stage "build (AddressSanitizer)" configure "$ASAN" "-fsanitize=address,undefined -fno-sanitize-recover=undefined" ON \
            pellix_core_tests pellix_gui_tests pellix-messenger pellix-help-view ;;
    tsan) stage "build (ThreadSanitizer)" configure "$TSAN" "-fsanitize=thread" OFF pellix_core_tests ;;
    *) echo "no sanitizer build '$1' (there are: asan tsan)" >&2; return 2 ;;
  esac
}

in_session() {  # build dir, then CTest arguments
  local dir=$1
  shift
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
    dbus-run-session -- bash scripts/test-session.sh "$dir" -E "^test_server_selftest$" "$@"
}

run() {  # asan or tsan, then CTest arguments
  local kind=$1
  shift
  case $kind in
    # The leak check reads the thread-local blocks it saw through
    # __tls_get_addr; once libcurl and its TLS libraries are unloaded after
    # the last request, this runtime still reads their stale blocks at exit
    # and its tracer crashes ("Tracer caught signal 11", a bogus DTLS range).
    # Without the interception those blocks are not scanned for pointers,
    # which can only add leak reports, never hide one.
    asan) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0 \
            LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizer-leaks.supp \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            stage "tests (AddressSanitizer)" in_session "$ASAN" "$@" ;;
    tsan) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/sanitizer-threads.supp \
            stage "tests (ThreadSanitizer)" in_session "$TSAN" "$@" ;;
    *) echo "no sanitizer run '$kind' (there are: asan tsan)" >&2; return 2 ;;
  esac
}

case ${1:-} in
  build) build "$2" ;;
  run) shift; kind=$1; shift; run "$kind" "$@" ;;
  *)
    build asan
    build tsan
    status=0
    run asan "$@" || status=1
    run tsan "$@" || status=1
    exit $status ;;
esac
