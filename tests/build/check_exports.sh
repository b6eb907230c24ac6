#!/bin/bash
# Fails when the library exports a symbol that the version script does not
# allow. Patterns are compared with demangled names. Given the root of the
# Java sources, it also fails unless the exported natives are exactly the
# native methods declared there, and the loading hook is exported with them.
set -euo pipefail
lib=$1
map=$2
java_root=${3:-}
mapfile -t patterns < <(sed -n 's/^ *\([^{}:;/][^;]*\);$/\1/p' "$map" | sed 's/^"\(.*\)"$/\1/')
mapfile -t exported < <(nm -D --defined-only --demangle "$lib" |
  awk '$2 ~ /[TDBVWRiu]/ {$1=""; $2=""; sub(/^  /, ""); print}')
bad=0
for sym in "${exported[@]}"; do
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
done

# A name the script spells out whole (quoted, by full signature) must be
# exported: it is part of the library's interface.
while IFS= read -r want; do
  found=0
  for sym in "${exported[@]}"; do
    if [[ $sym == "$want" ]]; then found=1; break; fi
  done
  if [[ $found == 0 ]]; then
    echo "listed export missing: $want"
    bad=1
  fi
done < <(sed -n 's/^ *"\(.*\)";$/\1/p' "$map")

if [[ -n $java_root ]]; then
  # The JNI name of each native method: Java_<package>_<class>_<method>,
  # with '_' in a name written as '_1'.
  declared=$(find "$java_root" -name '*.java' -print0 | sort -z | while IFS= read -r -d '' f; do
    pkg=$(sed -n 's/^package \([A-Za-z0-9_.]*\);/\1/p' "$f")
    cls=$(basename "$f" .java)
    { grep -oE '\bnative\b[^(=;]*\b[A-Za-z_][A-Za-z0-9_]*[[:space:]]*\(' "$f" || true; } |
      sed -E 's/.*\b([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | while read -r m; do
      echo "Java_$(echo "$pkg" | sed 's/_/_1/g; s/\./_/g')_${cls//_/_1}_${m//_/_1}"
    done
  done | sort -u)
  natives=$(printf '%s\n' "${exported[@]}" | grep '^Java_' | sort -u || true)
  while read -r n; do
    [[ -n $n ]] && { echo "native not exported: $n"; bad=1; }
  done < <(comm -23 <(echo "$declared") <(echo "$natives"))
  while read -r n; do
    [[ -n $n ]] && { echo "export without a native method: $n"; bad=1; }
  done < <(comm -13 <(echo "$declared") <(echo "$natives"))
  # Looked up without a pipe: 'grep -q' leaving early would make the writer
  # fail under pipefail and report the hook missing.
  has_onload=0
  for sym in "${exported[@]}"; do
    [[ $sym == JNI_OnLoad ]] && { has_onload=1; break; }
  done
  if [[ -n $natives && $has_onload == 0 ]]; then
    echo "natives exported without JNI_OnLoad"
    bad=1
  fi
fi
exit $bad
