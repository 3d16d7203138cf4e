#!/usr/bin/env bash
# The executable and the application's module (module.h):
#   - `tessaly`'s dynamic section needs no library of the toolkit or the desktop (the module does:
#     the same check finds Qt there), and the module exports its entry only;
#   - from a copy of the executable without the module, the no-flag role names the module's path
#     and the loader's cause and exits 1, whatever the current folder and LD_LIBRARY_PATH hold;
#     a module that is not one (a file that is no library, a library without the entry) likewise;
#   - meanwhile the other roles of that copy work: `--mcp` answers initialize, `--version` prints.
# Usage: module_test.sh <tessaly>   (libtessaly-app.so beside it)
set -uo pipefail
bin=$(realpath "${1:?usage: module_test.sh <tessaly>}")
module=$(dirname "$bin")/libtessaly-app.so
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-module-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
# The libraries the executable must not need: the toolkit and what it brings.
gui_libs='^lib(Qt6|icu|X11|xcb|EGL|GL|fontconfig|freetype|harfbuzz|glib|gobject|dbus|png|z\.)'
no_gui_needed() {
  local list
  list=$(needed "$1") && [[ -n $list ]] || { echo "       no NEEDED entries read from $1"; return 1; }
  if grep -E "$gui_libs" <<<"$list"; then return 1; fi
  return 0
}
needs_qt() { needed "$1" | grep -q '^libQt6Widgets'; }
exports_entry_only() {
  local syms
  syms=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -v -x -E '_edata|_end|__bss_start|_init|_fini')
  [[ $syms == tessaly_app_main_v1 ]] || { echo "       exported: $syms"; return 1; }
}
check "tessaly needs no toolkit or desktop library" no_gui_needed "$bin"
check "the module needs Qt Widgets (the check above sees such a library)" needs_qt "$module"
check "the module exports tessaly_app_main_v1 only" exports_entry_only "$module"

# A folder holding a copy of the executable only.
mkdir -p "$work/app" "$work/home" "$work/cwd"
cp "$bin" "$work/app/tessaly"
# The current folder and the loader's search path both hold the real module: neither is used.
cp "$module" "$work/cwd/libtessaly-app.so"
export HOME=$work/home QT_QPA_PLATFORM=offscreen
unset XDG_CONFIG_HOME XDG_DATA_HOME MA3_SHARED_DIR

# fails_to_load CAUSE: the no-flag role of the copy exits 1 with the message naming the module's
# path, the loader's cause matching CAUSE, and nothing on standard output.
fails_to_load() {
  local out err status
  out=$(cd "$work/cwd" && LD_LIBRARY_PATH=$work/cwd:$(dirname "$bin") "$work/app/tessaly" \
    2>"$work/err")
  status=$?
  err=$(<"$work/err")
  local want="tessaly: cannot load the menu-bar application from $work/app/libtessaly-app.so: "
  [[ $status == 1 && -z $out && $err == "$want"* && $err =~ $1 ]] ||
    { echo "       status $status, stdout '$out', stderr '$err'"; return 1; }
}
other_roles_work() {
  local init='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}'
  local out version
  out=$(printf '%s\n' "$init" | timeout 30 "$work/app/tessaly" --mcp 2>"$work/mcp.err") ||
    { echo "       --mcp failed: $(<"$work/mcp.err")"; return 1; }
  [[ $out == *'"id":1'*'"serverInfo":{"name":"Tessaly"'* ]] || { echo "       --mcp said: $out"; return 1; }
  version=$("$work/app/tessaly" --version) && [[ $version == "tessaly "[0-9]* ]] ||
    { echo "       --version said: $version"; return 1; }
}

check "no module: the message and exit status 1" fails_to_load 'No such file or directory'
check "no module: --mcp and --version still work" other_roles_work

printf 'not a library\n' >"$work/app/libtessaly-app.so"
check "a module that is no library: the message and exit status 1" fails_to_load 'too short|invalid ELF|not an ELF'
check "a module that is no library: --mcp and --version still work (never loaded)" other_roles_work

# A real library without the entry: loaded, then refused. (libexpat: a second copy of it loads
# and unloads cleanly, where one of libstdc++ would leave its exception pool behind.)
other=$(ldd "$bin" | awk '$1 ~ /^libexpat/ {print $3}')
no_entry() {
  local err status
  (cd "$work/cwd" && "$work/app/tessaly" >/dev/null 2>"$work/err")
  status=$?
  err=$(<"$work/err")
  [[ $status == 1 &&
     $err == "tessaly: $work/app/libtessaly-app.so is not the menu-bar application this executable runs: "*tessaly_app_main_v1* ]] ||
    { echo "       status $status, stderr '$err'"; return 1; }
}
if [[ -f $other ]]; then
  cp "$other" "$work/app/libtessaly-app.so"
  check "a library without the entry: the message and exit status 1" no_entry
else
  echo "skip - a library without the entry: libexpat not found through ldd"
fi

# With the real module beside it, the copy runs the application (here without a tray: the
# application's own stop message).
cp "$module" "$work/app/libtessaly-app.so"
app_runs() {
  local status
  "$work/app/tessaly" >/dev/null 2>"$work/err"
  status=$?
  [[ $status == 1 && $(<"$work/err") == *"requires a desktop environment with system tray support"* ]] ||
    { echo "       status $status, stderr '$(<"$work/err")'"; return 1; }
}
check "with the module: the application starts (and stops: no tray here)" app_runs

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
