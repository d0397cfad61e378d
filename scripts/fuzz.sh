#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60),
# starting from its committed seed corpus. Prints the executions of every
# target and any finding; exits non-zero when a target found something.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# New inputs go to build/fuzz/corpus/<target> (not committed); findings
# (crash-*, leak-*, timeout-*, oom-*) to build/fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(header_parser decimal json_config setting_numbers proxy stream_messages api_answers)
fi

scripts/install-deps.sh fuzz
cmake --preset fuzz >/dev/null
programs=()
for target in "${targets[@]}"; do programs+=("fuzz_${target}"); done
cmake --build --preset fuzz --target "${programs[@]}"

# config.json saves flush to disk on every run; a memory-backed folder keeps that cheap.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
summary=()
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus/${target}"
  findings="build/fuzz/findings/${target}"
  log="build/fuzz/${target}.log"
  mkdir -p "$corpus" "$findings"
  echo "== ${target}: ${seconds} s"
  set +e
  "build/fuzz/fuzz/fuzz_${target}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="${findings}/" \
    "$corpus" "fuzz/corpus/${target}" >"$log" 2>&1
  result=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  found=$(find "$findings" -type f | wc -l)
  line="${target}: ${runs} executions, ${found} finding(s)"
  if [ "$result" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    line+=" (exit ${result}; see ${log} and ${findings})"
    grep -m 20 -E 'ERROR|check failed|runtime error|SUMMARY' "$log" || true
  fi
  summary+=("$line")
done

echo
echo "== summary (${seconds} s a target)"
printf '%s\n' "${summary[@]}"
exit "$status"
