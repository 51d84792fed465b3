// Loops for a source that stays misaligned by SH (1..W-1) against a W-aligned destination, for
// W = 16 (SSE2 or SSSE3): the source is read as aligned W-byte blocks (each loaded
// once, the boundary block carried between iterations) and adjacent blocks are merged into one
// aligned store. A loaded block always holds at least one source byte, so no load touches a page
// the source does not reach.
//
// Upward: the cursor points at the next bytes; downward: one past them. U blocks per iteration;
// Nta prefetches 448 bytes ahead each iteration. One loop per SH, reached through one table.
#pragma once
#include <utility>

#include "mem/blocks.h"

namespace oru::mem {
namespace {

// Bytes SH..SH+W-1 of the pair (lo, hi).
template <unsigned W, int SH> ORU_KIT typename Mv<W>::T join(typename Mv<W>::T hi, typename Mv<W>::T lo) {
  static_assert(W == 16);
#ifdef __SSSE3__
  return _mm_alignr_epi8(hi, lo, SH);
#else
  return _mm_or_si128(_mm_srli_si128(lo, SH), _mm_slli_si128(hi, 16 - SH));
#endif
}

template <unsigned W, int SH, int U, bool Nta>
__attribute__((noinline, no_sanitize_address)) Cursor shift_up(Cursor c) {
  using V = Mv<W>;
  char *d = c.d;
  const char *a = c.s - SH;
  size_t n = c.n;
  typename V::T prev = V::lda(a);
  while (n >= W * U) {
    if constexpr (Nta) prefetchnta(a + 448);
    typename V::T b[U];
#pragma GCC unroll 16
    for (int i = 0; i < U; ++i) b[i] = V::lda(a + W * (i + 1));
    V::sta(d, join<W, SH>(b[0], prev));
#pragma GCC unroll 16
    for (int i = 1; i < U; ++i) V::sta(d + W * i, join<W, SH>(b[i], b[i - 1]));
    prev = b[U - 1];
    a += W * U, d += W * U, n -= W * U;
  }
  return {d, a + SH, n};
}

template <unsigned W, int SH, int U, bool Nta>
__attribute__((noinline, no_sanitize_address)) Cursor shift_down(Cursor c) {
  using V = Mv<W>;
  char *d = c.d;
  const char *a = c.s - SH; // the aligned block holding the last source byte starts here
  size_t n = c.n;
  typename V::T hi = V::lda(a);
  while (n >= W * U) {
    if constexpr (Nta) prefetchnta(a - 448);
    typename V::T b[U];
#pragma GCC unroll 16
    for (int i = 0; i < U; ++i) b[i] = V::lda(a - W * (i + 1));
    V::sta(d - W, join<W, SH>(hi, b[0]));
#pragma GCC unroll 16
    for (int i = 1; i < U; ++i) V::sta(d - W * (i + 1), join<W, SH>(b[i - 1], b[i]));
    hi = b[U - 1];
    a -= W * U, d -= W * U, n -= W * U;
  }
  return {d, a + SH, n};
}

using ShiftLoop = Cursor (*)(Cursor);
template <unsigned W, int U, bool Nta, bool Up, int... I>
constexpr auto shift_table(std::integer_sequence<int, I...>) {
  struct T {
    ShiftLoop f[W];
  };
  return T{{nullptr, (Up ? &shift_up<W, I + 1, U, Nta> : &shift_down<W, I + 1, U, Nta>)...}};
}
template <unsigned W, int U, bool Nta, bool Up>
inline constexpr auto kShiftLoops = shift_table<W, U, Nta, Up>(std::make_integer_sequence<int, W - 1>{});

// The loop for a source misaligned by sh, 0 < sh < W. The cursor goes by value, so that the
// caller's never has its address taken and its own loops keep it in registers.
template <unsigned W, int U, bool Nta, bool Up> ORU_KIT void shift_loop(Cursor &c, unsigned sh) {
  c = kShiftLoops<W, U, Nta, Up>.f[sh](c);
}

} // namespace
} // namespace oru::mem
