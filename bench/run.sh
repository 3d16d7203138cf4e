#!/usr/bin/env bash
# The benchmark behind `./run bench`: build/tessaly (or $TESSALY_BIN) against the reference server
# on the official TypeScript SDK (bench/reference), measured in one run; prints one table.
# Arguments go to bench/mcp-bench.mjs (--runs N, --calls N, --repeats N).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${TESSALY_BIN:-build/tessaly}
if [[ ! -x $bin ]]; then
  echo "bench: $bin is missing; run ./run build first" >&2
  exit 1
fi
if [[ ! -d bench/reference/node_modules/@modelcontextprotocol/sdk ]]; then
  (cd bench/reference && npm ci --no-audit --no-fund --loglevel=error)
fi
exec node bench/mcp-bench.mjs --tessaly "$bin" "$@"
