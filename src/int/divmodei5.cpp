// Division with remainder of arbitrary-width integers held as arrays of 32-bit words, least
// significant word first (the layout compiled code uses for wide _BitInt values).
//
//   __udivmodei5(quo, rem, a, b, words)   unsigned: quo = a / b, rem = a % b
//   __divmodei5(quo, rem, a, b, words)    two's complement: quotient truncated toward zero,
//                                         remainder with the dividend's sign
//
// Schoolbook long division over 64-bit limbs (word pairs; with an odd word count the top limb is
// a lone word, and only the accessors below know). Each quotient limb comes from the partial
// remainder's three leading limbs and the divisor's two, taken as if both were shifted left until
// the divisor's top bit is set, divided exactly by a reciprocal of the divisor's leading pair
// computed once per call: the estimate is then never low and at most one too high, which the
// multiply-subtract reveals as a borrow and one add-back mends. Only the leading limbs are ever
// shifted; the multiply-subtract runs on the divisor as given, so the partial remainder lives in
// rem itself (its one extra top limb in a local) and no scratch memory is needed at any width.
// a is read once (into rem), b only read: both are left as the caller passed them, and rem may
// be the same array as a.
//
// A zero divisor is the caller's fault; it gives the bit-at-a-time answer: every quotient bit set
// and the remainder equal to the dividend (for the signed form, with the signs applied as below).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "oru_export.h"

extern "C" {
ORU_EXPORT void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
ORU_EXPORT void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
}

namespace {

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

// hi:lo shifted left by s (0..63), the top 64 bits; the double shift keeps s = 0 defined.
inline uint64_t funnel(uint64_t hi, uint64_t lo, unsigned s) { return hi << s | (lo >> 1) >> (63 - s); }

// floor((2^128 - 1) / d) - 2^64 for d with its top bit set.
inline uint64_t reciprocal(uint64_t d) {
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(~0ull), "d"(~d), "rm"(d));
  return q;
}

