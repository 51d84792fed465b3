// The pieces of the wide division shared by its entry points (divmodei5.cpp) and by the clones of
// its long-divisor loop (long_divide*.cpp): operands are arrays of 32-bit words, least significant
// first, seen as 64-bit limbs (word pairs; with an odd word count the top limb is a lone word, and
// only Limbs knows).
#ifndef ORU_INT_WIDE_DIV_H
#define ORU_INT_WIDE_DIV_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "oru_export.h"

extern "C" {
// The quotient of the dividend's m limbs in a by the divisor's n >= 3 in b (m >= n; all arrays of
// `words` words, u may be a): quotient limbs in q[0 .. m-n], the remainder in u[0 .. n-1], the
// words of u above them left stale. A dispatcher (hidden); the clones differ only in their
// multiply-subtract.
ORU_PRIVATE void __liboru_divmod_long(uint32_t *q, uint32_t *u, const uint32_t *a, size_t m, const uint32_t *b,
                                      size_t n, size_t words);
ORU_PRIVATE void oru_divmod_long_A(uint32_t *q, uint32_t *u, const uint32_t *a, size_t m, const uint32_t *b, size_t n,
                                   size_t words) ORU_ASM_NAME("__liboru_divmod_long.A");
ORU_PRIVATE void oru_divmod_long_X(uint32_t *q, uint32_t *u, const uint32_t *a, size_t m, const uint32_t *b, size_t n,
                                   size_t words) ORU_ASM_NAME("__liboru_divmod_long.X");
}

namespace oru::wdiv {

using u128 = unsigned __int128;

// A word array seen as 64-bit limbs. at() may be used for every limb but the top one of an odd
// word count; get() and set() for any limb.
struct Limbs {
  uint32_t *p;
  size_t words;
  uint64_t at(size_t i) const {
    uint64_t x;
    memcpy(&x, p + 2 * i, 8);
    return x;
  }
  void put(size_t i, uint64_t x) const { memcpy(p + 2 * i, &x, 8); }
  uint64_t get(size_t i) const { return 2 * i + 1 < words ? at(i) : p[2 * i]; }
  void set(size_t i, uint64_t x) const {
    if (2 * i + 1 < words)
      put(i, x);
    else
      p[2 * i] = (uint32_t)x;
  }
};

// Loops rather than library calls (the operands are a few words long, shorter than a call), a
// limb at a time with a lone last word. Beyond 256 bits the copy moves 16 bytes at a time (a tenth
// faster at 1024 bits); below, the division reads its limbs back at once, and a limb loaded from
// the upper half of a 16-byte store waits for it.
[[gnu::always_inline]] inline void copy(uint32_t *to, const uint32_t *from, size_t words) {
  if (to == from) return;
  if (words > 8)
    for (; words >= 4; words -= 4, to += 4, from += 4) memcpy(to, from, 16);
  for (; words >= 2; words -= 2, to += 2, from += 2) memcpy(to, from, 8);
  if (words) *to = *from;
}

// hi:lo shifted left by s (0..63), the top 64 bits; the double shift keeps s = 0 defined.
inline uint64_t funnel(uint64_t hi, uint64_t lo, unsigned s) { return hi << s | (lo >> 1) >> (63 - s); }

// floor((2^128 - 1) / d) - 2^64 for d with its top bit set.
inline uint64_t reciprocal(uint64_t d) {
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(~0ull), "d"(~d), "rm"(d));
  return q;
}

// floor((2^192 - 1) / (d1:d0)) - 2^64 for d1 with its top bit set. Each of its two corrections
// is as likely as not on random divisors, so both are masks.
inline uint64_t reciprocal(uint64_t d1, uint64_t d0) {
  uint64_t v = reciprocal(d1);
  uint64_t p = d1 * v + d0;
  // A carry out of p: v is one too large, or two when p is still at least d1.
  uint64_t once = -(uint64_t)(p < d0), twice = once & -(uint64_t)(p >= d1);
  v += once + twice;
  p -= (once & d1) + (twice & d1);
  const u128 t = (u128)v * d0;
  const uint64_t t1 = (uint64_t)(t >> 64), t0 = (uint64_t)t;
  p += t1;
  once = -(uint64_t)(p < t1);
  twice = once & -(uint64_t)(((u128)p << 64 | t0) >= ((u128)d1 << 64 | d0));
  return v + once + twice;
}

