#!/usr/bin/env bash
# The .deb, installed the container-free way: made with CPack from the build,
# unpacked with "dpkg -x" into a fresh folder, its dependencies and files
# checked; then its runner, started from there by a user who cannot write
# the program's folder (as after a real install), captures the simulator's
# session, and config.json must land in that user's data folder.
#
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/zemrak-deb.XXXXXX)
chmod 755 "$work"
simulator=""
cleanup() {
  if [ -n "$simulator" ]; then kill "$simulator" 2>/dev/null || true; wait "$simulator" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work" || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/package/zemrak-bot_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for package in libqt6widgets6 libqt6multimedia6 libqcustomplot2.1-qt6 libcurl4 libssl3 qt6-qpa-plugins; do
  [[ "$depends" == *"$package"* ]] || fail "the package does not depend on $package"
done

root="$work/root"
dpkg -x "$deb" "$root"
for file in usr/lib/zemrak-bot/zemrak usr/lib/zemrak-bot/zemrak-cli usr/lib/zemrak-bot/resources/gogo.wav \
            usr/share/applications/zemrak-bot.desktop usr/share/icons/hicolor/scalable/apps/zemrak-bot.svg; do
  [ -f "$root/$file" ] || fail "$file is not in the package"
done
[ "$(readlink "$root/usr/bin/zemrak-cli")" = "../lib/zemrak-bot/zemrak-cli" ] || fail "usr/bin/zemrak-cli is not a link to the program"
chmod -R go-w,a+rX "$root"

# The simulator; its hosts and CA go to the runner through the environment.
"$build/sim/exchange-sim" --work-dir "$work/sim" --seed 3 --log-level warning >"$work/sim.out" 2>"$work/sim.err" &
simulator=$!
for _ in $(seq 200); do grep -q '^ready$' "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^ready$' "$work/sim.out" || fail "exchange-sim did not start"
setting() { sed -n "s/^$1=//p" "$work/sim.out"; }
chmod 755 "$work/sim"
chmod 644 "$(setting ca_file)"

user_home="$work/user"
mkdir -p "$user_home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # root may write anywhere: the runner runs as nobody, as a user would.
  chown 65534:65534 "$user_home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
else
  chmod a-w "$root/usr/lib/zemrak-bot"
fi
env -u ZEMRAK_HOME -u XDG_DATA_HOME HOME="$user_home" \
  ZEMRAK_WEB_HOST="$(setting web_host)" ZEMRAK_STREAM_HOST="$(setting stream_host)" \
  ZEMRAK_TOKEN_LIST_HOST="$(setting token_list_host)" ZEMRAK_IP_ECHO_HOST="$(setting ip_echo_host)" \
  ZEMRAK_CA_FILE="$(setting ca_file)" \
  "${as_user[@]}" "$root/usr/bin/zemrak-cli" capture <"$work/sim/session.txt" >"$work/capture.out" 2>&1 ||
  { cat "$work/capture.out"; fail "the installed runner's capture"; }
[ -f "$user_home/.local/share/zemrak-bot/config.json" ] || { cat "$work/capture.out"; fail "config.json is not in the data folder"; }
[ ! -e "$root/usr/lib/zemrak-bot/config.json" ] || fail "config.json was written beside the program"
[ "$(stat -c %a "$user_home/.local/share/zemrak-bot")" = "700" ] || fail "the data folder is not the user's alone"
echo "deb: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB; config.json in the user's data folder"
