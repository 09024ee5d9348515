#!/usr/bin/env bash
# Fails when code outside the UI side includes a Qt header.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=()
for d in src/api src/core src/models src/data src/services src/state src/server src/mcp; do
  [[ -d $d ]] && dirs+=("$d")
done
((${#dirs[@]})) || exit 0
if hits=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]|qcoro)' "${dirs[@]}"); then
  echo "Qt darf nur auf der UI-Seite eingebunden werden:" >&2
  echo "$hits" >&2
  exit 1
fi
