#!/usr/bin/env bash
# Compiles, for Windows, every source of the support, config and core
# libraries and of zemrak-cli, syntax only, with Debian's MinGW-w64 (posix
# threads). Debian ships no Windows builds of Boost, nlohmann/json, libcurl
# or OpenSSL, so their Linux headers are used, reached through a folder of
# links to just those header folders (the whole of /usr/include would bring
# glibc's headers, which clash with MinGW's). Nothing is linked.
#
#   scripts/windows-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."

compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null; then
  echo "Installing: g++-mingw-w64-x86-64-posix"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix
fi
scripts/install-deps.sh

headers=build/windows-check/include
rm -rf "$headers"
mkdir -p "$headers/openssl"
ln -s /usr/include/boost "$headers/boost"
ln -s /usr/include/nlohmann "$headers/nlohmann"
# libcurl's headers lie in the architecture's folder on Debian.
ln -s /usr/include/x86_64-linux-gnu/curl "$headers/curl"
# OpenSSL keeps two of its headers in the architecture's folder.
for header in /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h; do
  ln -sf "$header" "$headers/openssl/$(basename "$header")"
done

# One compiler a core; each source's messages land in a file of its own.
mkdir -p build/windows-check/messages
rm -f build/windows-check/messages/*
check_one() {
  local source="$1"
  local messages="build/windows-check/messages/$(echo "$source" | tr '/' '_').err"
  "$compiler" -std=c++20 -fsyntax-only -D_WIN32_WINNT=0x0A00 \
    -Isrc -I"$headers" "$source" 2>"$messages" || echo "$source" >>build/windows-check/failed
}
export -f check_one
export compiler headers
rm -f build/windows-check/failed
sources=(src/support/*.cpp src/config/*.cpp src/core/*.cpp src/cli/*.cpp)
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} bash -c 'check_one "$1"' _ {}

failed=0
if [ -f build/windows-check/failed ]; then
  failed=$(wc -l <build/windows-check/failed)
  while read -r source; do
    echo "== $source"
    head -n 20 "build/windows-check/messages/$(echo "$source" | tr '/' '_').err"
  done <build/windows-check/failed
fi
echo "windows-check: ${#sources[@]} sources, ${failed} failed"
[ "$failed" -eq 0 ]
