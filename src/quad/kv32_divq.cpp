// Binary128 division: __divq dispatches to __divq.L (SSE3) or __divq.A, one source.
#include "oru_export.h"
#include "quad/kv32_arith.h"

using namespace oru::quad;

extern "C" {
ORU_EXPORT void divq_L(void *r, const void *a, const void *b) ORU_ASM_NAME("__divq.L");
ORU_EXPORT void divq_A(void *r, const void *a, const void *b) ORU_ASM_NAME("__divq.A");
}

namespace {

// The hardware 128-by-64 division; the caller guarantees hi < d, so the quotient fits.
ORU_QUAD_INLINE uint64_t div128by64(uint64_t hi, uint64_t lo, uint64_t d) {
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  return q;
}

// A 192-bit remainder (top two words, bottom word) in two's complement. The digit corrections
// keep it in (-2D, D), so bit 191 is its sign.
struct Rem {
  u128 top;
  uint64_t low;
};

// (n : 0) - q * D.
ORU_QUAD_INLINE Rem sub_digit_product(u128 n, uint64_t q, uint64_t d1, uint64_t d0) {
  const u128 pl = u128(q) * d0, ph = u128(q) * d1;
  const u128 mid = u128(hi64(pl)) + lo64(ph);
  const uint64_t p0 = lo64(pl);
  const u128 ptop = make128(hi64(ph) + hi64(mid), lo64(mid));
  return Rem{n - ptop - (p0 != 0), uint64_t(0) - p0};
}

// rem += D.
ORU_QUAD_INLINE void add_back(Rem &r, uint64_t d1, uint64_t d0) {
  const uint64_t low = r.low + d0;
  r.top += u128(d1) + (low < d0);
  r.low = low;
}

ORU_QUAD_INLINE bool negative(const Rem &r) { return hi64(r.top) >> 63; }

// The estimate of one quotient digit of (n : 0) / D, n < D, from n's two words and D's top word:
// never too small and at most two too large, since D's top bit is set.
ORU_QUAD_INLINE uint64_t estimate(u128 n, uint64_t d1) {
  return hi64(n) < d1 ? div128by64(hi64(n), lo64(n), d1) : ~uint64_t(0);
}

// sa / sb for significands with bit 112 set and sa != sb: two 64-bit quotient digits of the scaled
// operands (the divisor with its top bit at 127, the dividend just below it), the upper 113 bits
// of the quotient the significand, the rest the round word.
template <int Isa> ORU_QUAD_INLINE void divide(void *r, uint64_t sign, int ea, int eb, u128 sa, u128 sb) {
  int e = ea - eb + kBias;
  if (sa == sb) {
    // An exact power of two; below the normal range it is a subnormal with one bit (or rounds
    // away in the underflow path once that bit falls off the bottom).
    return finish<TinyFlags::kUnderflowOnly>(r, sign, e, u128(kHidden) << 64, 0);
  }
  const u128 D = sb << 15;
  const uint64_t d1 = hi64(D), d0 = lo64(D);
  // A smaller dividend goes one place further up, and the exponent one down (no branch: which
  // significand is larger is a coin toss).
  u128 N;
  if (sa > sb) {
    N = sa << 14;
  } else {
    N = sa << 15;
    --e;
  }
  uint64_t q1 = estimate(N, d1);
  Rem rem = sub_digit_product(N, q1, d1, d0);
  while (negative(rem)) {
    --q1;
    add_back(rem, d1, d0);
  }
  // rem is now below D: its top word is zero.
  const u128 n2 = make128(lo64(rem.top), rem.low);
  uint64_t q0 = estimate(n2, d1);
  // An estimate whose low 14 bits exceed 4 stays above the true digit's bit 14 boundary and keeps
  // non-zero low bits whatever the correction would be: only the rare other case is corrected.
  if ((q0 & 0x3FFF) <= 4) {
    Rem r2 = sub_digit_product(n2, q0, d1, d0);
    while (negative(r2)) {
      --q0;
      add_back(r2, d1, d0);
    }
    q0 |= (r2.top != 0 || r2.low != 0);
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
