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

// close: an overlapping move whose regions lie closer than half the largest cache; it never
// streams, since the source it reads next is what it has just written.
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
  char *d = (char *)dst;
  const char *s = (const char *)src;
  bool up;
  if constexpr (Move) {
    if (d == s) return dst;
    up = d < s;
  } else {
    up = (int8_t)(uintptr_t)s > (int8_t)(uintptr_t)d;
  }
  const size_t dist = d < s ? (size_t)(s - d) : (size_t)(d - s);
  const bool close = Move && dist < n && dist <= __liboru_largest_cache_size_half;
  if (up) {
    // The first 16 bytes are kept in a register and stored last, once every load of the
    // regions has been made.
    const __m128i kept = Mv<16>::ld(s);
    const size_t adv = 16 - ((uintptr_t)d & 15);
    Cursor c{d + adv, s + adv, n - adv};
    body<true>(c, n, close);
    Mv<16>::st(d, kept);
    small80(c.d, c.s, c.n);
  } else {
    const __m128i kept = Mv<16>::ld(s + n - 16);
    size_t adv = (uintptr_t)(d + n) & 15;
    if (adv == 0) adv = 16;
    Cursor c{d + n - adv, s + n - adv, n - adv};
    body<false>(c, n, close);
    Mv<16>::st(d + n - 16, kept);
    small80(d, s, c.n);
  }
  return dst;
}

} // namespace

extern "C" void *__zyrel_ssse3_memcpy(void *dst, const void *src, size_t n) { return copy<false>(dst, src, n); }
extern "C" void *__zyrel_ssse3_memmove(void *dst, const void *src, size_t n) { return copy<true>(dst, src, n); }
