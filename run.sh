#!/usr/bin/env bash
# Installs what the build needs when it is missing, builds the optimised
# server when needed and runs it from the project root: content/ holds the
# item and recipe files, and the world is kept in data/orvel.sqlite3 (made on
# the first start). The environment variables of the README apply; type
# "help" at the "> " prompt for the console's commands, "stop" to end.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
if [[ ! -f build/release/build.ninja ]]; then
  cmake --preset release >/dev/null
fi
# Ninja rebuilds only what changed; nothing when the binary is current.
cmake --build --preset release --target orvel-server
exec build/release/src/app/orvel-server
