#!/usr/bin/env bash
# The runner and the core's tests for Windows, for real: cross-built with
# MinGW-w64 against the Windows libraries of scripts/windows-deps.sh, run
# under Wine (a prefix in build/wine). Then zemrak-cli.exe trades against
# the Linux exchange simulator, directly and through an HTTP proxy, and a
# second copy of its token is refused (tests/windows/simulator_run.py).
# Needs the Linux build's exchange-sim (builds it when missing).
#
#   scripts/windows-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

ZEMRAK_WINDOWS_PREFIX=$(scripts/windows-deps.sh | tail -n 1)
export ZEMRAK_WINDOWS_PREFIX
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j"$(nproc)"

export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows-test: making the Wine prefix"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# One Wine server for the whole run: a test started just as the server of
# the step before shuts down fails before it runs (seen once, 0.03 s).
wineserver -p

# The decimal test's Python oracle runs here; the Windows test reads its answers.
DECIMAL_ORACLE_SEED=${DECIMAL_ORACLE_SEED:-$(shuf -i 1-4000000000 -n 1)}
python3 tests/tools/decimal_oracle.py "$DECIMAL_ORACLE_SEED" 14000 >build/mingw/decimal_oracle.txt
DECIMAL_ORACLE_FILE=$(winepath -w build/mingw/decimal_oracle.txt)
export DECIMAL_ORACLE_SEED DECIMAL_ORACLE_FILE
ctest --preset mingw -j"$(nproc)"

[ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build --preset default --target exchange-sim -j"$(nproc)" >/dev/null
rm -rf build/windows-run
python3 tests/windows/simulator_run.py build/default/sim/exchange-sim build/mingw/src/zemrak-cli.exe build/windows-run
