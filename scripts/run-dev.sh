#!/usr/bin/env bash
# Starts a local development chat server on loopback (with a fresh test
# certificate authority), writes a client.conf that points at it into .run/,
# and starts the client there. Demo users: demo/demo and friend/friend.
# With PELLIX_DEV_SECOND_SERVER=1 a second development server (its own
# users, see tests/server/dev_accounts_second.json) runs beside the first and
# client.conf lists both, so the User Directory merges the two.
# The server also serves an update feed announcing the release after this
# build's version, so "Check for Updates" (and the check at every sign-in)
# offers it; PELLIX_DEV_UPDATE_OFFER=0 leaves the feed out.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}"
bash scripts/build.sh pellix-messenger
BUILD_DIR=${PELLIX_BUILD_DIR:-build}

WORK=$ROOT/.run
mkdir -p "$WORK"
bash tests/server/make_certs.sh "$WORK/certs" >/dev/null

# The version this build calls itself; the feed announces the next one.
FEED_ARGS=()
if [ "${PELLIX_DEV_UPDATE_OFFER:-1}" != 0 ]; then
  VERSION_TAG=$(sed -n 's/^PELLIX_VERSION_TAG:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
  [ -n "$VERSION_TAG" ] && FEED_ARGS=(--update-feed "$VERSION_TAG")
fi

# The server prints {"port": N, ...} once it listens.
coproc SERVER { exec /usr/bin/python3 "$ROOT/tests/server/pellix_server.py" --dev "$ROOT/tests/server/dev_accounts.json" \
  --port "${PELLIX_DEV_PORT:-0}" --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key" "${FEED_ARGS[@]}"; }
SERVER_PID=$SERVER_PID
SECOND_PID=
trap 'kill $SERVER_PID $SECOND_PID 2>/dev/null; wait $SERVER_PID $SECOND_PID 2>/dev/null' EXIT
read -r -t 20 ready <&"${SERVER[0]}" || { echo "The development server did not start." >&2; exit 1; }
PORT=$(printf '%s' "$ready" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])')
FEED_URL=$(printf '%s' "$ready" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin).get("update_feed", ""))')
UPDATES_CONF=
if [ -n "$FEED_URL" ]; then
  UPDATES_CONF="
[updates]
feed_url = $FEED_URL"
fi

SECOND_CONF=
if [ "${PELLIX_DEV_SECOND_SERVER:-0}" = 1 ]; then
  rm -f "$WORK/second-server.out"
  /usr/bin/python3 "$ROOT/tests/server/pellix_server.py" --dev "$ROOT/tests/server/dev_accounts_second.json" \
    --port 0 --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key" > "$WORK/second-server.out" &
  SECOND_PID=$!
  for _ in $(seq 200); do [ -s "$WORK/second-server.out" ] && break; sleep 0.1; done
  SECOND_PORT=$(/usr/bin/python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["port"])' \
    "$WORK/second-server.out") || { echo "The second development server did not start." >&2; exit 1; }
  SECOND_CONF="
[server:Second Dev Server]
host = localhost
port = $SECOND_PORT
cafile = $WORK/certs/ca.pem"
fi

cat > "$WORK/client.conf" <<CONF
[server]
name = Pellix Dev Server
host = localhost
port = $PORT
cafile = $WORK/certs/ca.pem
$SECOND_CONF
$UPDATES_CONF
CONF

echo "Development server on localhost:$PORT. Sign in as demo (password demo) and chat with echo;"
echo "a second client, run by another machine user, can sign in as friend (password friend)."
[ -n "$SECOND_PID" ] && echo "Second development server on localhost:$SECOND_PORT (Second Dev Server): demo, friend and nora."
[ -n "$FEED_URL" ] && echo "Update feed on $FEED_URL: signing in (or Check for Updates, Alt+P) offers the next release."
cd "$WORK"
# The feed's certificate comes from the throw-away CA too.
PELLIX_UPDATE_CA_FILE="$WORK/certs/ca.pem" "$ROOT/$BUILD_DIR/src/pellix-messenger" "$@"
