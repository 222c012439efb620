#!/usr/bin/env bash
# Runs inside the display and the private session bus that test.sh made:
# gives the tests a throw-away home, starts the services they talk to, runs
# CTest and stops the services again. Extra arguments go to CTest.
set -uo pipefail
BUILD_DIR=$1
shift
ROOT=$(pwd)
SCRATCH=$(mktemp -d /tmp/pellix-tests.XXXXXX)
export HOME=$SCRATCH/home XDG_RUNTIME_DIR=$SCRATCH/run XDG_CONFIG_HOME=$SCRATCH/home/.config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# Secret Service for the credential store, unlocked so nothing prompts.
printf '%s' pellix-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done

cd "$BUILD_DIR"
ctest --output-on-failure --timeout 300 -j2 "$@"
