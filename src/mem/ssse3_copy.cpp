// __zyrel_ssse3_memcpy and __zyrel_ssse3_memmove, for SSSE3 processors: 16-byte moves, 64-byte
// byte-align shift loops, streaming stores beyond half the largest cache.
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"
#include "mem/shift.h"

using namespace oru::mem;

namespace {

// 0 <= n < 80: general registers below 16 bytes, then 16-byte moves finished by one ending at
// the last byte; every load before any store.
ORU_KIT void small80(char *d, const char *s, size_t n) {
  if (n < 16)
    upto<8>(d, s, n);
  else if (n <= 64)
    short_copy<16>(d, s, n);
  else
    run_and_tail<16, 4>(d, s, n);
}

template <bool Up, int U, Store S, bool AL = false> ORU_KIT void moves(Cursor &c) {
  cursor_moves<16, Up, U, S, AL>(c);
}

template <bool Up> ORU_KIT void body(Cursor &c, size_t total, bool close) {
  if (total > __liboru_largest_cache_size_half && !close) {
    while (c.n >= 128) moves<Up, 8, streaming>(c);
    if (c.n >= 64) moves<Up, 4, streaming>(c);
    _mm_sfence();
    return;
  }
  const bool warm = total >= __liboru_data_cache_size_half;
  const unsigned sh = (uintptr_t)c.s & 15;
  if (sh == 0) {
    if (c.n > 128) {
      if (warm) {
        while (c.n >= 128) {
          if constexpr (Up)
            prefetch0(c.s + 448), prefetch0(c.s + 640);
          else
            prefetch0(c.s - 576), prefetch0(c.s - 768);
          moves<Up, 8, cached_aligned, true>(c);
        }
      } else {
        while (c.n >= 128) moves<Up, 8, cached_aligned, true>(c);
      }
    }
    if (c.n >= 64) moves<Up, 4, cached_aligned, true>(c);
    if (c.n >= 32) moves<Up, 2, cached_aligned, true>(c);
    return;
  }
  if (!warm && c.n < kShiftLoopMin) {
    while (c.n >= 128) moves<Up, 8, cached_aligned>(c);
    if (c.n >= 64) moves<Up, 4, cached_aligned>(c);
    return;
  }
  if (warm)
    shift_loop<16, 4, true, Up>(c, sh);
  else
    shift_loop<16, 4, false, Up>(c, sh);
}

template <bool Move> void *long_copy(void *dst, const void *src, size_t n);

template <bool Move> ORU_KIT void *copy(void *dst, const void *src, size_t n) {
  if (n < 80) {
    small80((char *)dst, (const char *)src, n);
    return dst;
  }
  return long_copy<Move>(dst, src, n);
}

// From 80 bytes on; out of line so the short path runs without a frame.
template <bool Move> __attribute__((noinline)) void *long_copy(void *dst, const void *src, size_t n) {
  kept_edge_copy<Move>(
      (char *)dst, (const char *)src, n, __liboru_largest_cache_size_half,
      [n](auto up, Cursor &c, bool close) ORU_KIT_LAMBDA { body<decltype(up)::value>(c, n, close); },
      [](char *d, const char *s, size_t n) ORU_KIT_LAMBDA { small80(d, s, n); });
  return dst;
}

} // namespace

extern "C" void *__zyrel_ssse3_memcpy(void *dst, const void *src, size_t n) { return copy<false>(dst, src, n); }
extern "C" void *__zyrel_ssse3_memmove(void *dst, const void *src, size_t n) { return copy<true>(dst, src, n); }
