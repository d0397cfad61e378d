#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests and runs with.
# Does nothing when all of them are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache file
  qt6-base-dev qt6-multimedia-dev libqcustomplot-dev
  libboost1.81-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
  zlib1g-dev libbrotli-dev libzstd-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy
  tinyproxy microsocks
  python3 python3-websockets python3-brotli python3-zstandard
  fonts-noto-cjk fonts-noto-color-emoji xvfb qt6-translations-l10n
)

# "install-deps.sh fuzz": also clang and its fuzzer and sanitizer runtimes.
case "${1:-}" in
  fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
  # "install-deps.sh windows": the MinGW-w64 cross compilers, Wine to run
  # what they build, and what fetches and unpacks Debian's source packages.
  windows) PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev) ;;
  # "install-deps.sh windows-package": also the installer builder and the
  # tools the window is looked at with under Wine.
  windows-package) PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev
                              nsis zip xdotool x11-apps imagemagick fonts-symbola) ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
