#!/usr/bin/env bash
# The benchmark behind `./run bench`, printed as tables of the same columns:
#   1. build/tessaly (or $TESSALY_BIN) against the reference server on the official TypeScript SDK
#      (bench/reference), measured in one run (bench/mcp-bench.mjs), with the ceiling of the
#      pipelined-calls row (bench/ceiling.cpp, built beside tessaly_bench);
#   2. the in-process benchmarks of bench/tessaly_bench (the read-back bridge, result formatting,
#      the setup checklist, and queries through the real plugin in build/ma3sim or $MA3SIM_BIN);
#   3. the menu-bar application in a real tray beside a minimal Qt tray program
#      (bench/app-bench.sh; APP_BENCH_IDLE_S shortens its 60 s idle period), when the build has it.
# Each part prints its own detailed output and a BENCH line per figure; at the end
# bench/table.sh prints the one table of the run from those lines. A part that cannot run is
# reported and the others still run: its figures show as not measured, and the exit status is 1.
# Arguments go to bench/mcp-bench.mjs (--runs N, --calls N, --repeats N).
# TESSALY_BENCH_ONLY=mcp, =inprocess or =app runs one part alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${TESSALY_BIN:-build/tessaly}
build_dir=$(dirname "$bin")
inprocess=${TESSALY_BENCH_BIN:-$build_dir/bench/tessaly_bench}
sim=${MA3SIM_BIN:-$build_dir/ma3sim}
only=${TESSALY_BENCH_ONLY:-}
case $only in
  "" | mcp | inprocess | app) ;;
  *) echo "bench: TESSALY_BENCH_ONLY is mcp, inprocess or app, not '$only'" >&2; exit 2 ;;
esac
if [[ ! -x $bin ]]; then
  echo "bench: $bin is missing; run ./run build first" >&2
  exit 1
fi
out=$(mktemp "${TMPDIR:-/tmp}/tessaly-bench-XXXXXX")
trap 'rm -f "$out"' EXIT
failed=0
# part <name> <command...>: runs one part with its output shown and kept for the table.
part() {
  local name=$1
  shift
  if ! "$@" | tee -a "$out"; then
    echo "bench: the $name part failed; its figures are not measured" >&2
    failed=1
  fi
}

if [[ -z $only || $only == mcp ]]; then
  if [[ ! -d bench/reference/node_modules/@modelcontextprotocol/sdk ]]; then
    (cd bench/reference && npm ci --no-audit --no-fund --loglevel=error)
  fi
  ceiling=${TESSALY_CEILING_BIN:-$build_dir/bench/tessaly_ceiling}
  if [[ -x $ceiling ]]; then
    part mcp node bench/mcp-bench.mjs --tessaly "$bin" --ceiling "$ceiling" "$@"
  else
    part mcp node bench/mcp-bench.mjs --tessaly "$bin" "$@"
  fi
fi

if [[ -z $only || $only == inprocess ]]; then
  [[ -n $only ]] || echo
  if [[ ! -x $inprocess ]]; then
    echo "bench: $inprocess is missing; configure with -DTESSALY_BENCH=ON and build it" >&2
    failed=1
  else
    # A missing simulator is passed on as it is: tessaly_bench then prints its rows as not
    # measured.
    part inprocess "$inprocess" --tessaly "$bin" --ma3sim "$sim"
  fi
fi

if [[ -z $only || $only == app ]]; then
  if grep -qs '^TESSALY_APP:BOOL=OFF' "$build_dir/CMakeCache.txt"; then
    echo "bench: $bin is built without the application (TESSALY_APP=OFF); its part is skipped" >&2
  else
    [[ -n $only ]] || echo
    part app env TESSALY_BIN="$bin" \
      APP_FLOOR_BIN="${APP_FLOOR_BIN:-$build_dir/bench/tessaly_app_floor}" bash bench/app-bench.sh
  fi
fi

echo
load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "?")
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load at the end of the run"
bash bench/table.sh <"$out"
exit $failed
