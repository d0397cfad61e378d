#!/usr/bin/env bash
# The house style: every C++ file as .clang-format lays it out, and the names
# in the files changed within the day before the newest commit as .clang-tidy
# wants them (checking every file would take most of an hour on two cores).
# Needs a configured build folder with compile_commands.json (the argument;
# build/default when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"

mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files as .clang-format lays them out"

newest=$(git log -1 --format=%ct)
base=$(git rev-list -1 --before="$((newest - 86400))" HEAD || true)
if [ -n "$base" ]; then
  mapfile -t changed < <(git diff --name-only --diff-filter=AM "$base" HEAD -- '*.cpp' '*.hpp')
else
  changed=("${sources[@]}")
fi
# A changed header is checked through its own .cpp; files the build does not
# compile here (Windows-only, fuzz targets) are left out.
units=()
for file in "${changed[@]}"; do
  unit="${file%.hpp}.cpp"
  [ -f "$unit" ] || continue
  grep -q "\"file\": \"$PWD/$unit\"" "$build/compile_commands.json" || continue
  units+=("$unit")
done
mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u | sed '/^$/d')
if [ ${#units[@]} -eq 0 ]; then
  echo "clang-tidy: no changed file to check"
  exit 0
fi
printf '%s\n' "${units[@]}" | xargs -P"$(nproc)" -n1 clang-tidy -p "$build" --quiet 2>/dev/null
echo "clang-tidy: names in ${#units[@]} changed files as .clang-tidy wants them"
