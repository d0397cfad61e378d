#!/usr/bin/env bash
# The window for Windows and its packages (CI does not run this): builds Qt
# 6.4's qtbase for Windows from Debian's source into the cache of
# scripts/windows-deps.sh, with Debian's own Qt as the host tools; then
# zemrak.exe (with QCustomPlot, from Debian's source too, for the history
# chart) and zemrak-cli.exe, and
#   build/windows-package/ZemrakBot/                 the program's folder
#   build/windows-package/ZemrakBot-<version>.zip    the same folder, zipped
#   build/windows-package/ZemrakBot-<version>-setup.exe   an NSIS installer
# The sound cues are played by Windows itself (PlaySound), so no Qt
# Multimedia (which would need Qt Shader Tools cross-built too).
#
#   scripts/windows-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd)

scripts/install-deps.sh windows-package
ZEMRAK_WINDOWS_PREFIX=$(scripts/windows-deps.sh | tail -n 1)
export ZEMRAK_WINDOWS_PREFIX

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/zemrak-windows"
jobs=$(nproc)
# shellcheck source=scripts/debian-sources.sh
source scripts/debian-sources.sh
fetch qt6-base || exit 1
fetch qcustomplot || exit 1

# Core, Gui, Widgets, PrintSupport (QCustomPlot links it), the windows
# platform plugin and its styles; the third-party libraries Qt bundles; no
# network, SQL, D-Bus or Vulkan; no
# tablet events (Debian's source leaves out the Wintab header). OpenGL
# stays: Qt 6.4.2's windows platform plugin does not build without it.
qtbase_features=(-DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF
                 -DFEATURE_concurrent=OFF -DFEATURE_printsupport=ON -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
                 -DFEATURE_opengl=ON -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF
                 -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
                 -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF)
