#!/usr/bin/env bash
# Endurance run: COPIES runners (one token each, one app folder) against one
# simulator for MINUTES minutes, with a fault every ~30 s (outages, drops,
# server errors, lost reports, 429s, price steps, reports sent twice or out
# of order, partial fills whose reports are lost); the last copy's token is
# priced above 20 USDT, so that a buy is less than one token. Then every copy
# is stopped and the books are checked against the simulator's cash flow.
#   scripts/endurance.sh [COPIES] [MINUTES]      (defaults 4 and 6)
# The binaries of build/default (built when missing) or of $ZEMRAK_BUILD_DIR.
# ZEMRAK_ENDURANCE_SEED picks the fault sequence (default: the time).
# A benchmark, not a test of the suite: it fails when an account is not
# clean (an open order, or a remainder of a step or more worth 0.2 USDT or
# more) or a copy's own result differs from its token's cash flow by more
# than 0.05 USDT.
set -euo pipefail
cd "$(dirname "$0")/.."

copies=${1:-4}
minutes=${2:-6}
build=${ZEMRAK_BUILD_DIR:-build/default}
seed=${ZEMRAK_ENDURANCE_SEED:-$(date +%s)}
if [ ! -x "$build/sim/exchange-sim" ] || [ ! -x "$build/src/zemrak-cli" ]; then
  cmake --preset default
  cmake --build --preset default -j"$(nproc)" --target exchange-sim zemrak-cli
fi
tokens=8
[ "$copies" -le "$tokens" ] || tokens=$copies

work=$(mktemp -d)
echo "== endurance: $copies copies, $minutes minutes, fault seed $seed, folder $work"
mkdir -p "$work/home"
"$build/sim/exchange-sim" --work-dir "$work/sim" --write-settings "$work/home/zemrak_settings.json" \
  --token-count "$tokens" --usdt 5000 --trades-per-second 10 --log-level warning \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
runner_pids=()
cleanup() {
  for pid in "${runner_pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do grep -q '^ready$' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$work/sim.out" || { echo "exchange-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
control_url=$(sed -n 's/^control_url=//p' "$work/sim.out")
export ZEMRAK_HOME="$work/home" ZEMRAK_WAIT_SCALE=0.1

# The simulator's control surface: control '{"key": value}' or control state.
control() {
  /usr/bin/python3 - "$control_url" "$work/sim/ca.pem" "$1" <<'EOF'
import json, ssl, sys, urllib.request
url, ca, body = sys.argv[1], sys.argv[2], sys.argv[3]
context = ssl.create_default_context(cafile=ca)
if body == "state":
    request = urllib.request.Request(url + "/state")
else:
    request = urllib.request.Request(url + "/control", data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
with urllib.request.urlopen(request, context=context, timeout=30) as answer:
    sys.stdout.write(answer.read().decode())
EOF
}

"$build/src/zemrak-cli" capture <"$work/sim/session.txt" >"$work/capture.out" 2>&1 ||
  { echo "capture failed" >&2; cat "$work/capture.out" >&2; exit 1; }
assets=$(control state | /usr/bin/python3 -c 'import json,sys; print(" ".join(sorted(json.load(sys.stdin)["prices"])))')
read -r -a asset_list <<<"$assets"
pricey=${asset_list[$((copies - 1))]}
control "{\"price\": {\"$pricey\": \"25\"}}" >/dev/null
echo "   $pricey is priced 25 USDT"
for ((i = 0; i < copies; i++)); do
  asset=${asset_list[$i]}
  "$build/src/zemrak-cli" run --base-asset "$asset" --cycles 1000000 --amount 10 --delay 1 \
    >"$work/copy-$asset.out" 2>"$work/copy-$asset.err" &
  runner_pids+=($!)
done

# One fault about every 30 s, drawn from the seed.
RANDOM=$seed
end=$((SECONDS + minutes * 60))
while [ $SECONDS -lt $((end - 20)) ]; do
  sleep $((25 + RANDOM % 11))
  [ $SECONDS -lt $((end - 20)) ] || break
  token=${asset_list[$((RANDOM % copies))]}
  case $((RANDOM % 9)) in
    0) echo "  fault at ${SECONDS}s: a 2 s outage"; control '{"outage": {"ms": 2000}}' >/dev/null ;;
    1) echo "  fault at ${SECONDS}s: the streams drop"; control '{"drop_streams": true}' >/dev/null ;;
    2) echo "  fault at ${SECONDS}s: 10 s of 5% server errors"
       control '{"faults": {"server_error_share": 0.05}}' >/dev/null; sleep 10
       control '{"faults": {"server_error_share": 0}}' >/dev/null ;;
    3) echo "  fault at ${SECONDS}s: a lost report"; control '{"outage": {"ms": 400, "lose_reports": true}}' >/dev/null ;;
    4) echo "  fault at ${SECONDS}s: a 429 burst"
       control '{"rate_limit": {"share": 0.5, "retry_after_s": 2}}' >/dev/null; sleep 5
       control '{"rate_limit": {"share": 0}}' >/dev/null ;;
    5) price=$(control state | /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['prices']['$token'])")
       step=$(/usr/bin/python3 -c "from decimal import Decimal as D; print((D('$price') * D('1.02')).quantize(D('0.00000001')))")
       echo "  fault at ${SECONDS}s: $token steps from $price to $step"
       control "{\"price\": {\"$token\": \"$step\"}}" >/dev/null ;;
    6) echo "  fault at ${SECONDS}s: 10 s of reports sent twice"
       control '{"duplicate_reports": 0.5}' >/dev/null; sleep 10
       control '{"duplicate_reports": 0}' >/dev/null ;;
    7) echo "  fault at ${SECONDS}s: 10 s of reports out of order"
       control '{"reorder_reports_ms": 300}' >/dev/null; sleep 10
       control '{"reorder_reports_ms": 0}' >/dev/null ;;
    8) mode=$(control state | /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['fill_mode'])")
       echo "  fault at ${SECONDS}s: 10 s of partial fills, a buy's reports lost"
       control '{"fill_mode": "partial", "partial_parts": 3, "partial_interval_ms": 60, "outage": {"ms": 150, "after": "BUY", "lose_reports": true}}' >/dev/null
       sleep 10
       control "{\"fill_mode\": \"$mode\"}" >/dev/null ;;
  esac
