#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)" "$@"
# The sources that build for Windows, compiled for it (syntax only); not
# when the arguments pick some tests.
if [ $# -eq 0 ]; then
  scripts/windows-check.sh
fi
