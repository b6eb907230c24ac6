#!/bin/bash
# scripts/demo.sh: from a fresh checkout to a program of your own. Installs
# what is missing, builds the library, installs it under a scratch prefix,
# builds examples/files.c, examples/tables.c, examples/streams_produce.c and
# examples/streams_consume.c against the installed copy with pkg-config, and
# runs them against a stand-in cluster, plain and then secure; the consumer
# reads back what the producer sent, in the same stand-in.
#
#   scripts/demo.sh [PREFIX]    (PREFIX: build/demo/prefix by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=${1:-$root/build/demo/prefix}
work=$root/build/demo
say() { printf '\n== %s\n' "$*"; }

say "Installing the Debian packages that are missing (scripts/setup.sh)"
scripts/setup.sh

say "Building the library and the stand-in cluster (build/release)"
export CCACHE_DIR=${CCACHE_DIR:-$root/build/.ccache}
jobs=${TYRN_JOBS:-$(nproc)}
cmake --preset release >/dev/null
cmake --build build/release -j "$jobs" --target TyrnClient tyrn-standin

say "Installing the library under $prefix"
rm -rf "$prefix"
mkdir -p "$work"
cmake --install build/release --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libTyrnClient.so | head -1)")
echo "library:  $libdir/libTyrnClient.so"
echo "headers:  $prefix/include/tyrn"
echo "pkg-config file: $libdir/pkgconfig/tyrn-client.pc"
echo "Java classes: $libdir/tyrn_standin_java.jar"

say "Building examples/files.c against the installed library with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
flags=$(pkg-config --cflags --libs tyrn-client)
echo "cc -std=c99 examples/files.c -o build/demo/files $flags -Wl,-rpath,$libdir"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra examples/files.c -o "$work/files" $flags -Wl,-rpath,"$libdir"

standin=$root/build/release/bin/tyrn-standin
say "Running it against a stand-in cluster: tyrn-standin -- ./files"
(cd "$work" && "$standin" -- ./files)

say "Running it against a secure stand-in cluster: tyrn-standin --secure -- ./files"
(cd "$work" && "$standin" --secure -- ./files)

say "Building examples/tables.c against the installed library with pkg-config"
echo "cc -std=c99 examples/tables.c -o build/demo/tables $flags -Wl,-rpath,$libdir"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra examples/tables.c -o "$work/tables" $flags -Wl,-rpath,"$libdir"

say "Running it against a stand-in cluster: tyrn-standin -- ./tables"
(cd "$work" && "$standin" -- ./tables)

say "Running it against a secure stand-in cluster: tyrn-standin --secure -- ./tables"
(cd "$work" && "$standin" --secure -- ./tables)

say "Building examples/streams_produce.c against the installed library with pkg-config"
echo "cc -std=c99 examples/streams_produce.c -o build/demo/streams_produce $flags -Wl,-rpath,$libdir"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra examples/streams_produce.c -o "$work/streams_produce" $flags \
  -Wl,-rpath,"$libdir"

for kind in "" --secure; do
  say "Running it against a ${kind:+secure }stand-in cluster with a stream:" \
    "tyrn-standin ${kind:+$kind }--stream /demo/s -- ./streams_produce"
  # shellcheck disable=SC2086
  (cd "$work" && "$standin" $kind --stream /demo/s -- ./streams_produce)
done

say "Building examples/streams_consume.c against the installed library with pkg-config"
echo "cc -std=c99 examples/streams_consume.c -o build/demo/streams_consume $flags -Wl,-rpath,$libdir"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra examples/streams_consume.c -o "$work/streams_consume" $flags \
  -Wl,-rpath,"$libdir"

# The consumer reads back what the producer sent, in the same stand-in, and
# says nothing on standard error.
for kind in "" --secure; do
  say "Producing and consuming against a ${kind:+secure }stand-in cluster with a stream:" \
    "tyrn-standin ${kind:+$kind }--stream /demo/s -- sh -c './streams_produce && ./streams_consume'"
  # shellcheck disable=SC2086
  (cd "$work" && "$standin" $kind --stream /demo/s -- \
    sh -c './streams_produce && ./streams_consume 2>consume.err' && [[ ! -s consume.err ]]) ||
    { cat "$work/consume.err" >&2; exit 1; }
done

say "Building examples/Files.java against the installed Java classes of the library"
classes=$libdir/tyrn_standin_java.jar
echo "javac -d build/demo/java -cp $classes examples/Files.java"
javac -d "$work/java" -cp "$classes" examples/Files.java

for kind in "" --secure; do
  say "Running it against a ${kind:+secure }stand-in cluster: tyrn-standin ${kind:+$kind }-- java Files"
  # shellcheck disable=SC2086
  (cd "$work" && "$standin" $kind -- java -Dtyrn.lib="$libdir/libTyrnClient.so" \
    -cp "$work/java:$classes" Files)
done

say "Done. The installed library stays under $prefix; see README.md to build your own program."