// floor((2^192 - 1) / (d1:d0)) - 2^64 for d1 with its top bit set.
uint64_t reciprocal(uint64_t d1, uint64_t d0) {
  uint64_t v = reciprocal(d1);
  uint64_t p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128 t = (u128)v * d0;
  const uint64_t t1 = (uint64_t)(t >> 64), t0 = (uint64_t)t;
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// (u1:u0) / d for u1 < d, d normalised, v = reciprocal(d): the quotient, and the remainder in u1.
inline uint64_t divide_2by1(uint64_t &u1, uint64_t u0, uint64_t d, uint64_t v) {
  u128 q = (u128)v * u1 + ((u128)u1 << 64 | u0);
  uint64_t q1 = (uint64_t)(q >> 64) + 1, q0 = (uint64_t)q;
  uint64_t r = u0 - q1 * d;
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  u1 = r;
  return q1;
}

// floor((u2:u1:u0) / (d1:d0)) for (u2:u1) < (d1:d0), d1 normalised, v = reciprocal(d1, d0); the
// remainder in r.
inline uint64_t divide_3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, uint64_t v,
                            u128 &r) {
  const u128 q = (u128)v * u2 + ((u128)u2 << 64 | u1);
  uint64_t q1 = (uint64_t)(q >> 64);
  const uint64_t q0 = (uint64_t)q;
  const u128 d = (u128)d1 << 64 | d0;
  r = ((u128)(u1 - q1 * d1) << 64 | u0) - (u128)d0 * q1 - d;
  ++q1;
  if ((uint64_t)(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (r >= d) {
    ++q1;
    r -= d;
  }
  return q1;
}

// Word loops rather than library calls: the operands are a few words long, shorter than a call.
void fill(uint32_t *x, uint32_t value, size_t words) {
  for (size_t i = 0; i < words; ++i) x[i] = value;
}
void copy(uint32_t *to, const uint32_t *from, size_t words) {
  if (to != from)
    for (size_t i = 0; i < words; ++i) to[i] = from[i];
}

// Significant length of x in words: the index of its highest non-zero word plus one.
size_t length(const uint32_t *x, size_t words) {
  while (words && x[words - 1] == 0) --words;
  return words;
}

// One-limb divisor d: a single pass of 2-by-1 divisions from the top over the dividend's m limbs
// in u, shifted on the fly. Leaves the quotient in q[0 .. m-1] and the remainder in u[0].
void divide_by_limb(const Limbs &q, const Limbs &u, size_t m, uint64_t d) {
  const unsigned s = __builtin_clzll(d);
  d <<= s;
  const uint64_t v = reciprocal(d);
  uint64_t cur = u.get(m - 1);
  uint64_t r = funnel(0, cur, s);
  for (size_t i = m; i-- > 0;) {
    const uint64_t next = i ? u.at(i - 1) : 0;
    q.set(i, divide_2by1(r, funnel(cur, next, s), d, v));
    cur = next;
  }
  u.set(0, r >> s);
}

// Two-limb divisor d1:d0: a single pass of 3-by-2 divisions from the top, the running remainder in
// registers. Leaves the quotient in q[0 .. m-2] and the remainder in u[0 .. 1].
void divide_by_pair(const Limbs &q, const Limbs &u, size_t m, uint64_t d1, uint64_t d0) {
  const unsigned s = __builtin_clzll(d1);
  d1 = funnel(d1, d0, s);
  d0 <<= s;
  const uint64_t v = reciprocal(d1, d0);
  uint64_t cur = u.get(m - 1), next = u.at(m - 2);
  u128 r = (u128)funnel(0, cur, s) << 64 | funnel(cur, next, s);
  cur = next;
  for (size_t i = m - 1; i-- > 0;) {
    next = i ? u.at(i - 1) : 0;
    const uint64_t r1 = (uint64_t)(r >> 64), r0 = (uint64_t)r;
    q.set(i, divide_3by2(r1, r0, funnel(cur, next, s), d1, d0, v, r)); // r < d1:d0 throughout
    cur = next;
  }
  u.put(0, (uint64_t)(r >> s));
  u.set(1, (uint64_t)(r >> s >> 64));
}

// The dividend's m limbs in u, the divisor's n >= 3 in b (m >= n). Leaves the quotient limbs in
// q[0 .. m-n] and the remainder in u[0 .. n-1].
void long_divide(const Limbs &q, const Limbs &u, size_t m, const Limbs &b, size_t n) {
  const uint64_t vtop = b.get(n - 1); // the only divisor limb that may be a lone word
  const unsigned s = __builtin_clzll(vtop);
  const uint64_t v2 = b.at(n - 2), v3 = b.at(n - 3);
  const uint64_t d1 = funnel(vtop, v2, s), d0 = funnel(v2, v3, s);
  const uint64_t v = reciprocal(d1, d0);
  uint64_t top = 0; // limb j+n of the partial remainder: beyond u for the first quotient limb
  for (size_t j = m - n + 1; j-- > 0;) {
    // The window u[j .. j+n] is below divisor * 2^64, so its quotient fits a limb and its leading
    // limbs shifted by s still fit three.
    const uint64_t x1 = u.get(j + n - 1), x2 = u.at(j + n - 2), x3 = j + n >= 3 ? u.at(j + n - 3) : 0;
    const uint64_t n2 = funnel(top, x1, s), n1 = funnel(x1, x2, s), n0 = funnel(x2, x3, s);
    // Leading limbs equal to the divisor's: the quotient limb is then exactly the largest.
    u128 r;
    uint64_t qhat = n2 == d1 && n1 == d0 ? ~0ull : divide_3by2(n2, n1, n0, d1, d0, v, r);
    // window -= qhat * divisor
    uint64_t carry = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
      const u128 p = (u128)qhat * b.at(i) + carry;
      const uint64_t w = u.at(j + i), lo = (uint64_t)p;
      carry = (uint64_t)(p >> 64) + (w < lo);
      u.put(j + i, w - lo);
    }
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

void udivmod(uint32_t *quo, uint32_t *rem, const uint32_t *a, const uint32_t *b, size_t words) {
  copy(rem, a, words);
  const size_t nw = length(b, words);
  if (nw == 0) {
    fill(quo, ~0u, words);
    return;
  }
  const size_t mw = length(rem, words);
  const size_t m = (mw + 1) / 2, n = (nw + 1) / 2;
  if (mw < nw) {
    fill(quo, 0, words);
    return;
  }
  // Quotient limbs 0 .. m-n are stored below; the words above them are zero.
  const size_t qw = 2 * (m - n + 1) < words ? 2 * (m - n + 1) : words;
  fill(quo + qw, 0, words - qw);
  const Limbs q{quo, words}, u{rem, words}, v{(uint32_t *)b, words};
  if (n == 1)
    divide_by_limb(q, u, m, v.get(0));
  else if (n == 2)
    divide_by_pair(q, u, m, v.get(1), v.at(0));
  else
    long_divide(q, u, m, v, n);
  // Each quotient step leaves its window's top limb stale rather than storing the zero it became.
  const size_t rw = 2 * n < words ? 2 * n : words;
  fill(rem + rw, 0, words - rw);
}

void negate(uint32_t *x, unsigned words) {
  uint32_t carry = 1;
  for (unsigned i = 0; i < words; ++i) {
    uint32_t w = ~x[i] + carry;
    carry = carry && w == 0;
    x[i] = w;
  }
}

} // namespace

void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words) {
  if (words == 0) return;
  udivmod(quo, rem, a, b, words);
}

void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words) {
  if (words == 0) return;
  const bool aneg = a[words - 1] >> 31, bneg = b[words - 1] >> 31;
  // |a| goes straight into rem (the division then works there in place); |b| is formed in b
  // and restored afterwards, so the caller's divisor comes back unchanged.
  copy(rem, a, words);
  if (aneg) negate(rem, words);
  if (bneg) negate(b, words);
  udivmod(quo, rem, rem, b, words);
  if (bneg) negate(b, words);
  if (aneg != bneg) negate(quo, words);
  if (aneg) negate(rem, words);
}
