#!/usr/bin/env bash
# Prepares a look at the Windows window under Wine (not run by CI): a
# virtual X display, the Linux exchange simulator, a fresh Wine prefix with
# the installer run silently (/S), the installed folder given the
# simulator's settings, its session (captured by the installed
# zemrak-cli.exe) and a remembered form (ALPHA_101, 2 cycles of 10 USDT),
# then the installed zemrak.exe started. Prints what it started; drive the
# window with xdotool on that display, take screenshots with xwd (a dialog
# by its window id: in a screenshot of the whole screen it shows black).
#
# Wine has no Windows fonts: its font replacements name Debian's Noto CJK
# for the Chinese families a real Windows uses (Microsoft YaHei, SimSun)
# and Symbola (monochrome outlines) for Segoe UI Emoji. Wine reads the
# folders fontconfig names; fonts without outlines (Noto Color Emoji's
# colour bitmaps) are left out, because Wine's GDI gives them no outline
# metrics and draws their 136-pixel bitmaps unscaled: a folder that holds
# one is replaced by a folder of links to its other fonts.
#
#   tests/windows/window_under_wine.sh SETUP_EXE WORK_DIR [DISPLAY_NUMBER]
set -euo pipefail
setup=$(realpath "$1")
work=$(realpath -m "$2")
display=":${3:-87}"
project=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work"
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$display"

rm -rf "$WINEPREFIX" "$work/fonts"
font_folders() { while IFS= read -r font; do dirname -- "${font%: }"; done | sort -u; }
xml_text() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g'; }
outline_less=$(fc-list ':outline=false' file)
outline_less_folders=$(font_folders <<<"$outline_less")
{
  echo '<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
  fc-list : file | font_folders | while IFS= read -r folder; do
    if grep -qxF -- "$folder" <<<"$outline_less_folders"; then
      linked="$work/fonts/$(printf '%s' "$folder" | sha256sum | cut -c1-12)"
      mkdir -p "$linked"
      for font in "$folder"/*; do
        [ -f "$font" ] && ! grep -qxF -- "$font: " <<<"$outline_less" && ln -s -- "$font" "$linked/"
      done
      folder=$linked
    fi
    printf '  <dir>%s</dir>\n' "$(xml_text <<<"$folder")"
  done
  printf '  <cachedir>%s</cachedir></fontconfig>\n' "$(xml_text <<<"$work/fontconfig")"
} >"$work/fonts.conf"
export FONTCONFIG_FILE="$work/fonts.conf"

Xvfb "$display" -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
echo "Xvfb: $! on $display"
sleep 1
"$project/build/default/sim/exchange-sim" --work-dir "$work/sim" --seed 3 --log-level warning >"$work/sim.out" 2>"$work/sim.err" &
echo "exchange-sim: $!"
for _ in $(seq 200); do grep -q '^ready$' "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^ready$' "$work/sim.out" || { cat "$work/sim.err"; echo "exchange-sim did not start" >&2; exit 1; }
setting() { sed -n "s/^$1=//p" "$work/sim.out"; }

wineboot --init >/dev/null 2>&1
wineserver -w
for family in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$family" /t REG_SZ /d "Noto Sans CJK SC" /f >/dev/null
done
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI Emoji" /t REG_SZ /d "Symbola" /f >/dev/null
wine "$setup" /S
wineserver -w
installed=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Zemrak Bot/zemrak.exe' | head -n 1)
[ -n "$installed" ] || { echo "the installer put no zemrak.exe under AppData\Local\Programs\Zemrak Bot" >&2; exit 1; }
installed=$(dirname "$installed")
echo "installed: $installed"

ca=$(winepath -w "$(setting ca_file)")
python3 - "$installed/zemrak_settings.json" "$ca" "$work/sim.out" <<'PY'
import json, sys
settings = dict(line.split("=", 1) for line in open(sys.argv[3]).read().splitlines() if "=" in line)
keys = ("web_host", "stream_host", "token_list_host", "ip_echo_host")
out = {key: settings[key] for key in keys}
out["ca_file"] = sys.argv[2]
open(sys.argv[1], "w").write(json.dumps(out, indent=2))
PY
chmod 600 "$installed/zemrak_settings.json"
printf '[form]\nbase_asset=ALPHA_101\ncycles=2\namount=10\n' >"$installed/zemrak_window.ini"
wine "$installed/zemrak-cli.exe" capture <"$work/sim/session.txt"
# In a Wine desktop window: with no window manager on the display, Wine's
# own desktop gives the windows their frames and stacking.
(cd "$installed" && wine explorer /desktop=zemrak,1240x780 zemrak.exe >"$work/zemrak.out" 2>"$work/zemrak.err" &)
echo "zemrak.exe started; control: $(setting control_url) (CA $(setting ca_file))"
