#!/bin/sh
# Every C++ source of the project opens with its licence line.
cd "$(dirname "$0")/../.." || exit 1
missing=$(find src tests sim bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' | sort |
  while IFS= read -r file; do
    [ "$(head -n 1 "$file")" = "// SPDX-License-Identifier: GPL-3.0-or-later" ] || echo "$file"
  done)
[ -z "$missing" ] && exit 0
echo "no SPDX licence line at the top of:"
echo "$missing"
exit 1
