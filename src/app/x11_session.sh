# Shell functions that run the real application under Xvfb with trayer as the tray host, in a
# sandbox of its own. Sourced (bash) by x11_test.sh and screenshots.sh; needs TESSALY_BIN, with the
# application's module libtessaly-app.so beside it (the executable loads it from its own folder).
#
# Every observation waits on a condition with a generous upper bound (`wait_until`); nothing
# sleeps a fixed time to see an effect. x11_cleanup ends only what these functions started.

X11_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-x11-XXXXXX")
X11_PIDS=()

x11_cleanup() {
  local pid
  for pid in "${X11_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${X11_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$X11_TMP"
}

# wait_until SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after SECONDS.
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.05
  done
}

# Starts Xvfb on a display it picks itself (-displayfd: no race for a free number) and exports
# DISPLAY.
x11_start() {
  local fdfile=$X11_TMP/display
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fdfile" >"$X11_TMP/xvfb.log" 2>&1 &
  X11_PIDS+=($!)
  wait_until 30 test -s "$fdfile" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
  wait_until 30 xwininfo -root || { echo "Xvfb on $DISPLAY does not answer" >&2; return 1; }
}

# Starts trayer at the screen's top right and waits until its panel is mapped (it takes the
# system-tray selection before it maps the panel).
# trayer was seen, once on a loaded machine, never to map its panel; a second one is tried then.
# TRAYER_LOOK (an array) overrides the panel's look, e.g. (--transparent true --alpha 0 --tint
# 0x202020) for a dark panel; by default trayer's own opaque panel.
tray_start() {
  local try
  local look=(--transparent false)
  [[ -n ${TRAYER_LOOK+x} ]] && look=("${TRAYER_LOOK[@]}")
  for try in 1 2; do
    trayer --edge top --align right --widthtype request --height 24 "${look[@]}" \
      >"$X11_TMP/trayer.log" 2>&1 &
    TRAYER_PID=$!
    X11_PIDS+=($TRAYER_PID)
    wait_until 30 tray_panel && return 0
    echo "trayer's panel did not appear (try $try); its log:" >&2
    cat "$X11_TMP/trayer.log" >&2
    kill "$TRAYER_PID" 2>/dev/null || true
    wait "$TRAYER_PID" 2>/dev/null || true
  done
  return 1
}

# Ends the trayer tray_start started and waits until its panel is gone.
tray_stop() {
  kill "$TRAYER_PID" 2>/dev/null || true
  wait "$TRAYER_PID" 2>/dev/null || true
  wait_until 20 bash -c "! xwininfo -root -children | grep -q '\"panel\": (\"panel\" \"trayer\")'"
}

# The id of trayer's panel window, when mapped.
tray_panel() {
  local id
  id=$(xwininfo -root -children | awk '/"panel": \("panel" "trayer"\)/ {print $1; exit}')
  [[ -n $id ]] && xwininfo -id "$id" | grep -q IsViewable && echo "$id"
}

# sandbox NAME: a fresh home folder for one run, exported as the environment of the next app_start:
# HOME, XDG_RUNTIME_DIR, the settings folder, the shared folder, an OSC port where no console
# listens, a fake process table and fake pgrep/osascript/open/xdg-open first on PATH (nothing
# running), and an update URL where nothing answers.
sandbox() {
  SANDBOX=$X11_TMP/$1
  mkdir -p "$SANDBOX/home" "$SANDBOX/bin" "$SANDBOX/run"
  chmod 700 "$SANDBOX/run"
  local p
  for p in osascript open xdg-open; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls.log"\n' "$p" "$SANDBOX" >"$SANDBOX/bin/$p"
    chmod 755 "$SANDBOX/bin/$p"
  done
  console_running false
  export HOME=$SANDBOX/home XDG_RUNTIME_DIR=$SANDBOX/run TESSALY_STATE_DIR=$SANDBOX/state
  export MA3_SHARED_DIR=$SANDBOX/home/MALightingTechnology/gma3_library/tessaly MA3_OSC_PORT=9
  export TESSALY_PROC_DIR=$SANDBOX/proc
  # Update checks go to a closed loopback port: the test reaches no network.
  export TESSALY_UPDATE_URL=http://127.0.0.1:9/latest.json
  export PATH=$SANDBOX/bin:${X11_BASE_PATH:=$PATH} QT_QPA_PLATFORM=xcb
  unset XDG_CONFIG_HOME
}

