#!/usr/bin/env bash
# Runs the soak (tests/load/soak.mjs) against build/tessaly and build/ma3sim (or $TESSALY_BIN,
# $MA3SIM_BIN), installing the pinned MCP clients of tests/e2e first when they are missing.
# Arguments: [calls, default 50000] [warm-up calls, default 10000].
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [[ ! -d "$root/tests/e2e/node_modules/@modelcontextprotocol/sdk" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
export TESSALY_BIN="${TESSALY_BIN:-$root/build/tessaly}" MA3SIM_BIN="${MA3SIM_BIN:-$root/build/ma3sim}"
exec node "$root/tests/load/soak.mjs" "$@"
