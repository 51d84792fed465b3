#!/usr/bin/env bash
# Installs the build tree to a scratch prefix and builds a user's C, C++ and Fortran programs
# against it, first through pkg-config, then (after moving the prefix elsewhere, which a
# relocatable installation must survive) through pkg-config again and the CMake package.
# usage: install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1 consumer=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/first" >/dev/null
for f in include/oru/oru.h bin/oru-info; do
  [ -e "$scratch/first/$f" ] || { echo "not installed: $f"; exit 1; }
done
libdir=$(find "$scratch/first" -name liboru.so -printf '%h\n')
[ -n "$libdir" ] || { echo "liboru.so not installed"; exit 1; }
soname=$(readelf -d "$libdir/liboru.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = liboru.so ] || { echo "SONAME is '$soname'"; exit 1; }
"$scratch/first/bin/oru-info" >/dev/null

# Compile and run the three programs with the flags pkg-config gives for PREFIX.
with_pkg_config() {
  local prefix=$1 out=$scratch/pc
  mkdir -p "$out"
  export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name liboru.pc)")
  local cflags libs rpath
  cflags=$(pkg-config --cflags liboru) libs=$(pkg-config --libs liboru)
  rpath=-Wl,-rpath,$(pkg-config --variable=libdir liboru)
  case "$cflags" in *"$prefix"/*) ;; *) echo "pkg-config points elsewhere: $cflags"; exit 1 ;; esac
  gcc -std=c11 -Wall -Wextra -pedantic -Werror $cflags "$consumer/prog.c" -o "$out/c" $libs $rpath
  g++ -std=c++17 -Wall -Wextra -Werror $cflags "$consumer/prog.cpp" -o "$out/cpp" $libs $rpath
  gfortran "$consumer/prog.f90" -o "$out/f90" $libs $rpath
  for p in c cpp f90; do "$out/$p"; done
  rm -rf "$out"
}

with_pkg_config "$scratch/first"
mv "$scratch/first" "$scratch/moved"
with_pkg_config "$scratch/moved"

cmake -S "$consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/moved" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
for p in c cpp f90; do "$scratch/consumer/prog_$p"; done
# The imported target must name the moved library, not a path fixed at install time.
grep -q "$scratch/moved" "$scratch/consumer/build.ninja"
if grep -q "$scratch/first" "$scratch/consumer/build.ninja"; then
  echo "the CMake package names the old prefix"
  exit 1
fi
