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
      n >= 64 ? ends<32, 2>(p, n, v) : pair<32>(p, n, v);
      return dst;
    }
    short_fill<16>(p, n, pattern(c));
    return dst;
  }
  const __m256i v = _mm256_set1_epi8((char)c);
  // Below 15/16 of the first-level data cache, four stores from each end and, past 256 bytes,
  // aligned blocks of four between them: straight lines up to 256 bytes, then fewer stores than
  // runs of eight from the ends, and no head store of its own. From there on, the string store.
  const size_t d = __liboru_data_cache_size, t = d - d / 16;
  if (n < (t > 256 ? t : 257)) [[likely]] {
    ends_and_blocks<32, 4>(p, n, v);
    return dst;
  }
  loop_and_tail<32, 8>(p, n, v, [t](size_t left) { return left >= t ? Body::String : Body::Cached; });
  return dst;
}
