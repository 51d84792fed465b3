// Division with remainder of arbitrary-width integers held as arrays of 32-bit words, least
// significant word first (the layout compiled code uses for wide _BitInt values).
//
//   __udivmodei5(quo, rem, a, b, words)   unsigned: quo = a / b, rem = a % b
//   __divmodei5(quo, rem, a, b, words)    two's complement: quotient truncated toward zero,
//                                         remainder with the dividend's sign
//
// Word-level long division: the quotient is produced one 32-bit digit at a time from an estimate
// on the leading bits of the partial remainder and the divisor (taken as if both were shifted left
// until the divisor's top bit is set), refined with the divisor's second word, then confirmed by a
// multiply-subtract that adds the divisor back in the rare case the estimate was one too large.
// The partial remainder lives in rem itself, with its one extra top word in a local, so no
// scratch memory is needed for any width. a is read once (into rem), b only read: both are left
// as the caller passed them, and rem may be the same array as a.
//
// A zero divisor is the caller's fault; it gives the bit-at-a-time answer: every quotient bit set
// and the remainder equal to the dividend (for the signed form, with the signs applied as below).
#include <stdint.h>
#include <string.h>

#include "oru_export.h"

extern "C" {
ORU_EXPORT void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
ORU_EXPORT void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
}

namespace {

// Significant length of x: the index of its highest non-zero word plus one.
unsigned length(const uint32_t *x, unsigned words) {
  while (words && x[words - 1] == 0) --words;
  return words;
}

// One-word divisor: a single pass of 64-by-32 divisions from the top.
void divide_by_word(uint32_t *quo, uint32_t *rem, unsigned m, uint32_t d, unsigned words) {
  uint64_t r = 0;
  for (unsigned i = m; i-- > 0;) {
    uint64_t cur = (r << 32) | rem[i];
    quo[i] = (uint32_t)(cur / d);
    r = cur % d;
  }
  memset(rem, 0, words * sizeof(uint32_t));
  rem[0] = (uint32_t)r;
}

// rem holds the dividend (m significant words), v the divisor (n >= 2 significant words, m >= n).
// Leaves the quotient digits in quo[0 .. m-n] and the remainder in rem[0 .. n-1].
void long_divide(uint32_t *quo, uint32_t *u, unsigned m, const uint32_t *v, unsigned n) {
  const unsigned s = __builtin_clz(v[n - 1]);
  // The divisor's two leading words after normalisation.
  auto vword = [&](long i) -> uint32_t {
    uint32_t hi = v[i];
    if (s == 0) return hi;
    uint32_t lo = i >= 1 ? v[i - 1] : 0;
    return (hi << s) | (lo >> (32 - s));
  };
  const uint64_t v1 = vword(n - 1), v2 = vword(n - 2);
  uint32_t top = 0; // word j+n of the partial remainder: beyond rem for the first digit
  for (long j = (long)(m - n); j >= 0; --j) {
    // Normalised leading words of the window u[j .. j+n]; the window shifted left by s still fits
    // in n+1 words because it is below divisor * 2^32.
    auto uword = [&](long i) -> uint32_t {
      uint32_t hi = i == j + (long)n ? top : u[i];
      if (s == 0) return hi;
      uint32_t lo = i >= 1 ? u[i - 1] : 0;
      return (hi << s) | (lo >> (32 - s));
    };
    const uint64_t u0 = uword(j + n), u1 = uword(j + n - 1), u2 = uword(j + n - 2);
    const uint64_t num = (u0 << 32) | u1;
    uint64_t qhat, rhat;
    if (u0 >= v1) {
      // The estimate saturates at the largest digit.
      qhat = 0xFFFFFFFFu;
      rhat = num - qhat * v1;
    } else {
      qhat = num / v1;
      rhat = num % v1;
    }
    while (rhat <= 0xFFFFFFFFu && qhat * v2 > ((rhat << 32) | u2)) {
      --qhat;
      rhat += v1;
    }
    // window -= qhat * v
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (unsigned i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 32;
      int64_t t = (int64_t)u[i + j] - (int64_t)(uint32_t)p + borrow;
      u[i + j] = (uint32_t)t;
      borrow = t >> 32;
    }
    int64_t t = (int64_t)top - (int64_t)carry + borrow;
    if (t < 0) {
      // One too large: add the divisor back (the carry out cancels the borrow).
      --qhat;
      uint64_t c = 0;
      for (unsigned i = 0; i < n; ++i) {
        uint64_t sum = (uint64_t)u[i + j] + v[i] + c;
        u[i + j] = (uint32_t)sum;
        c = sum >> 32;
      }
    }
    quo[j] = (uint32_t)qhat;
    // The window's top word is now zero; the next window's top is this one's highest word.
    top = u[j + n - 1];
  }
}

void udivmod(uint32_t *quo, uint32_t *rem, const uint32_t *a, const uint32_t *b, unsigned words) {
  if (rem != a) memmove(rem, a, words * sizeof(uint32_t));
  const unsigned n = length(b, words);
  if (n == 0) {
    memset(quo, 0xFF, words * sizeof(uint32_t));
    return;
  }
  const unsigned m = length(rem, words);
  if (m < n) {
    memset(quo, 0, words * sizeof(uint32_t));
    return;
  }
  memset(quo + (m - n + 1), 0, (words - (m - n + 1)) * sizeof(uint32_t));
  if (n == 1) {
    divide_by_word(quo, rem, m, b[0], words);
    return;
  }
  long_divide(quo, rem, m, b, n);
  // Each digit step leaves its window's top word stale rather than storing the zero it became.
  memset(rem + n, 0, (words - n) * sizeof(uint32_t));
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
  if (rem != a) memmove(rem, a, words * sizeof(uint32_t));
  if (aneg) negate(rem, words);
  if (bneg) negate(b, words);
  udivmod(quo, rem, rem, b, words);
  if (bneg) negate(b, words);
  if (aneg != bneg) negate(quo, words);
  if (aneg) negate(rem, words);
}
