#!/usr/bin/env bash
# Writes the application's pictures to OUTDIR: the window in its states, its dialogs and the
# About tab (offscreen, app_screenshots window), then both tray menus as trayer shows them under
# Xvfb (tray-menu-attention.png with the attention line, tray-menu.png without), and the icon on
# a light and on a dark panel (tray-light.png, tray-dark.png).
# Usage: TESSALY_BIN=build/tessaly SCREENSHOTS_BIN=build/src/app/app_screenshots screenshots.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: screenshots.sh OUTDIR}
: "${TESSALY_BIN:?set TESSALY_BIN}" "${SCREENSHOTS_BIN:?set SCREENSHOTS_BIN}"
source "$here/x11_session.sh"
trap x11_cleanup EXIT
mkdir -p "$out"

"$SCREENSHOTS_BIN" window "$out" 2> >(grep -v -e "does not support" -e XDG_RUNTIME_DIR >&2)

# geometry WINDOW: "x y w h" on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

# shot_menu FILE: opens the tray menu and grabs the panel and the menu with a margin.
shot_menu() {
  open_menu
  local px py pw ph mx my mw mh x0 y0 x1 y1
  read -r px py pw ph < <(geometry "$(tray_panel)")
  read -r mx my mw mh < <(geometry "$(menu_window)")
  x0=$(( (px < mx ? px : mx) - 12 )); y0=$(( py < my ? py : my ))
  x1=$(( px + pw > mx + mw ? px + pw : mx + mw )); y1=$(( py + ph > my + mh ? py + ph : my + mh ))
  ((x0 < 0)) && x0=0
  "$SCREENSHOTS_BIN" grab "$1" "$x0" "$y0" $((x1 - x0)) $((y1 - y0 + 12)) 2> >(grep -v XDG_RUNTIME_DIR >&2)
  xdotool key Escape
  wait_until 20 menu_closed
}

# stop_app: ends the application this script started.
stop_app() {
  kill "$APP_PID"
  app_exited 30
}

x11_start
tray_start

sandbox fresh
app_start
wait_until 30 tray_icon
wait_until 30 main_window
hide_window
shot_menu "$out/tray-menu-attention.png"
stop_app

sandbox done
setup_everything
app_start
wait_until 30 tray_icon
shot_menu "$out/tray-menu.png"
stop_app

# shot_panel FILE: the tray's panel with the icon in it.
shot_panel() {
  local px py pw ph
  read -r px py pw ph < <(geometry "$(tray_panel)")
  "$SCREENSHOTS_BIN" grab "$1" "$px" "$py" "$pw" "$ph" 2> >(grep -v XDG_RUNTIME_DIR >&2)
}

for look in light:0xf0f0f0 dark:0x1e1e1e; do
  name=${look%%:*}
  tray_stop
  TRAYER_LOOK=(--transparent true --alpha 0 --tint "${look#*:}")
  tray_start
  sandbox "panel-$name"
  setup_everything
  app_start
  wait_until 30 tray_icon
  shot_panel "$out/tray-$name.png"
  stop_app
done
