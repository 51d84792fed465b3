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
// multiply-subtract reveals as a borrow and one add-back mends. One- and two-limb divisors shift
// the leading limbs on the fly; longer ones are shifted whole into a stack copy of a fixed bound
// (wide_div.h), beyond which they too shift only the leading limbs. The partial remainder lives
// in rem itself (its one extra top limb in a local), so no other scratch memory is needed at any
// width. a and b are only read (a once, on its way into rem, or where it is for the one- and
// two-limb divisors): both are left as the caller passed them, and rem may be the same array as a.
//
// A zero divisor is the caller's fault; it gives the bit-at-a-time answer: every quotient bit set
// and the remainder equal to the dividend (for the signed form, with the signs applied as below).
#include "int/wide_div.h"

extern "C" {
ORU_EXPORT void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
ORU_EXPORT void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
}

namespace {

using namespace oru::wdiv;

// (u1:u0) / d for u1 < d, d normalised, v = reciprocal(d): the quotient, and the remainder in u1.
inline uint64_t divide_2by1(uint64_t &u1, uint64_t u0, uint64_t d, uint64_t v) {
  u128 q = (u128)v * u1 + ((u128)u1 << 64 | u0);
  uint64_t q1 = (uint64_t)(q >> 64) + 1, q0 = (uint64_t)q;
  uint64_t r = u0 - q1 * d;
  const uint64_t mask = -(uint64_t)(r > q0); // as likely as not: a mask, not a branch
  q1 += mask;
  r += mask & d;
  if (__builtin_expect(r >= d, 0)) {
    ++q1;
    r -= d;
  }
  u1 = r;
  return q1;
}

// A loop rather than a library call: the operands are a few words long, shorter than a call.
void fill(uint32_t *x, uint32_t value, size_t words) {
  const uint64_t pair = (uint64_t)value << 32 | value;
  for (; words >= 2; words -= 2, x += 2) memcpy(x, &pair, 8);
  if (words) *x = value;
}

// Significant length of x in words: the index of its highest non-zero word plus one.
size_t length(const uint32_t *x, size_t words) {
  if (words & 1) {
    if (x[words - 1]) return words;
    --words;
  }
  for (; words; words -= 2) {
    uint64_t pair;
    memcpy(&pair, x + words - 2, 8);
    if (pair) return words - (pair >> 32 == 0);
  }
  return 0;
}

// One-limb divisor d: a single pass of 2-by-1 divisions from the top over the dividend's m limbs
// in x, shifted on the fly. Leaves the quotient in q[0 .. m-1] and the remainder in u[0] (u may be
// x: it is written once the dividend has been read).
void divide_by_limb(const Limbs &q, const Limbs &u, const Limbs &x, size_t m, uint64_t d) {
  const unsigned s = __builtin_clzll(d);
  d <<= s;
  const uint64_t v = reciprocal(d);
  uint64_t cur = x.get(m - 1);
  uint64_t r = funnel(0, cur, s);
  for (size_t i = m; i-- > 0;) {
    const uint64_t next = i ? x.at(i - 1) : 0;
    q.set(i, divide_2by1(r, funnel(cur, next, s), d, v));
    cur = next;
  }
  u.set(0, r >> s);
}

// Two-limb divisor d1:d0: a single pass of 3-by-2 divisions from the top, the running remainder in
// registers, the dividend in x. Leaves the quotient in q[0 .. m-2] and the remainder in u[0 .. 1].
void divide_by_pair(const Limbs &q, const Limbs &u, const Limbs &x, size_t m, uint64_t d1, uint64_t d0) {
  const unsigned s = __builtin_clzll(d1);
  if (s == 0) {
    // Already normalised: the top two limbs' quotient is 0 or 1, settled by a comparison (as
    // likely as not either way on random operands, so a mask) and the rest steps from there.
    u128 r = (u128)x.get(m - 1) << 64 | x.at(m - 2);
    const u128 d = (u128)d1 << 64 | d0;
    const uint64_t ge = r >= d;
    q.set(m - 2, ge);
    r -= d & -(u128)ge;
    if (m > 2) {
      const Pair k = pair(d1, d0);
      for (size_t i = m - 2; i-- > 0;) q.put(i, divide_3by2((uint64_t)(r >> 64), (uint64_t)r, x.at(i), k, r));
    }
    u.put(0, (uint64_t)r);
    u.set(1, (uint64_t)(r >> 64));
    return;
  }
  d1 = funnel(d1, d0, s);
  d0 <<= s;
  const Pair k = pair(d1, d0);
  uint64_t cur = x.get(m - 1), next = x.at(m - 2);
  u128 r = (u128)funnel(0, cur, s) << 64 | funnel(cur, next, s);
  cur = next;
  for (size_t i = m - 1; i-- > 0;) {
    next = i ? x.at(i - 1) : 0;
    const uint64_t r1 = (uint64_t)(r >> 64), r0 = (uint64_t)r;
    q.set(i, divide_3by2(r1, r0, funnel(cur, next, s), k, r)); // r < d1:d0 throughout
    cur = next;
  }
  u.put(0, (uint64_t)(r >> s));
  u.set(1, (uint64_t)(r >> s >> 64));
}

void udivmod(uint32_t *quo, uint32_t *rem, const uint32_t *a, const uint32_t *b, size_t words) {
  const size_t nw = length(b, words), mw = length(a, words);
  const size_t m = (mw + 1) / 2, n = (nw + 1) / 2;
  if (nw == 0 || mw < nw) {
    copy(rem, a, words);
    fill(quo, nw == 0 ? ~0u : 0, words);
    return;
  }
  // Quotient limbs 0 .. m-n are stored below; the words above them are zero.
  const size_t qw = 2 * (m - n + 1) < words ? 2 * (m - n + 1) : words;
  fill(quo + qw, 0, words - qw);
  const Limbs q{quo, words}, u{rem, words}, x{(uint32_t *)a, words}, v{(uint32_t *)b, words};
  // The long division fills rem itself, shifting the dividend on the way where the divisor needs
  // it; the shorter ones read the dividend where it is and write only the remainder.
  if (n == 1)
    divide_by_limb(q, u, x, m, v.get(0));
  else if (n == 2)
    divide_by_pair(q, u, x, m, v.get(1), v.at(0));
  else
    __liboru_divmod_long(quo, rem, a, m, b, n, words);
  // Each quotient step leaves its window's top limb stale rather than storing the zero it became,
  // and the words above the remainder may not have been written at all.
  const size_t rw = 2 * n < words ? 2 * n : words;
  fill(rem + rw, 0, words - rw);
}

// Operands of at most four words under a one-limb divisor, the common case of the narrow types:
// the processor's own division, once per limb, needs neither the reciprocal (itself such a
// division) nor a normalising shift, so a normalised divisor and one that is not take the same
// instructions; and the general path's fixed costs (significant lengths, fills) would outweigh it.
// Returns false, having written nothing, for every other divisor.
[[gnu::always_inline]] inline bool divide_narrow(uint32_t *quo, uint32_t *rem, const uint32_t *a, const uint32_t *b,
                                                 size_t words) {
  const Limbs q{quo, words}, u{rem, words}, x{(uint32_t *)a, words}, y{(uint32_t *)b, words};
  const uint64_t d = y.get(0);
  if (d == 0 || (words > 2 && y.get(1) != 0)) return false;
  uint64_t r = 0;
  if (words > 2) {
    const uint64_t hi = x.get(1);
    q.set(1, hi / d);
    r = hi % d;
    u.set(1, 0);
  }
  uint64_t q0;
  __asm__("divq %[d]" : "=a"(q0), "+d"(r) : "a"(x.get(0)), [d] "rm"(d));
  q.set(0, q0);
  u.set(0, r);
  return true;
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
  if (words == 0 || (words <= 4 && divide_narrow(quo, rem, a, b, words))) return;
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
  if (words > 4 || !divide_narrow(quo, rem, rem, b, words)) udivmod(quo, rem, rem, b, words);
  if (bneg) negate(b, words);
  if (aneg != bneg) negate(quo, words);
  if (aneg) negate(rem, words);
}
