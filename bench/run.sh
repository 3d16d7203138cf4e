#!/usr/bin/env bash
# The benchmark behind `./run bench`, printed as tables of the same columns:
#   1. build/tessaly (or $TESSALY_BIN) against the reference server on the official TypeScript SDK
#      (bench/reference), measured in one run (bench/mcp-bench.mjs), with the ceiling of the
#      pipelined-calls row (bench/ceiling.cpp, built beside tessaly_bench);
#   2. the in-process benchmarks of bench/tessaly_bench (the read-back bridge, result formatting,
#      the setup checklist, and queries through the real plugin in build/ma3sim or $MA3SIM_BIN).
# Arguments go to bench/mcp-bench.mjs (--runs N, --calls N, --repeats N).
# TESSALY_BENCH_ONLY=inprocess or =mcp runs one part alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${TESSALY_BIN:-build/tessaly}
build_dir=$(dirname "$bin")
inprocess=${TESSALY_BENCH_BIN:-$build_dir/bench/tessaly_bench}
sim=${MA3SIM_BIN:-$build_dir/ma3sim}
only=${TESSALY_BENCH_ONLY:-}
if [[ ! -x $bin ]]; then
  echo "bench: $bin is missing; run ./run build first" >&2
  exit 1
fi

if [[ $only != inprocess ]]; then
  if [[ ! -d bench/reference/node_modules/@modelcontextprotocol/sdk ]]; then
    (cd bench/reference && npm ci --no-audit --no-fund --loglevel=error)
  fi
  ceiling=${TESSALY_CEILING_BIN:-$build_dir/bench/tessaly_ceiling}
  if [[ -x $ceiling ]]; then
    node bench/mcp-bench.mjs --tessaly "$bin" --ceiling "$ceiling" "$@"
  else
    node bench/mcp-bench.mjs --tessaly "$bin" "$@"
  fi
fi

if [[ $only != mcp ]]; then
  [[ $only == inprocess ]] || echo
  if [[ ! -x $inprocess ]]; then
    echo "bench: $inprocess is missing; configure with -DTESSALY_BENCH=ON and build it" >&2
    exit 1
  fi
  # A missing simulator is passed on as it is: tessaly_bench then prints its rows as not measured.
  "$inprocess" --tessaly "$bin" --ma3sim "$sim"
fi