# Our fixes to Qt (packaging/windows/qt-patches). The build is keyed by
# Qt's versions, these patches and the features: a change to any of them
# builds a new Qt beside the old one.
shopt -s nullglob
qt_patches=(packaging/windows/qt-patches/qtbase-*.patch)
shopt -u nullglob
build_key=$({ printf '%s\n' "${qtbase_features[@]}"; cat "${qt_patches[@]}" /dev/null; } | sha256sum | cut -c1-12)
qt_key="qt6-base-${version[qt6-base]}_$build_key"
# A package for users is built from the newest sources only, unless told.
deps_older="$ZEMRAK_WINDOWS_PREFIX/../older-sources.txt"
if { [ -f "$deps_older" ] || [ ${#older_sources[@]} -gt 0 ]; } && [ "${ZEMRAK_ALLOW_OLDER_SOURCES:-}" != 1 ]; then
  cat "$deps_older" 2>/dev/null || true
  printf '%s\n' "${older_sources[@]}"
  echo "windows-package: built from sources older than the archive's newest (above);" \
       "ZEMRAK_ALLOW_OLDER_SOURCES=1 builds the package anyway" >&2
  exit 1
fi
qt_root="$cache_root/${qt_key//:/+}"
qt_prefix="$qt_root/prefix"
mkdir -p "$qt_root/stamps"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
qt_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$qt_prefix"
           -DZEMRAK_WINDOWS_PREFIX="$ZEMRAK_WINDOWS_PREFIX" -DZEMRAK_WINDOWS_STATIC_RUNTIME=OFF
           -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)

if [ ! -f "$qt_root/stamps/qtbase" ]; then
  start=$(date +%s)
  # The patches go on a copy: the unpacked source stays as Debian ships it.
  rm -rf "$qt_root/source-qtbase" "$qt_root/build-qtbase"
  cp -a "${source_dir[qt6-base]}" "$qt_root/source-qtbase"
  for qt_patch in "${qt_patches[@]}"; do
    patch -d "$qt_root/source-qtbase" -p1 --fuzz=0 -N -s <"$qt_patch" ||
      { echo "windows-package: $qt_patch does not apply to qtbase ${version[qt6-base]}" >&2; exit 1; }
  done
  (cmake -S "$qt_root/source-qtbase" -B "$qt_root/build-qtbase" "${qt_common[@]}" \
      -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64.cmake" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DQt6HostInfo_DIR="$host_cmake/Qt6HostInfo" \
      "${qtbase_features[@]}" &&
    cmake --build "$qt_root/build-qtbase" -j"$jobs" &&
    cmake --install "$qt_root/build-qtbase") >"$qt_root/qtbase.log" 2>&1 ||
    { tail -n 40 "$qt_root/qtbase.log"; echo "windows-package: qtbase failed; see $qt_root/qtbase.log" >&2; exit 1; }
  echo "windows-package: qtbase built in $(( $(date +%s) - start )) s"
  touch "$qt_root/stamps/qtbase"
fi
qt_toolchain="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake"

# The programs.
build=build/windows-package
# A build configured against another Qt starts again.
if ! grep -qF "$qt_toolchain" "$build/build/CMakeCache.txt" 2>/dev/null; then rm -rf "$build/build"; fi
cmake -S . -B "$build/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$qt_toolchain" \
  -DZEMRAK_WINDOWS_PREFIX="$ZEMRAK_WINDOWS_PREFIX" -DZEMRAK_WINDOWS_STATIC_RUNTIME=OFF \
  -DZEMRAK_BUILD_TESTS=OFF -DZEMRAK_BUILD_BENCH=OFF -DZEMRAK_BUILD_SIM=OFF \
  -DZEMRAK_QT_MULTIMEDIA=OFF -DZEMRAK_QCUSTOMPLOT_SOURCE="${source_dir[qcustomplot]}" >/dev/null
cmake --build "$build/build" -j"$jobs"

# The program's folder: the programs, the DLLs and plugins they load, Qt's
# Chinese texts (the same .qm files Debian ships), the sound cues.
version=$(sed -n 's/^project(zemrak_bot VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder="$build/ZemrakBot"
rm -rf "$folder"
mkdir -p "$folder/platforms" "$folder/styles" "$folder/translations"
cp "$build/build/src/gui/zemrak.exe" "$build/build/src/zemrak-cli.exe" "$folder/"
cp -r "$build/build/src/gui/resources" "$folder/resources"
modules=(Core Gui Widgets PrintSupport)
for module in "${modules[@]}"; do cp "$qt_prefix/bin/Qt6$module.dll" "$folder/"; done
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt_prefix/plugins/styles/"*.dll "$folder/styles/"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$folder/translations/"
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$folder/"
cp LICENSE "$folder/LICENSE.txt"
cp packaging/zemrak_settings.example.json "$folder/"
# Debug symbols are of no use to an operator and more than halve the download.
x86_64-w64-mingw32-strip --strip-unneeded "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll
# Every DLL a program or plugin names must be in the folder or Windows' own.
missing=$(for binary in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\tDLL Name: //p'
  done | sort -u | while read -r dll; do
    [ -f "$folder/$dll" ] && continue
    case "${dll,,}" in api-ms-*|kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|oleaut32.dll|\
      ws2_32.dll|crypt32.dll|bcrypt.dll|winmm.dll|msvcrt.dll|imm32.dll|comdlg32.dll|dwmapi.dll|uxtheme.dll|\
      version.dll|netapi32.dll|userenv.dll|winspool.drv|shlwapi.dll|mpr.dll|setupapi.dll|d3d9.dll|d3d11.dll|\
      dxgi.dll|dwrite.dll|d2d1.dll|opengl32.dll|mswsock.dll|wtsapi32.dll|authz.dll|ntdll.dll|secur32.dll|\
      shcore.dll|d3d12.dll|dcomp.dll) ;;
      *) echo "$dll" ;;
    esac
  done)
if [ -n "$missing" ]; then echo "windows-package: DLLs not in the package: $missing" >&2; exit 1; fi

# The uninstaller's list: what the installer puts there, nothing else.
files="$build/installed-files.nsh"
(cd "$folder" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|.*|  Delete "$INSTDIR\\&"|'
 find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | sed 's|.*|  RMDir "$INSTDIR\\&"|') >"$files"
makensis -V2 -DVERSION="$version" -DSOURCE="$(cd "$folder" && pwd)" \
  -DOUTPUT="$(pwd)/$build/ZemrakBot-$version-setup.exe" -DFILES="$(pwd)/$files" packaging/windows/installer.nsi
rm -f "$build/ZemrakBot-$version.zip"
(cd "$build" && zip -qr "ZemrakBot-$version.zip" ZemrakBot)
ls -l "$build/ZemrakBot-$version-setup.exe" "$build/ZemrakBot-$version.zip"
du -sh "$folder"
