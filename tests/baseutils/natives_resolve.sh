#!/bin/bash
# Every native that the javac -h headers of the given classes declare is
# exported by the library. Usage: natives_resolve.sh LIBRARY HEADER...
set -euo pipefail
lib=$1
shift
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
declared=$(grep -ho 'Java_[A-Za-z0-9_]*' "$@" | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
if [[ -n $missing ]]; then
  echo "not exported:"
  echo "$missing"
  exit 1
fi
echo "$(echo "$declared" | wc -l) natives exported"
