#!/usr/bin/env bash
# The demo: installs what is missing, builds, starts the local exchange
# simulator, captures its demo session with zemrak-cli and runs a few cycles.
# SUMMARY lines go to the screen; the full process log to demo-run/cli.log.
# Usage: scripts/demo.sh [cycles]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

cycles="${1:-5}"
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target exchange-sim zemrak-cli

work="$(mktemp -d -t zemrak-demo-XXXXXX)"
mkdir -p "$work/home" demo-run
build=build/default
"$build/sim/exchange-sim" --work-dir "$work/sim" --write-settings "$work/home/zemrak_settings.json" \
    --log-level warning >"$work/sim.out" 2>demo-run/sim.log &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^ready$' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/sim.out" || { echo "exchange-sim did not start; see demo-run/sim.log" >&2; exit 1; }

export ZEMRAK_HOME="$work/home"
echo "== capturing the simulator's demo session"
"$build/src/zemrak-cli" capture <"$work/sim/session.txt" 2>>demo-run/cli.log
echo "== running $cycles cycles of ZETA (ALPHA_101), 10 USDT each"
"$build/src/zemrak-cli" run --base-asset ALPHA_101 --symbol ZETA --cycles "$cycles" --amount 10 \
    --delay 1 2>>demo-run/cli.log
