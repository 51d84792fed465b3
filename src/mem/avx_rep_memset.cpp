// __zyrel_avx_rep_memset: the fill of the AVX2 level (what _zyrel_fast_memset takes there).
// 32-byte stores; from 15/16 of the first-level data cache the string store, which on these
// processors writes whole lines without reading them and beats any store loop.
#include "mem/fill.h"
#include "mem/blocks.h"

using namespace oru::mem::fill;

// On a line of its own, like the AVX2 copies: the short classes run from one fetch block.
extern "C" ORU_EXPORT __attribute__((aligned(64))) void *__zyrel_avx_rep_memset(void *dst, int c, size_t n) {
  char *p = (char *)dst;
  if (n <= 128) [[likely]] {
    if (n >= 32) {
      // The byte broadcast straight into a vector: no multiply and no move from a general register
      // on the way to the stores.
      const __m256i v = _mm256_set1_epi8((char)c);
      n >= 64 ? ends_v<32, 2>(p, n, v) : ends_v<32, 1>(p, n, v);
      return dst;
    }
    short_fill<16>(p, n, pattern(c));
    return dst;
  }
  const uint64_t pat = pattern(c);
  if (n <= 512) {
    // Straight lines: a loop of one or no trips here would be mispredicted half the time.
    n <= 256 ? ends<32, 4>(p, n, pat) : ends<32, 8>(p, n, pat);
    return dst;
  }
  // From 15/16 of the first-level data cache on, the string store; below, aligned 256-byte blocks.
  const size_t d = __liboru_data_cache_size;
  loop_and_tail<32, 8>(p, n, pat,
                   [d](size_t left) { return left >= 256 && left >= d - d / 16 ? Body::String : Body::Cached; });
  return dst;
}
