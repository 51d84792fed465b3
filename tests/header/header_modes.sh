#!/usr/bin/env bash
# The public header in every language mode it promises, with gcc and clang: no warning under
# -Wall -Wextra -pedantic, in each include order, and the aligned allocator always the library's
# in a unit that includes it (refused, with the fix named, after the compiler's <mm_malloc.h>).
# usage: header_modes.sh INCLUDE_DIR SOURCE
set -uo pipefail
include=$1 src=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0
check() { # what, then the command; runs it and records a failure
  local what=$1; shift
  if ! "$@" 2>"$out/err"; then echo "FAIL: $what"; cat "$out/err"; fail=1; fi
}
calls_library_mm_malloc() { nm "$1" | grep -q ' U _mm_malloc$'; }

for cc in gcc clang; do
  case $cc in gcc) cxx=g++ ;; clang) cxx=clang++ ;; esac
  modes=()
  for std in c99 c11 c17; do modes+=("$cc -x c -std=$std"); done
  for std in c++11 c++14 c++17 c++20; do modes+=("$cxx -x c++ -std=$std"); done
  for mode in "${modes[@]}"; do
    flags="$mode -Wall -Wextra -pedantic -Werror -I$include -c $src"
    for order in 1 2; do
      check "$mode, order $order" $flags -DORDER=$order -o "$out/o.o"
      check "$mode, order $order: the library's _mm_malloc" calls_library_mm_malloc "$out/o.o"
    done
    for order in 3 4; do
      if $flags -DORDER=$order -o "$out/o.o" 2>"$out/err"; then
        echo "FAIL: $mode, order $order: accepted after the compiler's <mm_malloc.h>"; fail=1
      elif ! grep -q "include <oru/oru.h> before it" "$out/err"; then
        echo "FAIL: $mode, order $order: refused without naming the fix"; cat "$out/err"; fail=1
      fi
      check "$mode, order $order, ORU_COMPILER_MM_MALLOC" $flags -DORDER=$order -DORU_COMPILER_MM_MALLOC -o "$out/o.o"
      if calls_library_mm_malloc "$out/o.o"; then
        echo "FAIL: $mode, order $order, ORU_COMPILER_MM_MALLOC: still the library's _mm_malloc"; fail=1
      fi
    done
  done
done
[ $fail -eq 0 ] && echo "every mode and order clean"
exit $fail
