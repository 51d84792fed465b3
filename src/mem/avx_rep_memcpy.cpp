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
  d += h, s += h, n -= h;
  if (n >= 256) {
    const uint64_t half = __liboru_data_cache_size_half;
    if (n >= half - half / 4) {
      if (n < __liboru_largest_cache_size_half) {
        _mm256_zeroupper();
        rep_movsb(d, s, n);
        return dst;
      }
      while (n >= 768) {
        prefetch0(s + 512), prefetch0(s + 576), prefetch0(s + 640), prefetch0(s + 704);
        run<32, 8, streaming>(d, s);
        d += 256, s += 256, n -= 256;
      }
      _mm_sfence();
    }
    while (n >= 256) {
      run<32, 8, cached_aligned>(d, s);
      d += 256, s += 256, n -= 256;
    }
  }
  // Tail (below 256 bytes): straight-line moves finished at the last byte.
  short_copy<32>(d, s, n);
  _mm256_zeroupper();
  return dst;
}

} // namespace

extern "C" void *__zyrel_avx_rep_memcpy(void *dst, const void *src, size_t n) {
  if (n <= 256) {
    short_copy<32>((char *)dst, (const char *)src, n);
    return dst;
  }
  return long_copy(dst, src, n);
}
