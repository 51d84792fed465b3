// Differential fuzzer of the baseline copy and move (the SSE2 family, both methods) against the
// C library's memmove: the input picks copy or move, the size, the offsets or the overlap, the
// method word and a largest-cache half small enough that the streaming paths run. The regions
// are exact heap blocks, so the sanitizer sees any access past either end; only the shift loops,
// whose aligned loads may read within the aligned block of the first or last source byte, are
// left to the guard-page tests.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define __MM_MALLOC_H
#include "mem/new_copy.cpp"
#include "fuzz_common/fuzz_input.h"

uint64_t __liboru_largest_cache_size = 131072, __liboru_largest_cache_size_half = 65536,
         __liboru_data_cache_size = 16384, __liboru_data_cache_size_half = 8192,
         __liboru_largest_cache_size_quoter = 4096, __liboru_copy_loop_threshold = 8192,
         __liboru_rep_move_threshold = 65536, __liboru_set_loop_threshold = 16384;
int32_t __liboru_mem_ops_method = 0;

namespace {
using oru::fuzz::Input;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const unsigned op = in.take(1) % 2;
  const size_t n = in.take(2) % 20000;
  __liboru_mem_ops_method = (in.take(1) & 1) ? 2 : 0;
  __liboru_largest_cache_size_half = in.take(2) % 8192;
  if (op == 0) { // copy between two exact blocks
    const size_t so = in.take(1) % 64, dof = in.take(1) % 64;
    unsigned char *src = (unsigned char *)malloc(n + so), *got = (unsigned char *)malloc(n + dof);
    unsigned char *want = (unsigned char *)malloc(n + dof);
    for (size_t i = 0; i < n + so; ++i) src[i] = (unsigned char)(i * 37 + n);
    for (size_t i = 0; i < n + dof; ++i) got[i] = want[i] = (unsigned char)(i ^ 0x5A);
    if (__zyrel_new_memcpy(got + dof, src + so, n) != got + dof) __builtin_trap();
    memcpy(want + dof, src + so, n);
    if (memcmp(got, want, n + dof) != 0) __builtin_trap();
    free(src), free(got), free(want);
  } else { // move within one exact block, displaced either way
    const long disp = (long)(in.take(2) % 4001) - 2000;
    const size_t span = n + (size_t)(disp < 0 ? -disp : disp);
    unsigned char *got = (unsigned char *)malloc(span + 1), *want = (unsigned char *)malloc(span + 1);
    for (size_t i = 0; i <= span; ++i) got[i] = want[i] = (unsigned char)(i * 13 + 1);
    unsigned char *gs = got + (disp < 0 ? -disp : 0), *ws = want + (disp < 0 ? -disp : 0);
    if (__zyrel_new_memmove(gs + disp, gs, n) != gs + disp) __builtin_trap();
    memmove(ws + disp, ws, n);
    if (memcmp(got, want, span + 1) != 0) __builtin_trap();
    free(got), free(want);
  }
  return 0;
}
