#!/bin/bash
# scripts/test.sh [release|asan|tsan]: installs what is missing, builds and
# runs the tests of one preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
case $preset in
  release | asan | tsan) ;;
  *) echo "usage: $0 [release|asan|tsan]" >&2; exit 2 ;;
esac
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/.ccache}
jobs=${TYRN_JOBS:-$(nproc)}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
case $preset in
  asan) export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ;;
  tsan) export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ;;
esac
ctest --preset "$preset" -j "$jobs"
