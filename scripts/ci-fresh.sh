#!/usr/bin/env bash
# Measures the test command as a fresh machine runs it: a throw-away clone of
# the committed work (HEAD), build folders of its own and ccache turned off,
# so every build compiles from nothing. Run it before landing a change to the
# build. Packages already installed here are not installed again, so the
# "packages" stage shows only the check; on a fresh Debian 12 machine that
# stage installs them all in one apt-get call.
#
#   scripts/ci-fresh.sh [TEST.SH ARGS...]
#   PELLIX_CI_FRESH_KEEP=1 scripts/ci-fresh.sh   # keep the clone and its logs
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d /tmp/pellix-ci-fresh.XXXXXX)
git clone -q --no-local . "$work/clone"
echo "fresh clone of $(git -C "$work/clone" rev-parse --short HEAD) in $work/clone (ccache off)"
status=0
(cd "$work/clone" && CCACHE_DISABLE=1 bash scripts/test.sh "$@") || status=$?
if [ "${PELLIX_CI_FRESH_KEEP:-0}" = 1 ]; then
  echo "kept: $work/clone"
else
  rm -rf "$work"
fi
exit $status