// A normalised two-limb divisor and its reciprocal, kept in memory so that the 3-by-2 division
// reads them as operands rather than holding three registers through the loops that use it.
struct Pair {
  uint64_t d1, d0, v;
};
inline Pair pair(uint64_t d1, uint64_t d0) { return {d1, d0, reciprocal(d1, d0)}; }

// floor((u2:u1:u0) / (d1:d0)) for (u2:u1) < (d1:d0), the remainder in r. Its chain from u2 to the
// remainder is the loops' critical path, so it is written out: the compiler spilled the 128-bit
// halves of its intermediates across it.
inline uint64_t divide_3by2(uint64_t u2, uint64_t u1, uint64_t u0, const Pair &k, u128 &r) {
  uint64_t q1, q0, ax, dx;
  // q1:q0 = v * u2 + (u2:u1); the remainder (u1 - q1 d1):u0 - q1 d0 - d; q1 + 1 is the estimate.
  // The first correction is as likely as not on random operands: a mask, not a branch.
  __asm__("movq %[u2], %%rax\n\t"
          "mulq %[v]\n\t"
          "addq %[u1], %%rax\n\t"
          "adcq %[u2], %%rdx\n\t"
          "movq %%rax, %[q0]\n\t"
          "movq %%rdx, %[q1]\n\t"
          "imulq %[d1], %%rdx\n\t"
          "subq %%rdx, %[u1]\n\t"
          "movq %[q1], %%rax\n\t"
          "mulq %[d0]\n\t"
          "subq %[d0], %[u0]\n\t"
          "sbbq %[d1], %[u1]\n\t"
          "subq %%rax, %[u0]\n\t"
          "sbbq %%rdx, %[u1]\n\t"
          "incq %[q1]\n\t"
          "cmpq %[q0], %[u1]\n\t"
          "sbbq %%rax, %%rax\n\t"
          "notq %%rax\n\t"
          "addq %%rax, %[q1]\n\t"
          "movq %[d1], %%rdx\n\t"
          "andq %%rax, %%rdx\n\t"
          "andq %[d0], %%rax\n\t"
          "addq %%rax, %[u0]\n\t"
          "adcq %%rdx, %[u1]"
          : [q1] "=&r"(q1), [q0] "=&r"(q0), [u1] "+r"(u1), [u0] "+r"(u0), "=&a"(ax), "=&d"(dx)
          : [u2] "r"(u2), [v] "m"(k.v), [d1] "m"(k.d1), [d0] "m"(k.d0)
          : "cc");
  r = (u128)u1 << 64 | u0;
  const u128 d = (u128)k.d1 << 64 | k.d0;
  if (__builtin_expect(r >= d, 0)) { // rare
    ++q1;
    r -= d;
  }
  return q1;
}

// Schoolbook long division by a divisor of n >= 3 limbs, the contract of __liboru_divmod_long.
// Each quotient limb comes from the partial remainder's three leading limbs and the divisor's two,
// taken as if both were shifted left until the divisor's top bit is set, divided exactly by a
// reciprocal of the divisor's leading pair: the estimate is then never low and at most one too
// high, which the multiply-subtract reveals as a borrow and one add-back mends. A divisor of up to
// kShiftedLimbs limbs is shifted whole into a stack copy, the dividend on its way into u (one pass
// that both copies and shifts) and the remainder back at the end; longer ones, and dividends that
// reach an odd word count's lone top word, shift only the leading limbs of each step. Either way
// the partial remainder lives in u itself, its one extra top limb in a local.
//
// msub(x, y, limbs, q) subtracts q * y from x over `limbs` whole limbs and returns the limb to
// subtract above them.
//
// x += y over `limbs` whole limbs; returns the carry out (where the whole window is added, it
// cancels the borrow the estimate left and is dropped).
inline uint64_t add_back(uint32_t *xw, const uint32_t *yw, size_t limbs) {
  const Limbs x{xw, 2 * limbs}, y{(uint32_t *)yw, 2 * limbs};
  uint64_t c = 0;
  for (size_t i = 0; i < limbs; ++i) {
    const u128 sum = (u128)x.at(i) + y.at(i) + c;
    x.put(i, (uint64_t)sum);
    c = (uint64_t)(sum >> 64);
  }
  return c;
}

