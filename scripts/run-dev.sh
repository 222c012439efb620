#!/usr/bin/env bash
# Starts a local development chat server on loopback (with a fresh test
# certificate authority), writes a client.conf that points at it into .run/,
# and starts the client there. Demo users: demo/demo and friend/friend.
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

# The server prints {"port": N, ...} once it listens.
coproc SERVER { exec /usr/bin/python3 "$ROOT/tests/server/pellix_server.py" --dev "$ROOT/tests/server/dev_accounts.json" \
  --port "${PELLIX_DEV_PORT:-0}" --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key"; }
SERVER_PID=$SERVER_PID
trap 'kill $SERVER_PID 2>/dev/null; wait $SERVER_PID 2>/dev/null' EXIT
read -r -t 20 ready <&"${SERVER[0]}" || { echo "The development server did not start." >&2; exit 1; }
PORT=$(printf '%s' "$ready" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])')

cat > "$WORK/client.conf" <<CONF
[server]
name = Pellix Dev Server
host = localhost
port = $PORT
cafile = $WORK/certs/ca.pem
CONF

echo "Development server on localhost:$PORT. Sign in as demo (password demo) and chat with echo;"
echo "a second client, run by another machine user, can sign in as friend (password friend)."
cd "$WORK"
"$ROOT/$BUILD_DIR/src/pellix-messenger" "$@"
