#!/usr/bin/env bash
# The menu-bar application's benchmark (part of `./run bench`): $TESSALY_BIN started without a
# flag, with setup completed so that its window stays hidden, beside the toolkit's floor
# (bench/app_floor.cpp, a minimal Qt tray program linked against the same Qt), both in a real
# tray (Xvfb and trayer, src/app/x11_session.sh), measured in this one run:
#   - start to tray icon shown: from the launch until the program's icon window is embedded in
#     trayer's panel (polled with xwininfo, about 20 ms apart); median of APP_BENCH_RUNS runs
#     each (default 7), taken in rounds that alternate which program goes first, after one
#     unmeasured warm-up run each;
#   - resident memory (VmRSS of /proc/PID/status) after APP_BENCH_IDLE_S seconds idle
#     (default 60), counted from the icon being shown; both programs idle side by side;
#   - CPU time (utime + stime of /proc/PID/stat) over that idle period, as % of one core.
#     Processes the program starts and waits for (cutime + cstime) are printed on a line below;
#   - unless APP_BENCH_CHECKED=0: resident memory after the same idle period once more, with the
#     update check (about 5 s after start; run as a child process) answered by a loopback server
#     with an up-to-date manifest, as an installed app in the field sees it. The anchor is the
#     floor's figure from the idle period above.
# Prints a table like the other parts of bench/run.sh, then one line per figure:
#   BENCH <name> ours=<v> anchor=<v> ratio=<v> target=<op><v>
# (app_start in ms, app_idle_rss and app_idle_rss_checked in MB, app_idle_cpu in % of one core)
# where a target ending in "x" bounds the ratio and any other bounds ours. It measures; it
# asserts nothing, and exits non-zero only when it cannot measure.
#
# usage: TESSALY_BIN=build/tessaly [APP_FLOOR_BIN=build/bench/tessaly_app_floor] bench/app-bench.sh
# (the executable runs the application from libtessaly-app.so beside it, src/app/module.h)
# Without APP_FLOOR_BIN (or when it does not exist) the floor is compiled here with the flags of
# `pkg-config Qt6Widgets`.
set -euo pipefail
export LC_ALL=C
# The update check the application makes about 5 s after start goes to a closed loopback port: the
# idle figures measure the application, not a network.
export TESSALY_UPDATE_URL=${TESSALY_UPDATE_URL:-http://127.0.0.1:9/latest.json}
root=$(cd "$(dirname "$0")/.." && pwd)
: "${TESSALY_BIN:?set TESSALY_BIN to the tessaly executable}"
TESSALY_BIN=$(realpath "$TESSALY_BIN")
module=$(dirname "$TESSALY_BIN")/libtessaly-app.so
if grep -q -F libtessaly-app.so "$TESSALY_BIN" && [[ ! -f $module ]]; then
  echo "app-bench: $module is missing: build the tessaly target, which makes it" >&2
  exit 1
fi
runs=${APP_BENCH_RUNS:-7}
idle=${APP_BENCH_IDLE_S:-60}
checked=${APP_BENCH_CHECKED:-1}
for tool in Xvfb trayer xwininfo; do
  command -v "$tool" >/dev/null || { echo "app-bench: $tool is missing: run scripts/install-deps" >&2; exit 1; }
done

source "$root/src/app/x11_session.sh"
trap x11_cleanup EXIT

floor=${APP_FLOOR_BIN:-}
if [[ -z $floor || ! -x $floor ]]; then
  floor=$X11_TMP/tessaly_app_floor
  echo "app-bench: compiling the floor (bench/app_floor.cpp)" >&2
  # shellcheck disable=SC2046  # the flags are words
  g++ -std=c++17 -O2 -g -fPIC -o "$floor" "$root/bench/app_floor.cpp" \
    $(pkg-config --cflags --libs Qt6Widgets)
fi
floor=$(realpath "$floor")
ours_class=tessaly
floor_class=$(basename "$floor")  # Qt names the windows' class after the executable

load=$(cut -d' ' -f1 /proc/loadavg)
x11_start || exit 1
tray_start || { sed 's/^/trayer: /' "$X11_TMP/trayer.log" >&2; exit 1; }
PANEL=$(tray_panel)
# The application's sandbox: setup completed, the console reported running, so nothing needs
# attention and the window stays hidden. The floor runs in the same environment.
sandbox bench
setup_everything

# embedded CLASS: whether a window of that class is embedded in trayer's panel.
embedded() {
  [[ $(xwininfo -tree -id "$PANEL" 2>/dev/null) == *"(\"$1\" "* ]]
}

# launch CLASS COMMAND...: starts COMMAND and waits (30 s at most) for its icon in the tray.
# Sets PID, and SHOWN_MS to the milliseconds from the launch to the icon.
launch() {
  local class=$1
  shift
  local t0=$EPOCHREALTIME
  "$@" >>"$X11_TMP/$class.out" 2>&1 &
  PID=$!
  X11_PIDS+=("$PID")
  local end=$((SECONDS + 30))
  until embedded "$class"; do
    if ! kill -0 "$PID" 2>/dev/null; then
      echo "app-bench: $class ended before its icon was shown; its output:" >&2
      cat "$X11_TMP/$class.out" >&2
      return 1
    fi
    ((SECONDS < end)) || { echo "app-bench: no $class icon in the tray within 30 s" >&2; return 1; }
    sleep 0.005
  done
  local t1=$EPOCHREALTIME
  SHOWN_MS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
}

# stop CLASS PID: ends the program and waits until its icon has left the tray.
stop() {
  kill "$2" 2>/dev/null || true
  wait "$2" 2>/dev/null || true
  wait_until 30 bash -c "! [[ \$(xwininfo -tree -id $PANEL) == *'(\"$1\" '* ]]" ||
    { echo "app-bench: the $1 icon stayed in the tray" >&2; return 1; }
}

# cpu_ticks PID: "own children" clock ticks: utime+stime, cutime+cstime.
cpu_ticks() {
  local stat
  stat=$(</proc/"$1"/stat)
  local -a f
  read -ra f <<<"${stat##*) }"  # the fields after the command name; f[0] is the state
  echo "$((f[11] + f[12])) $((f[13] + f[14]))"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# ---- Start-up: one warm-up run each, then rounds alternating which program goes first.
ours_ms=()
floor_ms=()
run_one() {  # run_one ours|floor [record]
  if [[ $1 == ours ]]; then
    launch "$ours_class" "$TESSALY_BIN" && stop "$ours_class" "$PID" || return 1
    [[ -n ${2:-} ]] && ours_ms+=("$SHOWN_MS")
  else
    launch "$floor_class" "$floor" && stop "$floor_class" "$PID" || return 1
    [[ -n ${2:-} ]] && floor_ms+=("$SHOWN_MS")
  fi
  return 0
}
echo "app-bench: start-up x$runs each (and one warm-up)" >&2
run_one ours
run_one floor
for ((i = 0; i < runs; i++)); do
  if ((i % 2)); then
    run_one floor record && run_one ours record
  else
    run_one ours record && run_one floor record
  fi
done
ours_start=$(printf '%s\n' "${ours_ms[@]}" | median)
floor_start=$(printf '%s\n' "${floor_ms[@]}" | median)

# ---- Idle: both programs side by side, each measured from its icon being shown.
echo "app-bench: ${idle} s idle" >&2
hz=$(getconf CLK_TCK)
launch "$ours_class" "$TESSALY_BIN"
ours_pid=$PID
ours_t0=$EPOCHREALTIME
read -r ours_own0 ours_kids0 < <(cpu_ticks "$ours_pid")
launch "$floor_class" "$floor"
floor_pid=$PID
floor_t0=$EPOCHREALTIME
read -r floor_own0 _ < <(cpu_ticks "$floor_pid")
sleep "$idle"
# The floor's period ends last, so both have idled at least $idle seconds.
read -r ours_own1 ours_kids1 < <(cpu_ticks "$ours_pid")
ours_t1=$EPOCHREALTIME
ours_rss=$(rss_kib "$ours_pid")
read -r floor_own1 _ < <(cpu_ticks "$floor_pid")
floor_t1=$EPOCHREALTIME
floor_rss=$(rss_kib "$floor_pid")
window_note=""
main_window_hidden || window_note="note: the application's window was shown during the idle period"

# pct TICKS T0 T1: CPU ticks over the wall time between T0 and T1, as % of one core.
pct() { awk -v t="$1" -v hz="$hz" -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", t / hz / (b - a) * 100 }'; }
ours_cpu=$(pct $((ours_own1 - ours_own0)) "$ours_t0" "$ours_t1")
floor_cpu=$(pct $((floor_own1 - floor_own0)) "$floor_t0" "$floor_t1")
ours_kids=$(pct $((ours_kids1 - ours_kids0)) "$ours_t0" "$ours_t1")
stop "$ours_class" "$ours_pid"
stop "$floor_class" "$floor_pid"

# ---- Idle once more with the update check answered: a loopback server with an up-to-date
# manifest (version 0.0.1, so the check ends quietly and the window stays hidden).
checked_rss=""
checked_note=""
if [[ $checked != 0 ]] && command -v python3 >/dev/null; then
  echo "app-bench: ${idle} s idle with the update check answered" >&2
  mkdir -p "$X11_TMP/manifest"
  echo '{"version": "0.0.1", "assets": {}}' >"$X11_TMP/manifest/latest.json"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$X11_TMP/manifest" \
    >"$X11_TMP/manifest.log" 2>&1 &
  server_pid=$!
  X11_PIDS+=("$server_pid")
  wait_until 10 grep -q 'Serving HTTP' "$X11_TMP/manifest.log" ||
    { echo "app-bench: the manifest server did not start" >&2; cat "$X11_TMP/manifest.log" >&2; exit 1; }
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$X11_TMP/manifest.log" | head -1)
  TESSALY_UPDATE_URL=http://127.0.0.1:$port/latest.json launch "$ours_class" "$TESSALY_BIN"
  checked_pid=$PID
  sleep "$idle"
  checked_rss=$(rss_kib "$checked_pid")
  grep -q 'GET /latest.json' "$X11_TMP/manifest.log" ||
    checked_note="note: the application never asked the loopback server for the manifest"
  main_window_hidden || checked_note+="${checked_note:+; }note: the window was shown"
  stop "$ours_class" "$checked_pid"
  kill "$server_pid" 2>/dev/null || true
fi

# ---- Report.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
ours_mb=$(calc %.1f "$ours_rss / 1024")
floor_mb=$(calc %.1f "$floor_rss / 1024")
start_ratio=$(calc %.3f "$ours_start / $floor_start")
rss_ratio=$(calc %.3f "$ours_rss / $floor_rss")
if [[ -n $checked_rss ]]; then
  checked_mb=$(calc %.1f "$checked_rss / 1024")
  checked_ratio=$(calc %.3f "$checked_rss / $floor_rss")
fi
cpu_ratio=$(awk -v a="$ours_cpu" -v b="$floor_cpu" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }')
met() { awk "BEGIN { exit !($1) }" && echo yes || echo NO; }

qt=$(pkg-config --modversion Qt6Widgets 2>/dev/null || echo "?")
echo "Menu-bar application ($TESSALY_BIN, setup completed, window hidden) vs. a minimal Qt tray" \
  "program (the floor), Qt $qt, Xvfb + trayer, $(nproc) cores, load average $load before the run"
{
  echo "metric|tessaly|anchor|ratio|target|met?"
  echo "start to tray icon shown, ms (median of $runs)|$ours_start|$floor_start|${start_ratio}x|<= 1.3x|$(met "$start_ratio <= 1.3")"
  echo "resident memory after $idle s idle, MB|$ours_mb|$floor_mb|${rss_ratio}x|<= 1.3x|$(met "$rss_ratio <= 1.3")"
  [[ -z $checked_rss ]] ||
    echo "the same, update check answered, MB|$checked_mb|$floor_mb|${checked_ratio}x|<= 1.3x|$(met "$checked_ratio <= 1.3")"
  echo "CPU over $idle s idle, % of one core|$ours_cpu|$floor_cpu|${cpu_ratio}$([[ $cpu_ratio == - ]] || echo x)|< 0.5 %|$(met "$ours_cpu < 0.5")"
} | awk -F'|' '
  { n = NR; for (c = 1; c <= 6; c++) { cell[n, c] = $c; if (length($c) > w[c]) w[c] = length($c) } }
  function line(r,   c, s) { s = "|"; for (c = 1; c <= 6; c++) s = s sprintf(" %-" w[c] "s |", cell[r, c]); print s }
  END {
    line(1); s = "|"; for (c = 1; c <= 6; c++) { d = ""; for (i = 0; i < w[c] + 2; i++) d = d "-"; s = s d "|" } print s
    for (r = 2; r <= n; r++) line(r)
  }'
echo "processes the application started and waited for over the idle period: $ours_kids % of one" \
  "core (pgrep is a stand-in here)"
[[ -z $window_note ]] || echo "$window_note"
[[ -z $checked_note ]] || echo "$checked_note"
echo "BENCH app_start ours=$ours_start anchor=$floor_start ratio=$start_ratio target=<=1.3x"
echo "BENCH app_idle_rss ours=$ours_mb anchor=$floor_mb ratio=$rss_ratio target=<=1.3x"
[[ -z $checked_rss ]] ||
  echo "BENCH app_idle_rss_checked ours=$checked_mb anchor=$floor_mb ratio=$checked_ratio target=<=1.3x"
echo "BENCH app_idle_cpu ours=$ours_cpu anchor=$floor_cpu ratio=$cpu_ratio target=<=0.5"
