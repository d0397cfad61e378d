#!/usr/bin/env bash
# Builds the Windows libraries the programs link — zlib, OpenSSL, libcurl
# (OpenSSL and zlib) and GoogleTest — from Debian's source packages with
# MinGW-w64, into a cache folder named after their versions:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zemrak-windows/<versions>/prefix
#
# and points .../zemrak-windows/current at it. Each library is built only
# when its stamp is missing, so a second run builds nothing. The sources
# come through apt ("apt-get source"), which checks them against the
# archive's signed index, from deb-src entries made out of the machine's own
# Debian entries in a private apt configuration; the system's sources are
# left as they are. Boost (header-only parts) and nlohmann/json are Debian's
# own headers, reached through links in the prefix.
#
#   scripts/windows-deps.sh          prints the prefix on its last line
#
# A library whose newest source the archive no longer has is built from the
# newest one it has, loudly, and listed in <versions>/older-sources.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)

scripts/install-deps.sh windows

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/zemrak-windows"
jobs=$(nproc)
host=x86_64-w64-mingw32

# shellcheck source=scripts/debian-sources.sh
source scripts/debian-sources.sh
for package in zlib openssl curl googletest; do
  fetch "$package" || exit 1
done

key="zlib-${version[zlib]}_openssl-${version[openssl]}_curl-${version[curl]}_googletest-${version[googletest]}"
key="${key//:/+}"
build_root="$cache_root/$key"
prefix="$build_root/prefix"
mkdir -p "$build_root/stamps" "$prefix/include" "$prefix/lib"

stamp() { [ -f "$build_root/stamps/$1" ]; }
failed() {
  tail -n 40 "$build_root/$1.log" >&2
  echo "windows-deps: $1 failed; see $build_root/$1.log" >&2
  exit 1
}
done_with() { touch "$build_root/stamps/$1"; echo "windows-deps: $1 built"; }

if ! stamp zlib; then
  source="${source_dir[zlib]}"
  (cd "$source" && CHOST="$host" ./configure --static --prefix="$prefix" &&
    make -j"$jobs" libz.a && make install) >"$build_root/zlib.log" 2>&1 || failed zlib
  done_with zlib
fi

if ! stamp openssl; then
  source="${source_dir[openssl]}"
  # OpenSSL reads its configuration from its folder at start: on Windows
  # that is the administrators' folder its own builds use, never a path a
  # user could create (such as this cache's path on drive C:).
  (cd "$source" &&
    ./Configure mingw64 --cross-compile-prefix="$host-" no-shared no-tests no-module \
      --prefix="$prefix" --libdir=lib --openssldir="C:/Program Files/Common Files/SSL" &&
    make -j"$jobs" build_libs && make install_dev) >"$build_root/openssl.log" 2>&1 || failed openssl
  done_with openssl
fi

cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64.cmake"
             -DZEMRAK_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix")

if ! stamp curl; then
  source="${source_dir[curl]}"
  rm -rf "$build_root/build-curl"
  (cmake -S "$source" -B "$build_root/build-curl" "${cmake_cross[@]}" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
      -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
      -DCURL_DISABLE_LDAP=ON -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF \
      -DCURL_USE_LIBPSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none &&
    cmake --build "$build_root/build-curl" -j"$jobs" &&
    cmake --install "$build_root/build-curl") >"$build_root/curl.log" 2>&1 || failed curl
  done_with curl
fi

if ! stamp googletest; then
  source="${source_dir[googletest]}"
  rm -rf "$build_root/build-googletest"
  (cmake -S "$source" -B "$build_root/build-googletest" "${cmake_cross[@]}" \
      -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF &&
    cmake --build "$build_root/build-googletest" -j"$jobs" &&
    cmake --install "$build_root/build-googletest") >"$build_root/googletest.log" 2>&1 || failed googletest
  done_with googletest
fi

# Debian's header-only libraries, as links (all of /usr/include would bring
# glibc's headers, which clash with MinGW's).
ln -sfn /usr/include/boost "$prefix/include/boost"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
mkdir -p "$prefix/share/cmake/nlohmann_json"
for file in /usr/share/cmake/nlohmann_json/*.cmake; do
  ln -sfn "$file" "$prefix/share/cmake/nlohmann_json/$(basename "$file")"
done

ln -sfn "$key" "$cache_root/current"
if [ ${#older_sources[@]} -gt 0 ]; then
  printf '%s\n' "${older_sources[@]}" >"$build_root/older-sources.txt"
else
  rm -f "$build_root/older-sources.txt"
fi
# The stable name: a build folder configured with it follows a new version.
echo "$cache_root/current/prefix"
