#!/bin/bash
# Installs the build into a scratch prefix and uses it as a program of our
# users would: the library carries its soname and exports only what the
# allow-list names; each installed header compiles alone as C99 and as C++;
# a program builds and runs against the pkg-config file, found where only
# the prefix's pkg-config folder is searched, and against the CMake
# package; the examples build the same way; the C table API and the C
# streams API export exactly their functions, each with its declared type;
# the jar of the Java classes lies beside the library with its build
# strings; and configuring again keeps those strings.
#
#   installed_package.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER [SANITIZER_RUNTIME]
#
# A library built with a sanitizer needs its runtime loaded first: the
# program then runs with SANITIZER_RUNTIME preloaded.
set -euo pipefail
build=$1
src=$2
cc=$3
cxx=$4
runtime=${5:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "installed package: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libTyrnClient.so' | head -1)")
[[ -n $libdir ]] || fail "no libTyrnClient.so under $prefix"
soname=$(readelf -d "$libdir/libTyrnClient.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $soname == libTyrnClient.so.1 ]] || fail "soname is '$soname'"
[[ -e $libdir/$soname ]] || fail "$soname is not installed"
"$src/tests/build/check_exports.sh" "$libdir/libTyrnClient.so" "$src/cmake/libTyrnClient.map" ||
  fail "exports outside the allow-list"

# The jar of the natives' Java classes lies beside the library and carries
# the library's own build strings, so the installed pair opens a client.
jarfile=$libdir/tyrn_standin_java.jar
[[ -f $jarfile ]] || fail "no tyrn_standin_java.jar beside the library"
strings "$libdir/libTyrnClient.so" >"$scratch/library.strings"
id=$(grep -m1 '^\$Id: tyrn-version: ' "$scratch/library.strings") ||
  fail "the library carries no patch version"
(cd "$scratch" && jar xf "$jarfile" com/tyrn/fs/jni/BuildVersion.class)
grep -aqF "$id" "$scratch/com/tyrn/fs/jni/BuildVersion.class" ||
  fail "the installed jar's build strings are not the installed library's"

# A configure of a build tree keeps the tree's build time while the
# library's sources are those it was taken for, and takes a new one when
# they are not: a stamp of long ago stays, one of other sources goes.
cfg=$scratch/configured
configure() {
  cmake -S "$src" -B "$cfg" -G Ninja -DTYRN_LIBRARY_ONLY=ON -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null || fail "the source tree does not configure"
}
stamped_time() { sed -n 's/.*kBuildVersion\[\] = "[0-9.]*\.\([0-9]\{14\}\)\..*/\1/p' \
  "$cfg/fs/common/build_info.cc"; }
(
  unset SOURCE_DATE_EPOCH
  configure
  read -r _ revision digest <"$cfg/build_stamp.txt"
  while read -r stamp expect; do
    echo "20000101000000 $revision $stamp" >"$cfg/build_stamp.txt"
    configure
    got=$(stamped_time)
    if [[ $expect == kept ]]; then
      [[ $got == 20000101000000 ]] || fail "a re-configure changed the build time to $got"
      grep -qF "20000101000000.main" "$cfg/standin/java/com/tyrn/fs/jni/BuildVersion.java" ||
        fail "the jar's classes did not keep the build time"
    else
      [[ $got != 20000101000000 && -n $got ]] || fail "changed sources kept the build time"
    fi
  done <<CASES
$digest kept
0000 renewed
CASES
)

shopt -s nullglob
for h in "$prefix"/include/tyrn/*.h; do
  name=${h#"$prefix/include/"}
  echo "#include <$name>" >"$scratch/one.c"
  "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$prefix/include" -fsyntax-only \
    "$scratch/one.c" || fail "$name does not compile alone as C99"
  "$cxx" -std=c++11 -pedantic -Wall -Wextra -Werror -I"$prefix/include" -fsyntax-only -x c++ \
    "$scratch/one.c" || fail "$name does not compile alone as C++"
done

# A program of a user's own: the examples when there are any, else one that
# only links the library.
programs=("$src"/examples/*.c)
if ((${#programs[@]} == 0)); then
  printf 'int main(void) { return 0; }\n' >"$scratch/linked.c"
  programs=("$scratch/linked.c")
fi

# Only the prefix's own folder is searched: a program links the shared
# library alone and needs no .pc file of what the library itself links.
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
unset PKG_CONFIG_PATH
flags=$(pkg-config --cflags --libs tyrn-client) || fail "pkg-config does not know tyrn-client"
[[ -z $(pkg-config --print-requires --print-requires-private tyrn-client) ]] ||
  fail "tyrn-client.pc requires other packages"
for p in "${programs[@]}"; do
  out=$scratch/$(basename "$p" .c)
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror "$p" -o "$out" -Wl,--no-as-needed $flags ||
    fail "$(basename "$p") does not build with pkg-config"
done
# The C table API: exactly its functions under its two prefixes, each
# there with its declared type.
tables=$(nm -D --defined-only "$libdir/libTyrnClient.so" | awk '{print $3}' | grep -cE '^(hb|tydb)_' || true)
((tables == 152)) || fail "$tables hb_ and tydb_ exports, not 152"
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/build/hbase_surface.c" \
  -o "$scratch/hbase_surface" -Wl,--no-as-needed $flags || fail "hbase_surface.c does not link"
LD_LIBRARY_PATH=$libdir LD_PRELOAD=$runtime "$scratch/hbase_surface" >/dev/null ||
  fail "a function of the C table API is missing"
# The C streams API: exactly its 49 functions, each there with the type its
# header declares.
streams=$(nm -D --defined-only "$libdir/libTyrnClient.so" | awk '{print $3}' | grep -c '^streams_' || true)
((streams == 49)) || fail "$streams streams_ exports, not 49"
# shellcheck disable=SC2086
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror "$src/tests/build/streams_surface.c" \
  -o "$scratch/streams_surface" -Wl,--no-as-needed $flags || fail "streams_surface.c does not link"
LD_LIBRARY_PATH=$libdir LD_PRELOAD=$runtime "$scratch/streams_surface" >/dev/null ||
  fail "a function of the C streams API is missing"
LD_LIBRARY_PATH=$libdir LD_PRELOAD=$runtime "$scratch/linked" 2>/dev/null || [[ ! -e $scratch/linked.c ]] ||
  fail "a program linked with the library does not run"

mkdir -p "$scratch/user"
{
  echo "cmake_minimum_required(VERSION 3.16)"
  echo "project(user C)"
  echo "find_package(TyrnClient 1 REQUIRED)"
  for p in "${programs[@]}"; do
    n=$(basename "$p" .c)
    echo "add_executable($n \"$p\")"
    echo "target_link_libraries($n PRIVATE Tyrn::TyrnClient)"
  done
} >"$scratch/user/CMakeLists.txt"
cmake -S "$scratch/user" -B "$scratch/user/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >/dev/null || fail "the CMake package cannot be found"
cmake --build "$scratch/user/build" >/dev/null || fail "a program does not build with the package"
echo "installed package: ok (${#programs[@]} program(s))"