# console_running true|false: whether grandMA3 onPC (gma3) runs, as the application sees it: in
# the fake process table it reads on Linux (TESSALY_PROC_DIR), and for the fake pgrep.
console_running() {
  rm -rf "$SANDBOX/proc"
  mkdir -p "$SANDBOX/proc"
  if [[ $1 == true ]]; then
    mkdir -p "$SANDBOX/proc/4242"
    echo gma3 >"$SANDBOX/proc/4242/comm"
    printf '#!/bin/sh\n[ "$2" = gma3 ]\n' >"$SANDBOX/bin/pgrep"
  else
    printf '#!/bin/sh\nexit 1\n' >"$SANDBOX/bin/pgrep"
  fi
  chmod 755 "$SANDBOX/bin/pgrep"
}

# The console's library folder (standing in for an installed grandMA3 onPC), the plugin copied,
# Claude Desktop registered with TESSALY_BIN, the server started once afterwards, and setup
# recorded as completed: nothing left for the user.
setup_everything() {
  mkdir -p "$HOME/MALightingTechnology/gma3_library/datapools/plugins"
  "$TESSALY_BIN" --install-plugin >/dev/null 2>&1
  "$TESSALY_BIN" --register-claude >/dev/null
  "$TESSALY_BIN" --mcp </dev/null >/dev/null 2>&1
  mkdir -p "$TESSALY_STATE_DIR"
  printf '{\n  "setup_completed_at": "%s"\n}' "$(date --rfc-3339=seconds | tr ' ' T)" \
    >"$TESSALY_STATE_DIR/settings.json"
  console_running true
}

# Starts the application in the current sandbox; APP_PID is its process id.
app_start() {
  "$TESSALY_BIN" "$@" >"$SANDBOX/app.out" 2>"$SANDBOX/app.err" &
  APP_PID=$!
  X11_PIDS+=($APP_PID)
}

# app_exited SECONDS: waits until the application has ended; APP_STATUS is its exit status.
app_exited() {
  wait_until "$1" bash -c "! kill -0 $APP_PID" || return 1
  APP_STATUS=0
  wait "$APP_PID" || APP_STATUS=$?
}

# The tray icon's window: our window embedded in trayer's panel.
tray_icon() {
  local panel
  panel=$(tray_panel) || return 1
  xwininfo -tree -id "$panel" | awk '/"tessaly": \("tessaly" "tessaly"\)/ {print $1; exit}' |
    grep .
}

# The application's window when mapped.
main_window() { tessaly_window ge; }
# A message box of ours (titled TessaLY too, but far smaller than the window).
dialog_window() { tessaly_window lt; }
dialog_closed() { ! dialog_window; }
# tessaly_window ge|lt: the first viewable top-level "TessaLY" window at least / less than 300
# pixels high.
tessaly_window() {
  local id info height
  for id in $(xwininfo -root -children | awk '/"TessaLY": \("tessaly" "tessaly"\)/ {print $1}'); do
    info=$(xwininfo -id "$id")
    grep -q IsViewable <<<"$info" || continue
    height=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    if { [[ $1 == ge ]] && ((height >= 300)); } || { [[ $1 == lt ]] && ((height < 300)); }; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
main_window_hidden() { ! main_window; }

# The tray menu's popup window when mapped.
menu_window() {
  local id
  for id in $(xwininfo -root -children | awk '/"tessaly": \("tessaly" "tessaly"\)/ {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && { echo "$id"; return 0; }
  done
  return 1
}
menu_closed() { ! menu_window; }

# click_icon BUTTON: clicks the tray icon (1 left, 3 right).
click_icon() {
  local icon
  icon=$(tray_icon) || return 1
  xdotool mousemove --window "$icon" 11 11 click "$1"
}

# open_menu: right-clicks the icon and waits for the menu.
open_menu() {
  click_icon 3 && wait_until 20 menu_window
}

# choose N: in the open menu, moves down N entries (separators are skipped) and activates it.
# The pointer leaves the menu first: the menu pops up under it, and an entry it hovers would be
# the starting point of the keys. Events reach the menu in order, so the move comes first.
choose() {
  xdotool mousemove 0 767
  local keys=()
  for ((i = 0; i < $1; i++)); do keys+=(Down); done
  xdotool key "${keys[@]}" Return && wait_until 20 menu_closed
}

# dismiss_dialog: Return in the open message box closes it.
dismiss_dialog() {
  local w
  w=$(dialog_window) || return 1
  xdotool windowfocus --sync "$w" key Return && wait_until 20 dialog_closed
}

# hide_window: Esc in the window hides it.
hide_window() {
  local w
  w=$(main_window) || return 1
  xdotool windowfocus --sync "$w" key Escape && wait_until 20 main_window_hidden
}
