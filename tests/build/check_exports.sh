#!/bin/bash
# Fails when the library exports a symbol that the version script does not
# allow. Patterns are compared with demangled names.
set -euo pipefail
lib=$1
map=$2
mapfile -t patterns < <(sed -n 's/^ *\([^{}:;/][^;]*\);$/\1/p' "$map" | sed 's/^"\(.*\)"$/\1/')
bad=0
while read -r sym; do
  [[ -z $sym ]] && continue
  ok=0
  for p in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    if [[ $sym == $p ]]; then ok=1; break; fi
  done
  if [[ $ok == 0 ]]; then
    echo "unexpected export: $sym"
    bad=1
  fi
done < <(nm -D --defined-only --demangle "$lib" | awk '$2 ~ /[TDBVWRiu]/ {$1=""; $2=""; sub(/^  /, ""); print}')
exit $bad
