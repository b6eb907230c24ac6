#!/bin/bash
# scripts/fuzz.sh [SECONDS]: builds the fuzzers and runs each one for that
# long (60 s by default), keeping its corpus under build/fuzz/corpus,
# starting from its seeds in fuzz/seeds/NAME when it has some and using its
# dictionary fuzz/NAME.dict when it has one. Fails when
# any fuzzer finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/.ccache}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${TYRN_JOBS:-$(nproc)}"
# Every allocation's stack is unwound in full: libraries built without frame
# pointers (protobuf) cut the fast unwinder's stacks at their first frame, and
# a leak report then neither names its caller nor matches fuzz/lsan.supp.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:malloc_context_size=50
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
status=0
shopt -s nullglob
for bin in build/fuzz/bin/*_fuzzer; do
  name=$(basename "$bin")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus" build/fuzz/findings
  seeds=()
  if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
  opts=()
  if [ -f "fuzz/$name.dict" ]; then opts=("-dict=fuzz/$name.dict"); fi
  # The fuzzers that answer calls of a stand-in cluster still see a little
  # of its and the library's thread timing in their coverage, which would
  # keep libFuzzer from ever raising its length limit: they get the whole
  # length from the start, so that their inputs reach a reply's fields.
  # How often the loops of the engine's and the consumers' threads run
  # during one input follows thread timing too, so that hit counts would
  # make every run of an input look new: these fuzzers count edges only.
  case $name in
    *_reply_fuzzer | table_*_fuzzer) opts+=("-len_control=0" "-use_counters=0") ;;
  esac
  echo "fuzz: $name for ${seconds}s"
  # New inputs go to the first directory, the corpus; the seeds stay as they are.
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 "${opts[@]}" \
      -artifact_prefix="build/fuzz/findings/$name-" "$corpus" "${seeds[@]}" \
      >"build/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name found a fault; see build/fuzz/$name.log and build/fuzz/findings/"
    tail -n 40 "build/fuzz/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build/fuzz/$name.log" | tail -n 2 || true
  fi
done
exit $status
