// __zyrel_avx_rep_memcpy: the copy of AVX2 processors. 32-byte moves; medium copies go to the
// string move, copies beyond half the largest cache bypass it with streaming stores.
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"

using namespace oru::mem;

namespace {

// Above 256 bytes; out of line so the short path runs straight through.
__attribute__((noinline)) void *long_copy(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  // Head: bring the destination to a 32-byte boundary.
  const size_t h = (size_t) - (uintptr_t)d & 31;
  upto<16>(d, s, h);
  Cursor c{d + h, s + h, n - h};
  if (c.n >= 256) {
    const uint64_t half = __liboru_data_cache_size_half;
    if (c.n >= half - half / 4) {
      if (c.n < __liboru_largest_cache_size_half) {
        _mm256_zeroupper();
        rep_movsb(c.d, c.s, c.n);
        return dst;
      }
      stream_blocks32<true>(c);
    }
    loop<32, true, 8, cached_aligned>(c, 256);
  }
  // Tail (below 256 bytes): straight-line moves finished at the last byte.
  short_copy<32>(c.d, c.s, c.n);
  _mm256_zeroupper();
  return dst;
}

} // namespace

// On a line of its own, like the move: the short classes run from one fetch block.
extern "C" __attribute__((aligned(64))) void *__zyrel_avx_rep_memcpy(void *dst, const void *src, size_t n) {
  if (n <= 256) {
    short_copy<32>((char *)dst, (const char *)src, n);
    return dst;
  }
  return long_copy(dst, src, n);
}
