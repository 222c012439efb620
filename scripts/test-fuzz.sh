#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a while from its seed corpus.
# A crash, a leak, a sanitizer report or a broken invariant fails the run and
# leaves the input in build-fuzz/findings.
#
#   scripts/test-fuzz.sh                        # 20 seconds a target
#   PELLIX_FUZZ_SECONDS=600 scripts/test-fuzz.sh  # a longer hunt
#   PELLIX_FUZZ_RUNS=10000000 scripts/test-fuzz.sh  # a number of executions instead
#   PELLIX_FUZZ_MAX_LEN=4096     # inputs up to 4 KiB instead of 64 KiB
#   PELLIX_FUZZ_TARGETS="ini links"  # some of the targets only
#   scripts/test-fuzz.sh build | run      # one half only (test.sh builds beside the main suite)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/stages.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_FUZZ_PACKAGES[@]}"
export CCACHE_SLOPPINESS=pch_defines,time_macros

DIR=${PELLIX_FUZZ_BUILD_DIR:-build-fuzz}
FLAGS="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
ALL_TARGETS=(lines session_route ini settings links timestamp)
read -r -a TARGETS <<<"${PELLIX_FUZZ_TARGETS:-${ALL_TARGETS[*]}}"
for t in "${TARGETS[@]}"; do
  [[ " ${ALL_TARGETS[*]} " == *" $t "* ]] || { echo "no fuzz target '$t' (there are: ${ALL_TARGETS[*]})" >&2; exit 2; }
done
MAX_LEN=${PELLIX_FUZZ_MAX_LEN:-65536}

build() {
  if [ ! -f "$DIR/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELLIX_BUILD_GUI=OFF \
      -DPELLIX_BUILD_TESTS=OFF -DPELLIX_FUZZ=ON -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_C_FLAGS="$FLAGS" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  fi
  ninja -C "$DIR" "${TARGETS[@]/#/fuzz_}"
}

SECONDS_EACH=${PELLIX_FUZZ_SECONDS:-20}
RUNS=${PELLIX_FUZZ_RUNS:-}

# One target: its log in $DIR/fuzz_NAME.log, its status as the return value.
run_target() {
  local t=$1 corpus=$DIR/corpus/$1 limit
  mkdir -p "$corpus"
  limit=(-max_total_time="$SECONDS_EACH")
  [ -n "$RUNS" ] && limit=(-runs="$RUNS")
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizer-leaks.supp \
    "$DIR/tests/fuzz/fuzz_$t" "${limit[@]}" -max_len="$MAX_LEN" -timeout=10 -rss_limit_mb=1024 \
      -artifact_prefix="$DIR/findings/$t-" -print_final_stats=1 "$corpus" tests/fuzz/seeds/$t \
      >"$DIR/fuzz_$t.log" 2>&1
  echo $? >"$DIR/fuzz_$t.status"
}

# The targets run JOBS at a time (one processor each), their results
# printed in the targets' order.
JOBS=${PELLIX_FUZZ_JOBS:-$(nproc)}
run() {
  mkdir -p "$DIR/findings"
  local status=0 t
  for t in "${TARGETS[@]}"; do
    echo "fuzz_$t: ${RUNS:+$RUNS runs}${RUNS:-$SECONDS_EACH s}"
    rm -f "$DIR/fuzz_$t.status"
    run_target "$t" &
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  done
  wait
  for t in "${TARGETS[@]}"; do
    if [ "$(cat "$DIR/fuzz_$t.status" 2>/dev/null)" = 0 ]; then
      echo "fuzz_$t: $(grep -E "^stat::number_of_executed_units|^Done" "$DIR/fuzz_$t.log" | tr '\n' ' ')"
    else
      status=1
      echo "fuzz_$t FAILED (input kept in $DIR/findings):"
      tail -40 "$DIR/fuzz_$t.log"
    fi
  done
  return $status
}

case ${1:-} in
  build) stage "build (fuzz targets)" build ;;
  run) stage "fuzz runs" run ;;
  *) stage "build (fuzz targets)" build && stage "fuzz runs" run ;;
esac
