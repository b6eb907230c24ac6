#!/bin/bash
# scripts/lint.sh: format check, clang-tidy, and a clang build of the
# library with lock analysis as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/.ccache}
jobs=${TYRN_JOBS:-$(nproc)}

mapfile -t sources < <(git ls-files --cached --others --exclude-standard \
  '*.h' '*.cc' '*.c' | grep -v '^build/' | while read -r f; do [[ -f $f ]] && echo "$f"; done)

echo "lint: clang-format"
clang-format-14 --dry-run -Werror "${sources[@]}"

echo "lint: lock analysis"
cmake --preset lint >/dev/null
cmake --build --preset lint -j "$jobs"

echo "lint: clang-tidy"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep -E '^(fs|baseutils)/.*\.cc$' || true)
if ((${#units[@]} > 0)); then
  printf '%s\n' "${units[@]}" |
    xargs -P "$jobs" -n 8 clang-tidy-14 -p build/lint --quiet --warnings-as-errors='*' 2>/dev/null
fi
echo "lint: clean"
