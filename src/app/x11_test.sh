#!/usr/bin/env bash
# The application in a real X11 tray: Xvfb, trayer as the tray host, xdotool as the user.
#   - without a tray host: the stop message on standard error and exit status 1;
#   - with trayer: the icon is embedded; the menu's entries in both forms (six with the attention
#     line, four without), chosen by keyboard so that each position is checked by its effect;
#     a left click opens the window, Esc hides it;
#   - one instance: a second launch brings the first one's window forward and exits 0.
# Usage: TESSALY_BIN=build/tessaly src/app/x11_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${TESSALY_BIN:?set TESSALY_BIN to the tessaly executable}"
source "$here/x11_session.sh"
trap x11_cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
    [[ -n ${SANDBOX:-} && -s $SANDBOX/app.err ]] && sed 's/^/       app: /' "$SANDBOX/app.err"
  fi
}
exited_with() {  # exited_with STATUS: the application ends within 30 s with that status
  APP_STATUS=
  app_exited 30 && [[ $APP_STATUS == "$1" ]] || { echo "       status ${APP_STATUS:-none}"; false; }
}

for tool in Xvfb trayer xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps" >&2; exit 1; }
done
x11_start || exit 1

# ---- No tray host.
sandbox notray
app_start
check "without a tray host the application ends with status 1" exited_with 1
check "and says why" grep -qx "TessaLY requires a desktop environment with system tray support" \
  "$SANDBOX/app.err"

tray_start || exit 1

# ---- Nothing set up: the window opens at start and the menu has the attention line.
sandbox fresh
app_start
check "the icon is embedded in the tray" wait_until 30 tray_icon
check "with setup to do, the window opens at start" wait_until 30 main_window
check "Esc hides the window" hide_window
check "a left click on the icon opens it" click_icon 1
check "  (window shown)" wait_until 30 main_window
check "Esc hides it again" hide_window

# One instance: a second launch shows the first one's window and ends with 0.
first=$APP_PID
app_start
check "a second launch ends with status 0" exited_with 0
APP_PID=$first
check "and brings the first one's window forward" wait_until 30 main_window
check "the first instance still runs" kill -0 "$first"
check "Esc hides the window" hide_window

# Seven entries: ⚠ line, -, Open TessaLY, Read-only, -, Check for Updates, Quit TessaLY. The
# fourth item is "Check for Updates" (opens the window; in the five-entry form it would quit),
# the fifth quits.
check "a right click shows the menu" open_menu
check "  its fourth item opens the window (Check for Updates)" choose 4
check "  (window shown)" wait_until 30 main_window
# The check fails at once (nothing listens at the update URL) and says so in a message box,
# which would otherwise take the keys meant for the menu below.
check "  and the check's failure is shown in a message box" wait_until 30 dialog_window
check "  which Return closes" dismiss_dialog
check "the menu opens again" open_menu
check "  its fifth item is Quit TessaLY" choose 5
check "  which ends the application with status 0" exited_with 0

# ---- Everything set up: the window stays hidden and the menu has four entries.
sandbox done
setup_everything
app_start
check "the icon is embedded in the tray" wait_until 30 tray_icon
check "a right click shows the menu" open_menu
check "with setup complete, no window opened at start" main_window_hidden
# Five entries: Open TessaLY, Read-only, -, Check for Updates, Quit TessaLY.
check "  its first item opens the window (Open TessaLY)" choose 1
check "  (window shown)" wait_until 30 main_window
check "Esc hides the window" hide_window
check "the menu opens again" open_menu
check "  its fourth item is Quit TessaLY" choose 4
check "  which ends the application with status 0" exited_with 0

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
