#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${1:-clang-format}
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp' 2>/dev/null ||
                     find src tests bench Runner -name '*.h' -o -name '*.cpp')
((${#files[@]})) || exit 0
existing=()
for f in "${files[@]}"; do [[ -f $f ]] && existing+=("$f"); done
"$clang_format" --dry-run -Werror "${existing[@]}"
