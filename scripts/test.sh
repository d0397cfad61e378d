#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The program refuses to write into folders group or others may write: the
# folders the tests make follow Debian's usual umask, whatever the caller's.
umask 022

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)" "$@"
# The layout and the names (.clang-format, .clang-tidy), then the runner and
# the core's tests built for Windows and run under Wine, against the
# simulator too; not when the arguments pick some tests.
if [ $# -eq 0 ]; then
  scripts/style-check.sh build/default
  scripts/windows-test.sh
fi
