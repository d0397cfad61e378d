#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the local exchange
# simulator and captures its demo session with zemrak-cli. On a desktop (a
# display is set) it then opens the window zemrak with a temporary app
# folder: pick a token, type cycles and an amount, press "启动交易" and watch
# a run against the simulator; closing the window ends the demo. Without a
# display it says so and runs a few cycles with zemrak-cli instead: SUMMARY
# lines on the screen, the full process log in demo-run/cli.log.
# The money is the simulator's: nothing reaches a real exchange.
# Usage: scripts/demo.sh [cycles]   (default 5; the headless run only)
set -euo pipefail
cd "$(dirname "$0")/.."

cycles="${1:-5}"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then with_window=1; else with_window=0; fi
scripts/install-deps.sh
targets=(exchange-sim zemrak-cli)
if ((with_window)); then
    # The window needs the Qt part of the build, whatever an earlier configure chose.
    cmake --preset default -DZEMRAK_BUILD_GUI=ON >/dev/null
    targets+=(zemrak zemrak_sounds)
else
    cmake --preset default >/dev/null
fi
cmake --build --preset default -j"$(nproc)" --target "${targets[@]}"

work="$(mktemp -d -t zemrak-demo-XXXXXX)"
# The app folder is the user's alone (the program writes nowhere else).
mkdir -p -m 700 "$work/home"
mkdir -p demo-run
build=build/default
"$build/sim/exchange-sim" --work-dir "$work/sim" --write-settings "$work/home/zemrak_settings.json" \
    --log-level warning >"$work/sim.out" 2>demo-run/sim.log &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^ready$' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/sim.out" || { echo "exchange-sim did not start; see demo-run/sim.log" >&2; exit 1; }

export ZEMRAK_HOME="$work/home"
# The demo never sets the clock: the simulator's settings name its own SNTP
# port (not a plain host), which the window and the runner only measure the
# clock's offset against.
unset ZEMRAK_NTP_SERVER
echo "== capturing the simulator's demo session"
"$build/src/zemrak-cli" capture <"$work/sim/session.txt" 2>>demo-run/cli.log

if ((with_window)); then
    # Kept beside the demo's log, so the operator can paste it into the
    # window's "解析请求头" dialog (the window proves it against the simulator).
    cp "$work/sim/session.txt" demo-run/session.txt
    echo "== opening the window (app folder $work/home; process log in demo-run/window.log)"
    echo "   session for the window's 解析请求头 dialog: demo-run/session.txt"
    echo "   close the window to end the demo"
    "$build/src/gui/zemrak" 2>demo-run/window.log || true
    exit 0
fi

echo "== no display: running $cycles cycles of ZETA (ALPHA_101), 10 USDT each with zemrak-cli"
"$build/src/zemrak-cli" run --base-asset ALPHA_101 --symbol ZETA --cycles "$cycles" --amount 10 \
    --delay 1 2>>demo-run/cli.log
