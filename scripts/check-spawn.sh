#!/usr/bin/env bash
# Fails when server code starts a coroutine with asio::detached, which drops
# whatever the coroutine throws; spawnLogged (core/spawn.h) reports it.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=()
for d in src/server; do
  [[ -d $d ]] && dirs+=("$d")
done
((${#dirs[@]})) || exit 0
if hits=$(grep -rnE '\bdetached\b' --include='*.h' --include='*.cpp' "${dirs[@]}" |
          grep -E 'asio::detached|asio/detached\.hpp'); then
  echo "Coroutinen im Server mit spawnLogged starten, nicht mit asio::detached:" >&2
  echo "$hits" >&2
  exit 1
fi
