// Binary128 multiplication: the product of two significands, the common path and the rarer ones.
// The operands come by address (Op = const void *) or as values (Op = Bits), as for the add/subtract
// core; the rarer path takes them the same way.
#pragma once
#include <xmmintrin.h>

#include "quad/kv32_arith.h"

namespace oru::quad::mul {


// The product of two significands with bit 112 set, 2^224 <= p < 2^226, as its top 113 bits
// (hidden bit at 112), the round word, and c: 1 when bit 225 is set (one more in the exponent).
struct Product {
  u128 sig;
  uint64_t R, c;
};

// In assembly: four multiplications with one carry chain, and the normalisation by 15 or 16
// places as a shift by 15 and a doubling under a mask (either count is as likely as the other, and
// the compiler spends a general 128-bit shift, its tests and spills on the variable count). The
// low word of the product only matters as sticky: all ones when non-zero, its top 15 bits land
// below the round word's rounding bit.
ORU_QUAD_INLINE Product product(uint64_t al, uint64_t ah, uint64_t bl, uint64_t bh) {
  uint64_t st, w1, w2, lo, hi;
  __asm__("movq %[al], %%rax\n\t"
          "mulq %[bl]\n\t"
          "movq %%rdx, %[w1]\n\t"
          "negq %%rax\n\t"
          "sbbq %[st], %[st]\n\t"
          "movq %[al], %%rax\n\t"
          "mulq %[bh]\n\t" // below 2^113: no carry out of the next word
          "addq %%rax, %[w1]\n\t"
          "adcq $0, %%rdx\n\t"
          "movq %%rdx, %[w2]\n\t"
          "movq %[ah], %%rax\n\t"
          "mulq %[bl]\n\t"
          "addq %%rax, %[w1]\n\t"
          "adcq %%rdx, %[w2]\n\t"
          "movq %[ah], %%rax\n\t"
          "mulq %[bh]\n\t" // below 2^98
          "addq %%rax, %[w2]\n\t"
          "adcq $0, %%rdx\n\t"
          "shldq $15, %[w2], %%rdx\n\t"
          "shldq $15, %[w1], %[w2]\n\t"
          "shldq $15, %[st], %[w1]\n\t"
          "movq %%rdx, %[ah]\n\t"
          "shrq $48, %[ah]\n\t"       // c
          "leaq -1(%[ah]), %%rax\n\t" // all ones: double
          "movq %%rax, %[bh]\n\t"
          "movq %%rax, %[st]\n\t"
          "andq %[w1], %%rax\n\t"
          "andq %[w2], %[bh]\n\t"
          "andq %%rdx, %[st]\n\t"
          "addq %%rax, %[w1]\n\t"
          "adcq %[bh], %[w2]\n\t"
          "adcq %[st], %%rdx"
          : [st] "=&r"(st), [w1] "=&r"(w1), [w2] "=&r"(w2), [ah] "+&r"(ah), [bh] "+&r"(bh), "=&a"(lo), "=&d"(hi)
          : [al] "rm"(al), [bl] "rm"(bl)
          : "cc");
  return Product{make128(hi, w2), w1, ah};
}

// Normal operands whatever the result: overflow and underflow included.
ORU_QUAD_INLINE void multiply(void *r, uint64_t sign, int ea, int eb, u128 sa, u128 sb) {
  const Product p = product(lo64(sa), hi64(sa), lo64(sb), hi64(sb));
  finish<TinyFlags::kUnderflowThenInexact>(r, sign, ea + eb - kBias + int(p.c), p.sig, p.R);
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

// Everything but two normal operands with a product safely in range: NaNs, infinities, zeros,
// subnormals, and results that may overflow or underflow.
template <class Op> __attribute__((noinline)) void mul_other(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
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
  multiply(r, sign, xa, xb, sa, sb);
}

// Whether the common path takes a and b: two normal operands whose product, rounded, stays normal
// whichever way the normalisation and the rounding go (exponent e0 or e0 + 1, and a rounding carry
// on top), so no range test follows the product. Everything else goes the general way.
ORU_QUAD_INLINE bool common(Bits a, Bits b) {
  const unsigned ea = exp_field(a.hi), eb = exp_field(b.hi);
  return ea - 1 < 0x7FFE && eb - 1 < 0x7FFE && ea + eb - kBias - 1 < 0x7FFC;
}

// The common path: the exponent joins the sign before the product.
ORU_QUAD_INLINE Bits common_product(Bits a, Bits b) {
  const uint64_t sign = (a.hi ^ b.hi) & kSign;
  const uint64_t sign_exp = sign + (uint64_t(exp_field(a.hi) + exp_field(b.hi) - kBias - 1) << 48);
  Product p = product(a.lo, (a.hi & kFracHi) | kHidden, b.lo, (b.hi & kFracHi) | kHidden);
  round_sig_carry(p.sig, p.R, sign);
  // The hidden bit adds one to the field, a carry out of the significand one more.
  return Bits{lo64(p.sig), sign_exp + (p.c << 48) + hi64(p.sig)};
}

template <int Isa, class Op> ORU_QUAD_INLINE void mulq_impl(void *r, Op pa, Op pb) {
  const Bits a = value_of(pa), b = value_of(pb);
  if (__builtin_expect(!common(a, b), 0)) return mul_other(r, pa, pb);
  store(r, common_product(a, b));
}

} // namespace oru::quad::mul
