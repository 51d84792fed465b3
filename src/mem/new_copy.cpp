// __zyrel_new_memcpy (also __zyrel_memcpy) and __zyrel_new_memmove, for SSE2 processors. The
// method word decides between the SSE2 paths and general-register paths that run on any
// x86-64 processor; the short tables are general-register code in both cases.
#include "mem/blocks.h"
#include "mem/fast_mem_ops.h"
#include "mem/shift.h"

using namespace oru::mem;

namespace {

// 8K <= n < 8(K+1): K 8-byte moves upward plus one ending at the last byte, which is loaded
// first and stored last, so the chain is safe for a destination below an overlapping source.
template <int K> ORU_KIT void chain_up(char *d, const char *s, size_t n) {
  const uint64_t t = Mv<8>::ld(s + n - 8);
#pragma GCC unroll 32
  for (int i = 0; i < K; ++i) Mv<8>::st(d + 8 * i, Mv<8>::ld(s + 8 * i));
  Mv<8>::st(d + n - 8, t);
}
// The mirror image: K moves downward from the end, the first 8 bytes loaded first, stored last.
template <int K> ORU_KIT void chain_down(char *d, const char *s, size_t n) {
  const uint64_t h = Mv<8>::ld(s);
#pragma GCC unroll 32
  for (int i = 1; i <= K; ++i) Mv<8>::st(d + n - 8 * i, Mv<8>::ld(s + n - 8 * i));
  Mv<8>::st(d, h);
}

// 32 <= n <= 64: the last four words loaded first, the first four moved in ascending order,
// then the last four stored; as safe as the chains for a destination below an overlapping source,
// and it needs five registers where loading all eight first needs callee-saved ones too.
template <bool Up> ORU_KIT void four_and_four(char *d, const char *s, size_t n) {
  uint64_t b[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) b[i] = Mv<8>::ld(Up ? s + n - 32 + 8 * i : s + 24 - 8 * i);
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    if constexpr (Up)
      Mv<8>::st(d + 8 * i, Mv<8>::ld(s + 8 * i));
    else
      Mv<8>::st(d + n - 8 - 8 * i, Mv<8>::ld(s + n - 8 - 8 * i));
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) Mv<8>::st(Up ? d + n - 32 + 8 * i : d + 24 - 8 * i, b[i]);
}

#define ORU_CHAIN(K)                                                                                                   \
  case K:                                                                                                              \
    if constexpr (K <= Top / 8) return Up ? chain_up<K>(d, s, n) : chain_down<K>(d, s, n);                            \
    break;

// 64 < n <= Top: one indexed jump on n / 8 (8 .. Top / 8), no bounds test.
template <bool Up, int Top> ORU_KIT void chain(char *d, const char *s, size_t n) {
  static_assert(Top <= 183);
  switch (n / 8) {
    ORU_CHAIN(8) ORU_CHAIN(9) ORU_CHAIN(10) ORU_CHAIN(11) ORU_CHAIN(12) ORU_CHAIN(13) ORU_CHAIN(14) ORU_CHAIN(15)
    ORU_CHAIN(16) ORU_CHAIN(17) ORU_CHAIN(18) ORU_CHAIN(19) ORU_CHAIN(20) ORU_CHAIN(21) ORU_CHAIN(22)
  }
  __builtin_unreachable();
}
#undef ORU_CHAIN

// 0 <= n <= Top: the general-register table.
template <bool Up, int Top> ORU_KIT void table(char *d, const char *s, size_t n) {
  // Up to 32 bytes every load precedes every store; longer classes keep the chains' order.
  if (n < 16)
    upto<8>(d, s, n);
  else if (n <= 32)
    ends<8, 2>(d, s, n);
  else if (n <= 64)
    four_and_four<Up>(d, s, n);
  else
    chain<Up, Top>(d, s, n);
}

// 64 bytes in eight 8-byte moves in the copy's direction, each stored right after its load: safe
// whenever the loads run ahead of the stores, and one register where loading all eight first
// takes six callee-saved ones to save and restore on every long call.
template <bool Up, Store S> ORU_KIT void words8(char *d, const char *s) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const int at = Up ? 8 * i : 56 - 8 * i;
    put<8, S>(d + at, Mv<8>::ld(s + at));
  }
}

// 128-byte blocks to an aligned destination while at least 168 bytes are left after one.
template <bool AlignedLoads> ORU_KIT void blocks128(Cursor &c) {
  do {
    run<16, 8, cached_aligned, AlignedLoads>(c.d, c.s);
    c.d += 128, c.s += 128, c.n -= 128;
  } while (c.n >= 168);
}

