#!/usr/bin/env bash
# Times the stages of a test run. Sourced by test.sh and the scripts it calls:
# `stage NAME COMMAND...` runs the command and, when test.sh has set
# PELLIX_STAGE_TIMES to a file, notes how long it took and how it ended;
# `stage_report` prints that table (test.sh does at its very end).

stage() {
  local name=$1 start end status
  shift
  start=$(date +%s.%N)
  status=0
  "$@" || status=$?
  end=$(date +%s.%N)
  if [ -n "${PELLIX_STAGE_TIMES:-}" ]; then
    printf '%s\t%s\t%s\n' "$name" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", b - a }')" "$status" \
      >>"$PELLIX_STAGE_TIMES"
  fi
  return $status
}

stage_report() {  # the table of what `stage` noted, with the whole run's wall time
  local total=$1
  [ -n "${PELLIX_STAGE_TIMES:-}" ] && [ -f "$PELLIX_STAGE_TIMES" ] || return 0
  echo
  echo "Stage times (wall clock):"
  awk -F '\t' '{ printf "  %-34s %6d s  %s\n", $1, $2, ($3 == 0 ? "ok" : "FAILED (" $3 ")") }' "$PELLIX_STAGE_TIMES"
  printf '  %-34s %6d s  (%d min %d s)\n' "whole run" "$total" $((total / 60)) $((total % 60))
}
