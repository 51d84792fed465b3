// Binary128 division: __divq dispatches to __divq.L (SSE3) or __divq.A, one source.
#include "oru_export.h"
#include "quad/kv32_arith.h"

using namespace oru::quad;

extern "C" {
ORU_EXPORT void divq_L(void *r, const void *a, const void *b) ORU_ASM_NAME("__divq.L");
ORU_EXPORT void divq_A(void *r, const void *a, const void *b) ORU_ASM_NAME("__divq.A");
}

namespace {

// The hardware 128-by-64 division with its remainder; the caller guarantees hi < d, so the
// quotient fits.
ORU_QUAD_INLINE uint64_t div128by64(uint64_t hi, uint64_t lo, uint64_t d, uint64_t &rem) {
  uint64_t q;
  __asm__("divq %4" : "=a"(q), "=d"(rem) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  return q;
}

// One quotient digit of (n : 0) / D, n < D, D = d1 : d0 with d1's top bit set; leaves the remainder
// (below D) in n. The digit is first estimated from n and d1 alone, whose remainder from the
// hardware turns the whole remainder into one product: r = (rhat : 0) - q * d0. The estimate is
// never too small and at most two too large, so r is then in (-2D, D); each correction adds D back
// under a mask, since on random operands whether one is needed is a coin toss.
ORU_QUAD_INLINE uint64_t digit(u128 &n, uint64_t d1, uint64_t d0) {
  uint64_t q, rhat;
  if (__builtin_expect(hi64(n) < d1, 1)) {
    q = div128by64(hi64(n), lo64(n), d1, rhat);
  } else {
    // n's top word equals d1: the estimate saturates, and its remainder n - (2^64 - 1) d1 is
    // d1 + lo(n), which may not fit one word; the product form below still holds with its carry.
    q = ~uint64_t(0);
    rhat = lo64(n) + d1;
    if (rhat < d1) {
      // rhat >= 2^64: r = rhat * 2^64 - q * d0 is then at least 2^128 - 2^128 + d0 >= 0 and
      // below D, so the estimate is already right.
      n = (u128(rhat) << 64) - u128(q) * d0; // modulo 2^128, exactly the remainder
      return q;
    }
  }
  // In assembly so that the compiler cannot turn the second correction back into a branch.
  const u128 p = u128(q) * d0;
  uint64_t rl = 0, rh = rhat, neg, tl, th;
  __asm__("subq %[pl], %[rl]\n\t"
          "sbbq %[ph], %[rh]\n\t"
          "sbbq %[neg], %[neg]\n\t" // all ones while the remainder is negative
          ".rept 2\n\t"
          "movq %[d0], %[tl]\n\t"
          "movq %[d1], %[th]\n\t"
          "andq %[neg], %[tl]\n\t"
          "andq %[neg], %[th]\n\t"
          "addq %[neg], %[q]\n\t"
          "addq %[tl], %[rl]\n\t"
          "adcq %[th], %[rh]\n\t"
          "sbbq %[th], %[th]\n\t" // a carry out of the add cancels the borrow
          "notq %[th]\n\t"
          "andq %[th], %[neg]\n\t"
          ".endr"
          : [rl] "+&r"(rl), [rh] "+&r"(rh), [neg] "=&r"(neg), [tl] "=&r"(tl), [th] "=&r"(th), [q] "+&r"(q)
          : [pl] "r"(lo64(p)), [ph] "r"(hi64(p)), [d0] "r"(d0), [d1] "r"(d1)
          : "cc");
  const u128 r = make128(rh, rl);
  n = r;
  return q;
}

// sa / sb for significands with bit 112 set: two 64-bit quotient digits of the scaled operands
// (the divisor with its top bit at 127, the dividend just below it), the upper 113 bits of the
// quotient the significand, the rest the round word.
template <int Isa> ORU_QUAD_INLINE void divide(void *r, uint64_t sign, int ea, int eb, u128 sa, u128 sb) {
  const u128 D = sb << 15;
  const uint64_t d1 = hi64(D), d0 = lo64(D);
  // A smaller dividend goes one place further up, and the exponent one down (no branch: which
  // significand is larger is a coin toss). Equal ones give the exact power of two.
  const unsigned smaller = sa < sb;
  const int e = ea - eb + kBias - int(smaller);
  u128 n = (sa << 14) << smaller;
  const uint64_t q1 = digit(n, d1, d0);
  // The second digit's estimate, from the top word alone, is at most two too large: an estimate
  // whose low 14 bits exceed 4 stays above the true digit's bit 14 boundary and keeps non-zero low
  // bits whatever the correction would be, so only the rare other case needs the exact digit and
  // its remainder for the sticky bit.
  uint64_t q0, rhat;
  if (__builtin_expect(hi64(n) < d1, 1)) {
    q0 = div128by64(hi64(n), lo64(n), d1, rhat);
  } else {
    q0 = 0; // forces the exact digit below
  }
  if (__builtin_expect((q0 & 0x3FFF) <= 4, 0)) {
    q0 = digit(n, d1, d0);
    q0 |= n != 0;
  }
  const u128 sig = make128(q1 >> 15, (q1 << 49) | (q0 >> 15));
  finish<TinyFlags::kUnderflowOnly>(r, sign, e, sig, q0 << 49);
}

// Everything but two normal operands: NaNs, infinities, zeros, subnormals.
__attribute__((noinline)) void div_other(void *r, const void *pa, const void *pb) {
  const Bits a = load(pa), b = load(pb);
  const uint64_t sign = (a.hi ^ b.hi) & kSign;
  const unsigned ca = classify(a), cb = classify(b);
  if ((ca | cb) >= kClsNaN) return store(r, select_nan(a, b));
  if ((ca == kClsInf && cb == kClsInf) || (ca == kClsZero && cb == kClsZero)) {
    fp::invalid();
    return store(r, QNaNIndefiniteq);
  }
  if (ca == kClsInf) return store(r, Bits{0, sign | kExpField}); // also inf / 0, without a flag
  if (ca == kClsZero || cb == kClsInf) return store(r, Bits{0, sign});
  if (cb == kClsZero) {
    fp::divbyzero();
    return store(r, Bits{0, sign | kExpField});
  }
  u128 sa, sb;
  const int xa = normalise(a, sa), xb = normalise(b, sb);
  divide<0>(r, sign, xa, xb, sa, sb);
}

template <int Isa> ORU_QUAD_INLINE void divq_impl(void *r, const void *pa, const void *pb) {
  const Bits a = load(pa), b = load(pb);
  const unsigned ea = exp_field(a.hi), eb = exp_field(b.hi);
  if (ea - 1 >= 0x7FFE || eb - 1 >= 0x7FFE) return div_other(r, pa, pb);
  divide<Isa>(r, (a.hi ^ b.hi) & kSign, int(ea), int(eb), normal_significand(a), normal_significand(b));
}

} // namespace

extern "C" {
void divq_A(void *r, const void *a, const void *b) { divq_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void divq_L(void *r, const void *a, const void *b) { divq_impl<1>(r, a, b); }
}
