// The SSSE3 family: complete copies for any alignment of source and destination. After the first
// 16 bytes every source load and every destination store is aligned: the destination is advanced
// to a 16-byte boundary and each stored block is put together from two aligned source blocks by
// a byte-align (one loop per source misalignment). Built with -mssse3 and xmm1-5 reserved.
#include <tmmintrin.h>

#include "str/str_body.h"

namespace oru::str {
namespace {

using mem::Cursor; // n: the bytes the bounded copies may still write

// Zeros the n bytes at p.
ORU_STR_INLINE void zeros(char *p, size_t n) { mem::fill::cached<16>(p, n, 0); }

// One main loop per source misalignment S, four blocks a step: d is aligned, the source bytes
// from s to the end of its aligned block hold no zero. A block is stored only after the one that follows it has been
// tested, so nothing beyond the terminator is written. Leaves with the next block holding a zero
// (returns its index) or, for the bounded copies, fewer than 16 bytes of the count left (16).
template <int S, bool Bounded> __attribute__((noinline, ms_abi)) int copy_loop(Cursor *c) {
  using V = mem::Mv<16>;
  char *d = c->d;
  const char *a = c->s - S;
  size_t n = c->n;
  __m128i prev = V::lda(a);
  int r;
  for (;;) {
    // Four blocks a step from a 64-byte boundary of the source (such a group lies in one page),
    // while they hold no zero byte. Unbounded, the next group is loaded before this one is
    // stored (it holds bytes of the source, as this one holds no zero); the groups take turns
    // in v and w, so that no register is copied.
    auto put = [&](const Group &x) ORU_KIT_LAMBDA {
      V::sta(d, S ? _mm_alignr_epi8(x.b[0], prev, S) : prev);
      V::sta(d + 16, S ? _mm_alignr_epi8(x.b[1], x.b[0], S) : x.b[0]);
      V::sta(d + 32, S ? _mm_alignr_epi8(x.b[2], x.b[1], S) : x.b[1]);
      V::sta(d + 48, S ? _mm_alignr_epi8(x.b[3], x.b[2], S) : x.b[2]);
      prev = x.b[3];
      a += 64, d += 64;
      if (Bounded) n -= 64;
    };
    if (!misalign(a + 16, 64)) {
      if constexpr (Bounded) {
        // Measured: the bounded copy is faster without the read-ahead.
        for (Group v; n >= 64 && !(v = Group::load(a + 16)).has_zero();) put(v);
      } else {
        auto turn = [&](const Group &cur, Group &nxt) ORU_KIT_LAMBDA {
          if (cur.has_zero()) return false;
          nxt = Group::load(a + 80);
          put(cur);
          return true;
        };
        Group v = Group::load(a + 16), w;
        while (turn(v, w) && turn(w, v)) {
        }
      }
    }
    // The next block is read only when the count reaches into it: with S = 0 that takes 17.
    if (Bounded && n < 16u + (S == 0)) {
      r = 16;
      break;
    }
    const __m128i next = V::lda(a + 16);
    if (unsigned z = zmask(next)) {
      r = __builtin_ctz(z);
      break;
    }
    V::sta(d, S ? _mm_alignr_epi8(next, prev, S) : prev);
    prev = next;
    a += 16, d += 16;
    if (Bounded) n -= 16;
  }
  c->d = d;
  c->s = a + S;
  c->n = n;
  return r;
}

template <bool Bounded, int... S> ORU_STR_INLINE int run_loop(Cursor *c, std::integer_sequence<int, S...>) {
  typedef __attribute__((ms_abi)) int (*Loop)(Cursor *);
  static constexpr Loop loops[] = {&copy_loop<S, Bounded>...};
  return loops[misalign(c->s, 16)](c);
}

// The copy of all four routines; returns where the terminator went (or d + n when the count ran
// out first). The bounded copies write exactly n bytes: the characters, then zeros.
template <bool Bounded> ORU_STR_INLINE char *copy_body(char *d, const char *s, size_t n) {
  if (Bounded && n <= 8) {
    for (size_t i = 0; i < n; i++)
      if ((d[i] = s[i]) == 0) {
        for (size_t j = i + 1; j < n; j++) d[j] = 0;
        return d + i;
      }
    return d + n;
  }
  // 1. The first zero byte among the first 16 (or count) bytes, from the one or two aligned blocks
  //    that hold them (the second is read only when the first part has none and the count
  //    reaches into it, so it holds bytes of the source).
  size_t first = Bounded && n < 16 ? n : 16;
  const char *a0 = align16(s);
  unsigned k0 = misalign(s, 16);
  unsigned z0 = zmask(load_a(a0)) >> k0;
  if (!z0 && k0 && 16 - k0 < first) z0 = zmask(load_a(a0 + 16)) << (16 - k0);
  if (z0 && size_t(__builtin_ctz(z0)) < first) {
    size_t k = size_t(__builtin_ctz(z0));
    mem::upto<16>(d, s, k + 1);
    if (Bounded) zeros(d + k + 1, n - k - 1);
    return d + k;
  }
  if (Bounded && n <= 16) {
    mem::upto<16>(d, s, n);
    return d + n;
  }
  // 2. Copy them; a zero in the source's next aligned block ends it there.
  mem::upto<16>(d, s, 16);
  const char *next = align16(s) + 16;
  size_t stop; // bytes from s on up to and including the terminator, when known
  unsigned z = zmask(load_a(next));
  Cursor c{d, s, n};
  if (z) {
    stop = size_t(next + __builtin_ctz(z) - s) + 1;
  } else {
    // 3. Destination to its next 16-byte boundary, the source by as much.
    size_t adv = 16 - misalign(d, 16);
    c = {d + adv, s + adv, n - adv};
    // 4. The aligned loop.
    int i = run_loop<Bounded>(&c, std::make_integer_sequence<int, 16>());
    stop = i < 16 ? size_t(align16(c.s) + 16 + i - c.s) + 1 : ~size_t(0);
  }
  // 5. The tail: up to the terminator, or the rest of the count.
  if (Bounded && stop > c.n) {
    for (size_t k = 0; k < c.n; k++)
      if ((c.d[k] = c.s[k]) == 0) {
        zeros(c.d + k + 1, c.n - k - 1);
        return c.d + k;
      }
    return c.d + c.n;
  }
  mem::upto<16>(c.d, c.s, stop);
  if (Bounded) zeros(c.d + stop, c.n - stop);
  return c.d + stop - 1;
}

} // namespace
} // namespace oru::str

using namespace oru::str;

ORU_STR_BODY char *__liboru_ssse3_strcpy_body(char *d, const char *s) {
  copy_body<false>(d, s, 0);
  return d;
}
ORU_STR_BODY char *__liboru_ssse3_stpcpy_body(char *d, const char *s) { return copy_body<false>(d, s, 0); }
ORU_STR_BODY char *__liboru_ssse3_strncpy_body(char *d, const char *s, size_t n) {
  copy_body<true>(d, s, n);
  return d;
}
ORU_STR_BODY char *__liboru_ssse3_stpncpy_body(char *d, const char *s, size_t n) { return copy_body<true>(d, s, n); }