done
now=$SECONDS
[ "$now" -ge "$end" ] || sleep $((end - now))

echo "== stopping every copy"
codes=()
for pid in "${runner_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${runner_pids[@]}"; do
  code=0
  wait "$pid" || code=$?
  codes+=("$code")
done
runner_pids=()
control state >"$work/state.json"

/usr/bin/python3 - "$work" "$copies" "${codes[*]}" "${asset_list[@]:0:$copies}" <<'EOF'
import json, re, sys
from decimal import Decimal as D
work, copies, codes, assets = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4:]
state = json.load(open(work + "/state.json"))
failed = False
print(f"{'copy':<12}{'exit':>5}{'cycles':>8}{'own result':>13}{'cash flow':>13}{'bought':>11}{'sold':>11}"
      f"{'commission':>12}{'open':>6}{'left':>12}")
for asset, code in zip(assets, codes):
    out = open(f"{work}/copy-{asset}.out", encoding="utf-8").read()
    cycles = re.search(r"完成轮次: (\d+)/", out)
    own = re.search(r"📊 本次运行成交盈亏: (\S+) USDT", out)
    flow = state["cash_flow"].get(asset, {"bought_usdt": "0", "sold_usdt": "0", "usdt_commission": "0", "net_usdt": "0"})
    open_orders = sum(1 for order in state["open_orders"] if order["baseAsset"] == asset)
    left = D(state["tokens"].get(asset, {"amount": "0"})["amount"])
    price = D(state["prices"][asset])
    own_value = D(own.group(1)) if own else None
    net = D(flow["net_usdt"])
    print(f"{asset:<12}{code:>5}{cycles.group(1) if cycles else '-':>8}{own.group(1) if own else '-':>13}"
          f"{net:>13.4f}{D(flow['bought_usdt']):>11.2f}{D(flow['sold_usdt']):>11.2f}"
          f"{D(flow['usdt_commission']):>12.4f}{open_orders:>6}{left:>12}")
    if open_orders or (left >= D("0.01") and left * price >= D("0.2")):
        print(f"  !! {asset}: the account is not clean"); failed = True
    if own_value is None or abs(own_value - net) > D("0.05"):
        print(f"  !! {asset}: own result and cash flow differ"); failed = True
print("FAILED" if failed else "OK: every account clean, every own result within 0.05 USDT of its cash flow")
sys.exit(1 if failed else 0)
EOF