// Whether x < y over `limbs` whole limbs, compared from the top.
inline bool below(const uint32_t *xw, const uint32_t *yw, size_t limbs) {
  const Limbs x{(uint32_t *)xw, 2 * limbs}, y{(uint32_t *)yw, 2 * limbs};
  for (size_t i = limbs; i-- > 0;)
    if (x.at(i) != y.at(i)) return x.at(i) < y.at(i);
  return false;
}

inline constexpr size_t kShiftedLimbs = 64;

template <uint64_t (*msub)(uint32_t *, const uint32_t *, size_t, uint64_t)>
inline void long_divide(uint32_t *qw, uint32_t *uw, const uint32_t *aw, size_t m, const uint32_t *bw, size_t n,
                        size_t words) {
  const Limbs q{qw, words}, u{uw, words}, b{(uint32_t *)bw, words};
  const uint64_t vtop = b.get(n - 1); // the only divisor limb that may be a lone word
  const unsigned s = __builtin_clzll(vtop);
  const uint64_t v2 = b.at(n - 2), v3 = b.at(n - 3);
  const Pair k = pair(funnel(vtop, v2, s), funnel(v2, v3, s));
  const uint64_t d1 = k.d1, d0 = k.d0;
  if (2 * m <= words && (s == 0 || n <= kShiftedLimbs)) {
    // Every limb the loop touches is a whole one (an even word count, or a dividend short of the
    // lone top word), and the divisor is normalised: the step's own remainder is the window's top
    // two limbs less what the multiply-subtract borrows from below them, so that runs over n-2
    // limbs only, and the next step reads its leading limbs from registers. They are stored too,
    // for the equal case below and the final remainder.
    uint64_t normal[kShiftedLimbs];
    const uint32_t *dw = bw;
    uint64_t r1, r0; // the window's top two limbs
    size_t j;        // one above the next quotient limb
    if (s == 0) {
      copy(uw, aw, 2 * m);
      // The first window is below twice the divisor: its quotient limb is 0 or 1, settled by a
      // comparison (almost always at the top limb) and at most one subtraction rather than a
      // full step.
      j = m - n;
      const bool ge = !below(uw + 2 * j, bw, n);
      if (ge) msub(uw + 2 * j, bw, n, 1);
      q.put(j, ge);
      r1 = u.at(m - 1);
      r0 = u.at(m - 2);
    } else {
      const Limbs a{(uint32_t *)aw, words};
      normal[n - 1] = d1;
      normal[n - 2] = d0;
      for (size_t i = n - 2; i-- > 0;) normal[i] = funnel(b.at(i), i ? b.at(i - 1) : 0, s);
      dw = (const uint32_t *)normal;
      // Top down, so that u may be a: each limb is read before the one above it is written.
      uint64_t hi = a.at(m - 1);
      r1 = funnel(0, hi, s); // the limb the shift adds, below 2^63 and so below d1
      for (size_t i = m - 1; i > 0; --i) {
        const uint64_t lo = a.at(i - 1);
        u.put(i, funnel(hi, lo, s));
        hi = lo;
      }
      u.put(0, hi << s);
      r0 = u.at(m - 1);
      j = m - n + 1;
    }
    while (j-- > 0) {
      if (__builtin_expect(r1 == d1 && r0 == d0, 0)) {
        // The quotient limb is the largest, and exact: the window is at least D * 2^(64(n-1))
        // for the leading pair D >= 2^127, the divisor below (D + 1) * 2^(64(n-2)), so their
        // quotient exceeds 2^64 - 2^64 / (D + 1) > 2^64 - 1. The window is done whole; the
        // borrow out of its n low limbs cancels the top one, which lives only in r1.
        msub(uw + 2 * j, dw, n, ~0ull);
        q.put(j, ~0ull);
        r1 = u.at(j + n - 1);
        r0 = u.at(j + n - 2);
        continue;
      }
      u128 r;
      uint64_t qhat = divide_3by2(r1, r0, u.at(j + n - 2), k, r);
      const uint64_t cy = msub(uw + 2 * j, dw, n - 2, qhat);
      const uint64_t lo = (uint64_t)r, borrow = lo < cy;
      r0 = lo - cy;
      r1 = (uint64_t)(r >> 64) - borrow;
      if (__builtin_expect((uint64_t)(r >> 64) < borrow, 0)) {
        // One too large: add the divisor back, its top two limbs in registers.
        --qhat;
        const u128 sum = ((u128)r1 << 64 | r0) + ((u128)d1 << 64 | d0) + add_back(uw + 2 * j, dw, n - 2);
        r1 = (uint64_t)(sum >> 64);
        r0 = (uint64_t)sum;
      }
      q.put(j, qhat);
      u.put(j + n - 1, r1);
      u.put(j + n - 2, r0);
    }
    if (s) {
      for (size_t i = 0; i + 1 < n; ++i) u.put(i, u.at(i) >> s | u.at(i + 1) << (64 - s));
      u.put(n - 1, u.at(n - 1) >> s);
    }
    return;
  }
  copy(uw, aw, 2 * m < words ? 2 * m : words);
  uint64_t top = 0; // limb j+n of the partial remainder: beyond u for the first quotient limb
  if (2 * m <= words) {
    // The divisor's top limb joins the multiply-subtract, whose borrow out is then what the
    // window's top limb must cover.
    for (size_t j = m - n + 1; j-- > 0;) {
      const uint64_t x1 = u.at(j + n - 1), x2 = u.at(j + n - 2), x3 = u.at(j + n - 3);
      const uint64_t n2 = funnel(top, x1, s), n1 = funnel(x1, x2, s), n0 = funnel(x2, x3, s);
      u128 r;
      uint64_t qhat = n2 == d1 && n1 == d0 ? ~0ull : divide_3by2(n2, n1, n0, k, r);
      if (top < msub(uw + 2 * j, bw, n, qhat)) {
        --qhat;
        add_back(uw + 2 * j, bw, n);
      }
      q.put(j, qhat);
      top = u.at(j + n - 1);
    }
    return;
  }
  for (size_t j = m - n + 1; j-- > 0;) {
    // The window u[j .. j+n] is below divisor * 2^64, so its quotient fits a limb and its leading
    // limbs shifted by s still fit three.
    const uint64_t x1 = u.get(j + n - 1), x2 = u.at(j + n - 2), x3 = j + n >= 3 ? u.at(j + n - 3) : 0;
    const uint64_t n2 = funnel(top, x1, s), n1 = funnel(x1, x2, s), n0 = funnel(x2, x3, s);
    // Leading limbs equal to the divisor's: the quotient limb is then exactly the largest.
    u128 r;
    uint64_t qhat = n2 == d1 && n1 == d0 ? ~0ull : divide_3by2(n2, n1, n0, k, r);
    uint64_t carry = msub(uw + 2 * j, bw, n - 1, qhat);
    const u128 p = (u128)qhat * vtop + carry;
    const uint64_t lo = (uint64_t)p;
    carry = (uint64_t)(p >> 64) + (x1 < lo);
    u.set(j + n - 1, x1 - lo);
    if (top < carry) {
      // One too large: add the divisor back (the carry out cancels the borrow).
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i + 1 < n; ++i) {
        const u128 sum = (u128)u.at(j + i) + b.at(i) + c;
        u.put(j + i, (uint64_t)sum);
        c = (uint64_t)(sum >> 64);
      }
      u.set(j + n - 1, u.get(j + n - 1) + vtop + c);
    }
    q.set(j, qhat);
    // The window's top limb is now zero; the next window's top is this one's highest limb.
    top = u.get(j + n - 1);
  }
}

} // namespace oru::wdiv

#endif
