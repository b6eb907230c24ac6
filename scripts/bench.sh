#!/bin/bash
# scripts/bench.sh [NAME...]: builds the release benchmarks and prints, for
# each, "NAME ours=... baseline=... UNIT ratio=R".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/.ccache}
cmake --preset release >/dev/null
cmake --build --preset release -j "${TYRN_JOBS:-$(nproc)}" --target tyrn_bench >/dev/null
exec build/release/bin/tyrn_bench "$@"
