// __zyrel_avx_memmove, for AVX2 processors: 32-byte moves in the direction that overlap
// requires. Regions apart take the copy's path. A misaligned source is read with unaligned
// loads at every size: a shift loop (cross-lane permute, then byte align, one loop per offset)
// was measured slower up to the second-level cache and no faster past it.
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"

using namespace oru::mem;

namespace {

template <bool Up, int U, Store S, bool AL = false> ORU_KIT void moves(Cursor &c) {
  cursor_moves<32, Up, U, S, AL>(c);
}

// From a 32-aligned destination cursor to the end of the copy in its direction. Moves whose
// regions overlap closer than half the largest cache never stream: the source they read next
// is what they have just written.
template <bool Up> ORU_KIT void bulk(Cursor &c, bool close) {
  if (c.n >= 256) {
    moves<Up, 1, cached_aligned>(c);
    if (c.n >= 256) {
      if (c.n >= __liboru_largest_cache_size_half && !close) {
        stream_blocks32<Up>(c);
        loop<32, Up, 8, cached_aligned>(c, 256);
      } else if ((uintptr_t)c.s & 31) {
        loop<32, Up, 8, cached_aligned>(c, 256);
      } else {
        loop<32, Up, 8, cached_aligned, true>(c, 256);
      }
    }
  }
  // Tail (below 256 bytes): straight-line moves, all loaded before any is stored.
  if constexpr (Up)
    short_copy<32>(c.d, c.s, c.n);
  else
    short_copy<32>(c.d - c.n, c.s - c.n, c.n);
}

// Above 256 bytes; out of line so the short path runs without a frame.
__attribute__((noinline)) void *long_move(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (d == s) return dst;
  const size_t dist = d < s ? (size_t)(s - d) : (size_t)(d - s);
  if (n <= 512 && dist >= n) {
    // Disjoint regions need no ordering between the halves.
    run<32, 8, cached_unaligned>(d, s);
    short_copy<32>(d + 256, s + 256, n - 256);
    _mm256_zeroupper();
    return dst;
  }
  // Regions apart give the same bytes in either direction: the copy's path, with its string move.
  if (dist >= n) return __zyrel_avx_rep_memcpy(dst, src, n);
  // Where the copy takes the string move, so does an overlapping move with the destination below:
  // the string move's second-level-cache rate is far above the block loop's. Within one cache line
  // it would crawl, so those stay here.
  const uint64_t half = __liboru_data_cache_size_half;
  if (d < s && dist >= 64 && n >= half - half / 4 && n < __liboru_largest_cache_size_half) {
    _mm256_zeroupper();
    rep_movsb(d, s, n);
    return dst;
  }
  const bool close = dist < n && dist <= __liboru_largest_cache_size_half;
  if (d < s) {
    const size_t h = (size_t) - (uintptr_t)d & 31;
    upto<16>(d, s, h);
    Cursor c{d + h, s + h, n - h};
    bulk<true>(c, close);
  } else {
    const size_t t = (uintptr_t)(d + n) & 31;
    upto<16>(d + n - t, s + n - t, t);
    Cursor c{d + n - t, s + n - t, n - t};
    bulk<false>(c, close);
  }
  _mm256_zeroupper();
  return dst;
}

} // namespace

// On a line of its own: the short classes then run from one fetch block whatever the link order;
// straddling a line boundary cost them 12-15% at 7-33 bytes.
extern "C" __attribute__((aligned(64))) void *__zyrel_avx_memmove(void *dst, const void *src, size_t n) {
  // Up to 256 bytes every load precedes every store, so overlap in either direction is safe.
  if (n <= 256) {
    short_copy<32>((char *)dst, (const char *)src, n);
    return dst;
  }
  return long_move(dst, src, n);
}
