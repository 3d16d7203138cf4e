#!/usr/bin/env bash
# Runs the end-to-end tests against build/tessaly (or $TESSALY_BIN). Installs the pinned clients
# from package-lock.json first when node_modules is missing. Extra arguments go to `node --test`.
# The files run side by side (E2E_CONCURRENCY, default 4): each uses its own temporary folders and
# ports, and most of their time is spent waiting on the server, not computing.
set -euo pipefail
cd "$(dirname "$0")"
if [[ ! -d node_modules/@modelcontextprotocol/sdk || ! -d node_modules/@modelcontextprotocol/client ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec node --test --test-reporter=spec --test-concurrency="${E2E_CONCURRENCY:-4}" "$@" ./*.test.mjs
