#!/usr/bin/env bash
# The house style: every C++ file as .clang-format lays it out, and the names
# in the files changed since a base as .clang-tidy wants them (checking every
# file's names takes long on two cores). The base is ZEMRAK_STYLE_BASE when
# set, else the newest commit older than a day before the newest commit;
# every file when there is none (a history all within a day, a shallow clone).
# Needs a configured build folder with compile_commands.json (the argument;
# build/default when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
database="$build/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "style-check: $database is missing: configure the build first" >&2
  exit 2
fi

listed=$(git ls-files -z -- '*.cpp' '*.hpp' | tr '\0' '\n')
mapfile -t sources <<<"$listed"
if [ -z "$listed" ]; then
  echo "style-check: git lists no C++ file here" >&2
  exit 2
fi
printf '%s\0' "${sources[@]}" | xargs -0 clang-format --dry-run --Werror
echo "clang-format: ${#sources[@]} files as .clang-format lays them out"

newest=$(git log -1 --format=%ct)
base="${ZEMRAK_STYLE_BASE:-$(git rev-list -1 --before="$((newest - 86400))" HEAD || true)}"
if [ -n "$base" ]; then
  changed_list=$(git diff -z --no-renames --name-only --diff-filter=AM "$base" HEAD -- '*.cpp' '*.hpp' | tr '\0' '\n')
  echo "clang-tidy: the files changed since $(git rev-parse --short "$base")"
else
  changed_list="$listed"
  echo "clang-tidy: no commit older than a day before the newest: every file"
fi
# A changed header is checked through its own .cpp (or, header-only, through
# the files that include it, when they changed too); files the build does
# not compile here (Windows-only, fuzz targets) are left out.
units=()
while IFS= read -r file; do
  [ -n "$file" ] || continue
  case "$file" in
    *.hpp) unit="${file%.hpp}.cpp" ;;
    *) unit="$file" ;;
  esac
  [ -f "$unit" ] || continue
  grep -qF "\"file\": \"$PWD/$unit\"" "$database" || continue
  units+=("$unit")
done <<<"$changed_list"
if [ ${#units[@]} -eq 0 ]; then
  echo "clang-tidy: no changed file to check"
  exit 0
fi
mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u)
# clang-tidy's count of the warnings it hid in other people's headers is noise.
printf '%s\0' "${units[@]}" | xargs -0 -P"$(nproc)" -n1 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings\? generated\.$' >&2)
echo "clang-tidy: names in ${#units[@]} files as .clang-tidy wants them"
