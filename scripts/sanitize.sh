#!/usr/bin/env bash
# Builds everything (core, runner, simulator, window, tests) with a sanitizer
# and runs the whole CTest suite under it. Any report fails the run.
#
#   scripts/sanitize.sh asan|tsan [ctest args]
#
# asan: AddressSanitizer + UndefinedBehaviorSanitizer, no recovery.
# tsan: ThreadSanitizer. Suppressions (third-party code only, one reason a
# line) are in tests/sanitizer-suppressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-}"
if [ "$kind" != "asan" ] && [ "$kind" != "tsan" ]; then
  echo "usage: scripts/sanitize.sh asan|tsan [ctest args]" >&2
  exit 2
fi
shift

scripts/install-deps.sh
cmake --preset "$kind"
cmake --build --preset "$kind" -j"$(nproc)"
ctest --preset "$kind" -j"$(nproc)" "$@"