ORU_KIT void up_sse2(Cursor &c, bool close) {
  if ((uintptr_t)c.d & 8) {
    Mv<8>::st(c.d, Mv<8>::ld(c.s));
    c.d += 8, c.s += 8, c.n -= 8;
  }
  if (c.n > __liboru_largest_cache_size_half && !close) {
    for (; c.n >= 64; c.n -= 64, c.d += 64, c.s += 64) {
      prefetchnta(c.s + 384);
      run<16, 4, streaming>(c.d, c.s);
    }
    _mm_sfence();
  } else if (((uintptr_t)c.s & 15) == 0) {
    blocks128<true>(c);
  } else if (c.n < kShiftLoopMin) {
    blocks128<false>(c);
  } else {
    run<16, 1, cached_unaligned>(c.d, c.s);
    c.d += 16, c.s += 16, c.n -= 16;
    shift_loop<16, 2, false, true>(c, (uintptr_t)c.s & 15);
  }
}

ORU_KIT void up_gpr(Cursor &c, bool close) {
  if (c.n > __liboru_largest_cache_size_half && !close) {
    for (; c.n >= 64; c.n -= 64, c.d += 64, c.s += 64) {
      prefetchnta(c.s + 384);
      words8<true, streaming>(c.d, c.s);
    }
    _mm_sfence();
  } else {
    for (; c.n >= 64; c.n -= 64, c.d += 64, c.s += 64) words8<true, cached_aligned>(c.d, c.s);
  }
}

// close: an overlapping move closer than half the largest cache, which never streams (the
// source it reads next is what it has just written).
// The pointers go in registers (a cursor passed by value would go through the stack), and the
// destination to return comes back from here, so the entry points reach this by a plain jump.
__attribute__((noinline)) void *long_up(void *dst, char *d, const char *s, size_t n, bool close) {
  Cursor c{d, s, n};
  if (__liboru_mem_ops_method == 2)
    up_sse2(c, close);
  else
    up_gpr(c, close);
  table<true, 176>(c.d, c.s, c.n);
  return dst;
}

// n > 8. The head of a copy is one 8-byte move whatever its length (the bytes past it are
// written again, with the same values, by the moves that follow), which takes the branches on
// the destination's offset out of every call. A move whose source starts fewer than 8 bytes
// above the destination keeps the short moves: there the 8-byte store would overwrite source
// bytes not yet read.
template <bool Move> ORU_KIT void *copy_up(void *dst, char *d, const char *s, size_t n, bool close) {
  const size_t h = (size_t) - (uintptr_t)d & 7;
  if (!Move || (uintptr_t)s - (uintptr_t)d >= 8)
    Mv<8>::st(d, Mv<8>::ld(s));
  else
    upto<4>(d, s, h);
  d += h, s += h, n -= h;
  if (n > 176) return long_up(dst, d, s, n, close);
  table<true, 176>(d, s, n);
  return dst;
}

// Downward, for a destination above an overlapping source: no streaming, no threshold.
// Returns d, so that the entry point reaches it by a plain jump.
__attribute__((noinline)) void *copy_down(char *d, const char *s, size_t n) {
  const size_t t = (uintptr_t)(d + n) & 7;
  upto<4>(d + n - t, s + n - t, t);
  Cursor c{d + n - t, s + n - t, n - t};
  if (c.n > 144) {
    if (__liboru_mem_ops_method == 2) {
      if ((uintptr_t)c.d & 8) {
        Mv<8>::st(c.d - 8, Mv<8>::ld(c.s - 8));
        c.d -= 8, c.s -= 8, c.n -= 8;
      }
      for (; c.n >= 128; c.n -= 128, c.d -= 128, c.s -= 128) run<16, 8, cached_aligned>(c.d - 128, c.s - 128);
    } else {
      for (; c.n >= 64; c.n -= 64, c.d -= 64, c.s -= 64) words8<false, cached_aligned>(c.d - 64, c.s - 64);
    }
  }
  table<false, 144>(d, s, c.n);
  return d;
}

} // namespace

extern "C" void *__zyrel_new_memcpy(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (n > 8) return copy_up<false>(dst, d, s, n, false);
  upto<4>(d, s, n);
  return dst;
}

extern "C" void *__zyrel_memcpy(void *dst, const void *src, size_t n) __attribute__((alias("__zyrel_new_memcpy")));

extern "C" void *__zyrel_new_memmove(void *dst, const void *src, size_t n) {
  char *d = (char *)dst;
  const char *s = (const char *)src;
  if (n <= 8)
    upto<4>(d, s, n);
  else if (d > s && d < s + n)
    return copy_down(d, s, n);
  else
    return copy_up<true>(dst, d, s, n, s > d && s - d < (ptrdiff_t)n && (size_t)(s - d) <= __liboru_largest_cache_size_half);
  return dst;
}
