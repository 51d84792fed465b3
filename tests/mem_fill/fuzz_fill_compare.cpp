// Differential fuzzer of the baseline fill, compare and block routines against the C library:
// the input picks the routine, the region's size and offset, the fill value or the bytes to
// compare, and size globals small enough that every path is reached. Regions are exact heap
// blocks, so the sanitizer sees any access past either end.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The units under test are compiled into this one file: the public header declares _mm_malloc
// itself and keeps only the compiler's guard of g++ from a second declaration, so clang's guard
// is set here before anything includes its intrinsics.
#define __MM_MALLOC_H
#include "mem/fastmemcmp.cpp"
#include "mem/new_memset.cpp"
#include "mem/vec_ops.cpp"
#include "fuzz_common/fuzz_input.h"

// The size globals the fills read (the real ones live with the load-time cache discovery, which
// is not part of this harness).
uint64_t __liboru_largest_cache_size = 131072, __liboru_largest_cache_size_half = 65536,
         __liboru_data_cache_size = 16384, __liboru_data_cache_size_half = 8192,
         __liboru_largest_cache_size_quoter = 4096, __liboru_copy_loop_threshold = 8192,
         __liboru_rep_move_threshold = 65536, __liboru_set_loop_threshold = 16384;
int32_t __liboru_mem_ops_method = 0;

namespace {

int sign(long v) { return (v > 0) - (v < 0); }

using oru::fuzz::Input;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const unsigned op = in.take(1) % 5;
  const size_t n = in.take(2) % 20000;
  const unsigned value = in.take(2);
  __liboru_mem_ops_method = (int32_t)(in.take(1) % 3);
  __liboru_largest_cache_size = in.take(2) % 4096;
  // The region sits at the end of an exact block: any store or load past it is caught.
  unsigned char *got = (unsigned char *)malloc(n + 1), *want = (unsigned char *)malloc(n + 1);
  for (size_t i = 0; i <= n; ++i) got[i] = want[i] = (unsigned char)(i * 31 + 7);
  unsigned char *gd = got + 1, *wd = want + 1; // odd start
  switch (op) {
  case 0: // SSE2 fill, either method
    if (__zyrel_new_memset(gd, (int)value, n) != gd) __builtin_trap();
    memset(wd, (int)value, n);
    break;
  case 1:
    if (_VEC_memset(gd, (int)value, n) != gd) __builtin_trap();
    memset(wd, (int)value, n);
    break;
  case 2: {
    unsigned char *src = (unsigned char *)malloc(n + 1);
    for (size_t i = 0; i <= n; ++i) src[i] = (unsigned char)(i ^ value);
    const size_t skew = value % 2; // both odd, or source one further
    const size_t len = n - (n > 0 ? skew : 0);
    if (_VEC_memcpy(gd, src + skew, len) != gd) __builtin_trap();
    memcpy(wd, src + skew, len);
    free(src);
    break;
  }
  case 3:
  case 4: {
    // Two copies of the remaining input, the second changed at one place.
    unsigned char *a = (unsigned char *)malloc(n + 1), *b = (unsigned char *)malloc(n + 1);
    for (size_t i = 0; i <= n; ++i) a[i] = b[i] = in.n ? in.p[i % in.n] : (unsigned char)i;
    if (n > 0 && (value & 1)) b[1 + value % n] ^= (unsigned char)(value >> 8 | 1);
    const long r = op == 3 ? _zyrel_fast_memcmp(a + 1, b + 1, n) : __zyrel_new_memcmp(a + 1, b + 1, n);
    if (r != sign(memcmp(a + 1, b + 1, n))) __builtin_trap();
    free(a);
    free(b);
    break;
  }
  }
  if (memcmp(got, want, n + 1) != 0) __builtin_trap();
  free(got);
  free(want);
  return 0;
}
