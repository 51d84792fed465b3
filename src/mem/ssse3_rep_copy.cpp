// __zyrel_ssse3_rep_memcpy and __zyrel_ssse3_rep_memmove, for SSE4.2 processors: 16-byte moves,
// byte-align shift loops for misaligned sources, and a large path that streams all but the last
// half-cache of a long copy so that its end stays in the cache.
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"
#include "mem/shift.h"

using namespace oru::mem;

namespace {

// Large copies. Up: the cursor's bytes go upward; down: the mirror image, streaming the highest
// bytes and keeping the lowest in the cache.
template <bool Up> ORU_KIT void large(Cursor &c, bool keep_cached) {
  const uint64_t half = __liboru_largest_cache_size_half;
  uint64_t cached = c.n < half ? c.n : half, streamed = c.n - cached;
  if (keep_cached || streamed <= 4096)
    streamed = 0;
  else if (streamed > 8 * cached)
    streamed = c.n;
  streamed &= ~(uint64_t)127;
  if (streamed) stream_blocks16<Up>(c, streamed);
  // The cached stretch prefetches only the source, into every level: a non-temporal hint, or
  // prefetching the destination the stores are about to fill, halves its rate out of the
  // second-level cache.
  loop<16, Up, 8, cached_aligned>(c, 128, [](const Cursor &c) ORU_KIT_LAMBDA {
    if constexpr (Up)
      prefetch0(c.s + 448), prefetch0(c.s + 640);
    else
      prefetch0(c.s - 576), prefetch0(c.s - 768);
  });
}

// Whole blocks from a 16-aligned destination cursor.
ORU_KIT void body(std::true_type, Cursor &c, bool keep_cached) {
  if (((uintptr_t)c.s & 15) == 0) {
    if (c.n + c.n / 256 >= __liboru_data_cache_size_half)
      large<true>(c, keep_cached);
    else
      loop<16, true, 8, cached_aligned, true>(c, 128);
  } else if (c.n >= __liboru_data_cache_size) {
    large<true>(c, keep_cached);
  } else if (c.n < kShiftLoopMin) {
    loop<16, true, 8, cached_aligned>(c, 128);
  } else {
    shift_loop<16, 8, false, true>(c, (uintptr_t)c.s & 15);
  }
}
ORU_KIT void body(std::false_type, Cursor &c, bool keep_cached) {
  if (c.n > 2 * __liboru_data_cache_size)
    large<false>(c, keep_cached);
  else if (((uintptr_t)c.s & 15) == 0)
    loop<16, false, 8, cached_aligned, true>(c, 128);
  else if (c.n < kShiftLoopMin)
    loop<16, false, 8, cached_aligned>(c, 128);
  else
    shift_loop<16, 8, false, false>(c, (uintptr_t)c.s & 15);
}

template <bool Move> void *long_copy(void *dst, const void *src, size_t n);

template <bool Move> ORU_KIT void *copy(void *dst, const void *src, size_t n) {
  if (n < 144) {
    short_copy9<16>((char *)dst, (const char *)src, n);
    return dst;
  }
  return long_copy<Move>(dst, src, n);
}

// From 144 bytes on; out of line so the short path runs without a frame. Overlapping moves closer
// than half the largest cache stay in the cache: the source they read next would otherwise have to
// come back from memory.
template <bool Move> __attribute__((noinline)) void *long_copy(void *dst, const void *src, size_t n) {
  kept_edge_copy<Move>(
      (char *)dst, (const char *)src, n, __liboru_largest_cache_size_half,
      [](auto up, Cursor &c, bool keep_cached) ORU_KIT_LAMBDA { body(up, c, keep_cached); },
      [](char *d, const char *s, size_t n) ORU_KIT_LAMBDA { short_copy9<16>(d, s, n); });
  return dst;
}

} // namespace

extern "C" void *__zyrel_ssse3_rep_memcpy(void *dst, const void *src, size_t n) { return copy<false>(dst, src, n); }
extern "C" void *__zyrel_ssse3_rep_memmove(void *dst, const void *src, size_t n) { return copy<true>(dst, src, n); }
