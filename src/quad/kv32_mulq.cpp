// Binary128 multiplication: __mulq dispatches to __mulq.L (SSE3) or __mulq.A, one source.
#include <xmmintrin.h>

#include "oru_export.h"
#include "quad/kv32_arith.h"

using namespace oru::quad;

extern "C" {
ORU_EXPORT void mulq_L(void *r, const void *a, const void *b) ORU_ASM_NAME("__mulq.L");
ORU_EXPORT void mulq_A(void *r, const void *a, const void *b) ORU_ASM_NAME("__mulq.A");
}

namespace {

// The product of two significands with bit 112 set, 2^224 <= p < 2^226, rounded to 113 bits with
// its round word, and the exponent (ea + eb - 16383, one more when bit 225 is set).
template <int Isa> ORU_QUAD_INLINE void multiply(void *r, uint64_t sign, int ea, int eb, u128 sa, u128 sb) {
  const uint64_t al = lo64(sa), ah = hi64(sa), bl = lo64(sb), bh = hi64(sb);
  const u128 p0 = u128(al) * bl, p1 = u128(al) * bh, p2 = u128(ah) * bl, p3 = u128(ah) * bh;
  const uint64_t w0 = lo64(p0);
  const u128 mid = u128(hi64(p0)) + lo64(p1) + lo64(p2);
  const uint64_t w1 = lo64(mid);
  const u128 top = (mid >> 64) + hi64(p1) + hi64(p2) + p3; // product >> 128, below 2^98
  // Bit 225 set: shift by 15 and one more in the exponent, else by 16 (no branch: either is as
  // likely as the other).
  const unsigned c = unsigned(hi64(top) >> 33), sh = 16 - c;
  const int e = ea + eb - 16383 + int(c);
  const u128 sig = (top << sh) | (w1 >> (64 - sh));
  const uint64_t R = (w1 << sh) | (w0 != 0);
  finish<TinyFlags::kUnderflowThenInexact>(r, sign, e, sig, R);
}

// Two subnormals: the product lies far below the smallest subnormal, so the result is zero or the
// smallest subnormal by direction. The flags are those of the double product DBL_MIN times the
// smallest subnormal double: underflow and inexact, or nothing when DAZ makes that product an
// exact zero. That product would also set the denormal-operand flag, which no binary128 routine
// raises, so its outcome is reproduced by DAZ instead of by the instruction itself.
ORU_QUAD_INLINE Bits tiny_times_tiny(uint64_t sign) {
  if (!(_mm_getcsr() & oru::mxcsr::kDaz)) fp::underflow();
  return Bits{directed_away(rounding_direction(), sign != 0) ? 1u : 0u, sign};
}

// Everything but two normal operands: NaNs, infinities, zeros, subnormals.
__attribute__((noinline)) void mul_other(void *r, const void *pa, const void *pb) {
  const Bits a = load(pa), b = load(pb);
  const uint64_t sign = (a.hi ^ b.hi) & kSign;
  const unsigned c = classify(a) | classify(b);
  if (c >= kClsNaN) return store(r, select_nan(a, b));
  if (c & kClsInf) {
    if (c & kClsZero) {
      fp::invalid();
      return store(r, QNaNIndefiniteq);
    }
    return store(r, Bits{0, sign | kExpField});
  }
  if (c & kClsZero) return store(r, Bits{0, sign});
  if (c == kClsSub) return store(r, tiny_times_tiny(sign));
  u128 sa, sb;
  const int xa = normalise(a, sa), xb = normalise(b, sb);
  multiply<0>(r, sign, xa, xb, sa, sb);
}

template <int Isa> ORU_QUAD_INLINE void mulq_impl(void *r, const void *pa, const void *pb) {
  const Bits a = load(pa), b = load(pb);
  const unsigned ea = exp_field(a.hi), eb = exp_field(b.hi);
  if (ea - 1 >= 0x7FFE || eb - 1 >= 0x7FFE) return mul_other(r, pa, pb);
  multiply<Isa>(r, (a.hi ^ b.hi) & kSign, int(ea), int(eb), normal_significand(a), normal_significand(b));
}

} // namespace

extern "C" {
void mulq_A(void *r, const void *a, const void *b) { mulq_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void mulq_L(void *r, const void *a, const void *b) { mulq_impl<1>(r, a, b); }
}
