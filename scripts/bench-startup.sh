#!/usr/bin/env bash
# Start-up benchmark: for ROUNDS alternating rounds (default 10), each on a
# fresh virtual display with a fresh home, the time from process start to the
# first mapped window (from X events) and RSS/PSS SETTLE seconds later
# (default 10), for the client at the login dialog, the client signed in to
# the development server, and a minimal wxGTK frame, as it is and with
# GDK_GL=disable as the client sets it (on a fresh display GTK otherwise
# probes OpenGL first). Prints each round and then medians, min-max and the
# ratios to both minimal frames.
#
#   scripts/bench-startup.sh [ROUNDS] [SETTLE]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
ROUNDS=${1:-10}
SETTLE=${2:-10}
source scripts/deps.sh
pellix_install_packages "${PELLIX_BUILD_PACKAGES[@]}" "${PELLIX_RUN_PACKAGES[@]}" "${PELLIX_TEST_PACKAGES[@]}"
bash scripts/build.sh pellix-messenger pellix_startup_probe pellix_minimal_frame
BUILD=$ROOT/${PELLIX_BUILD_DIR:-build}

WORK=$(mktemp -d /tmp/pellix-startup.XXXXXX)
trap 'kill $SERVER_PID 2>/dev/null; rm -rf "$WORK"' EXIT
bash tests/server/make_certs.sh "$WORK/certs" >/dev/null
coproc SERVER { exec /usr/bin/python3 "$ROOT/tests/server/pellix_server.py" --dev "$ROOT/tests/server/dev_accounts.json" \
  --cert "$WORK/certs/server.pem" --key "$WORK/certs/server.key"; }
SERVER_PID=$SERVER_PID
read -r -t 20 ready <&"${SERVER[0]}"
PORT=$(printf '%s' "$ready" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["port"])')
printf '[server]\nname = Pellix Dev Server\nhost = localhost\nport = %s\ncafile = %s\n' "$PORT" "$WORK/certs/ca.pem" \
  > "$WORK/client.conf"

# One measurement on its own display and session bus: prints a JSON line.
cat > "$WORK/one.sh" <<'ONE'
#!/usr/bin/env bash
set -euo pipefail
subject=$1 work=$2 build=$3 settle=$4
home=$(mktemp -d "$work/home.XXXXXX")
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_RUNTIME_DIR=$home/run PELLIX_RESTORE_PORT=$((40000 + RANDOM % 20000))
mkdir -p "$XDG_CONFIG_HOME/PellixMessenger" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cd "$work"
case $subject in
  login) exec "$build/tools/pellix_startup_probe" "$settle" "$build/src/pellix-messenger" ;;
  signed_in)
    printf '%s' '{"username": "demo", "remember": true, "autologin": true, "autologin_mode": "password", "password_fallback": "ZGVtbw=="}' \
      > "$XDG_CONFIG_HOME/PellixMessenger/user_settings.json"
    exec "$build/tools/pellix_startup_probe" "$settle" "$build/src/pellix-messenger" ;;
  minimal) exec "$build/tools/pellix_startup_probe" "$settle" "$build/tools/pellix_minimal_frame" ;;
  minimal_nogl) GDK_GL=disable exec "$build/tools/pellix_startup_probe" "$settle" "$build/tools/pellix_minimal_frame" ;;
esac
ONE

RESULTS=$WORK/results.jsonl
for round in $(seq "$ROUNDS"); do
  for subject in login minimal signed_in minimal_nogl; do
    line=$(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" \
      dbus-run-session -- bash "$WORK/one.sh" "$subject" "$WORK" "$BUILD" "$SETTLE" 2>/dev/null | tail -1)
    echo "round $round $subject $line"
    printf '{"subject": "%s", "m": %s}\n' "$subject" "$line" >> "$RESULTS"
  done
done

/usr/bin/python3 - "$RESULTS" <<'PY'
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
def pick(subject, key):
    return [r["m"][key] for r in rows if r["subject"] == subject and r["m"][key] >= 0]
med = {}
print("\n%-12s %22s %22s %22s" % ("", "first window (ms)", "RSS (MB)", "PSS (MB)"))
for subject in ("login", "signed_in", "minimal", "minimal_nogl"):
    cells = []
    for key, scale in (("map_ms", 1), ("rss_kb", 1024), ("pss_kb", 1024)):
        v = [x / scale for x in pick(subject, key)]
        if not v:
            cells.append("%22s" % "n/a")
            continue
        med[(subject, key)] = statistics.median(v)
        cells.append("%8.1f (%5.1f-%5.1f)" % (statistics.median(v), min(v), max(v)))
    print("%-12s %s" % (subject, " ".join(cells)))
for minimal in ("minimal", "minimal_nogl"):
    for key, what in (("map_ms", "start time"), ("rss_kb", "RSS")):
        base = med.get((minimal, key))
        if not base:
            continue
        for subject in ("login", "signed_in"):
            if (subject, key) in med:
                print("%s %s / %s: %.2f" % (what, subject, minimal, med[(subject, key)] / base))
PY
