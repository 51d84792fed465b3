// Loops for a source that stays misaligned by SH (1..15) against a 16-aligned destination: the
// source is read as aligned 16-byte blocks (each loaded once, the boundary block carried between
// iterations) and adjacent blocks are merged into one aligned store. A loaded block always holds
// at least one source byte, so no load touches a page the source does not reach.
//
// Upward: the cursor points at the next bytes; downward: one past them. U blocks per iteration;
// Nta prefetches 448 bytes ahead each iteration. One loop per SH, reached through one table.
#pragma once
#include <utility>

#include "mem/copy_kit.h"

namespace oru::mem {
namespace {

// Bytes SH..SH+15 of the pair (lo, hi).
template <int SH> ORU_KIT __m128i join(__m128i hi, __m128i lo) {
#ifdef __SSSE3__
  return _mm_alignr_epi8(hi, lo, SH);
#else
  return _mm_or_si128(_mm_srli_si128(lo, SH), _mm_slli_si128(hi, 16 - SH));
#endif
}

template <int SH, int U, bool Nta> __attribute__((noinline, no_sanitize_address)) void shift_up(Cursor &c) {
  char *d = c.d;
  const char *a = c.s - SH;
  size_t n = c.n;
  __m128i prev = Mv<16>::lda(a);
  while (n >= 16 * U) {
    if constexpr (Nta) prefetchnta(a + 448);
    __m128i b[U];
#pragma GCC unroll 16
    for (int i = 0; i < U; ++i) b[i] = Mv<16>::lda(a + 16 * (i + 1));
    Mv<16>::sta(d, join<SH>(b[0], prev));
#pragma GCC unroll 16
    for (int i = 1; i < U; ++i) Mv<16>::sta(d + 16 * i, join<SH>(b[i], b[i - 1]));
    prev = b[U - 1];
    a += 16 * U, d += 16 * U, n -= 16 * U;
  }
  c = {d, a + SH, n};
}

template <int SH, int U, bool Nta> __attribute__((noinline, no_sanitize_address)) void shift_down(Cursor &c) {
  char *d = c.d;
  const char *a = c.s - SH; // the aligned block holding the last source byte starts here
  size_t n = c.n;
  __m128i hi = Mv<16>::lda(a);
  while (n >= 16 * U) {
    if constexpr (Nta) prefetchnta(a - 448);
    __m128i b[U];
#pragma GCC unroll 16
    for (int i = 0; i < U; ++i) b[i] = Mv<16>::lda(a - 16 * (i + 1));
    Mv<16>::sta(d - 16, join<SH>(hi, b[0]));
#pragma GCC unroll 16
    for (int i = 1; i < U; ++i) Mv<16>::sta(d - 16 * (i + 1), join<SH>(b[i - 1], b[i]));
    hi = b[U - 1];
    a -= 16 * U, d -= 16 * U, n -= 16 * U;
  }
  c = {d, a + SH, n};
}

using ShiftLoop = void (*)(Cursor &);
template <int U, bool Nta, bool Up, int... I> constexpr auto shift_table(std::integer_sequence<int, I...>) {
  struct T {
    ShiftLoop f[16];
  };
  return T{{nullptr, (Up ? &shift_up<I + 1, U, Nta> : &shift_down<I + 1, U, Nta>)...}};
}
template <int U, bool Nta, bool Up>
inline constexpr auto kShiftLoops = shift_table<U, Nta, Up>(std::make_integer_sequence<int, 15>{});

template <int U, bool Nta, bool Up> ORU_KIT void shift_loop(Cursor &c, unsigned sh) {
  kShiftLoops<U, Nta, Up>.f[sh](c);
}

} // namespace
} // namespace oru::mem
