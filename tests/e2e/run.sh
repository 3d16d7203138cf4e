#!/usr/bin/env bash
# Runs the end-to-end tests against build/tessaly (or $TESSALY_BIN). Installs the pinned clients
# from package-lock.json first when node_modules is missing. Extra arguments go to `node --test`.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules/@modelcontextprotocol/sdk || ! -d node_modules/@modelcontextprotocol/client ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-reporter=spec "$@" ./*.test.mjs
