// Binary128 addition and subtraction. __addq and __subq only steer by the operands' signs; the
// magnitude routines addq_abs (sign(a) * (|a| + |b|)) and subq_abs (sign(a) * (|a| - |b|)) do the
// work, each built for the baseline (.A) and for SSE3 (.L) behind a dispatcher.
#include "oru_export.h"
#include "quad/kv32_arith.h"

using namespace oru::quad;

extern "C" {
// The dispatchers (kv32_addsubq.dispatch.def) and their clones.
ORU_PRIVATE void addq_abs(void *r, const void *a, const void *b);
ORU_PRIVATE void subq_abs(void *r, const void *a, const void *b);
ORU_PRIVATE void addq_abs_L(void *r, const void *a, const void *b) ORU_ASM_NAME("addq_abs.L");
ORU_PRIVATE void addq_abs_A(void *r, const void *a, const void *b) ORU_ASM_NAME("addq_abs.A");
ORU_PRIVATE void subq_abs_L(void *r, const void *a, const void *b) ORU_ASM_NAME("subq_abs.L");
ORU_PRIVATE void subq_abs_A(void *r, const void *a, const void *b) ORU_ASM_NAME("subq_abs.A");
}

namespace {

// Align the significand of the smaller exponent: shift right by d, the bits that fall off go to
// the round word (top bit = rounding bit, the rest sticky).
ORU_QUAD_INLINE void align(u128 &sig, uint64_t &R, unsigned d) {
  if (d == 0) {
    R = 0;
  } else if (d < 64) {
    R = lo64(sig) << (64 - d);
    sig >>= d;
  } else if (d == 64) {
    R = lo64(sig);
    sig >>= 64;
  } else if (d < 128) {
    const unsigned j = d - 64;
    R = uint64_t(sig >> j) | ((lo64(sig) << (64 - j)) != 0);
    sig >>= d;
  } else {
    R = sig != 0;
    sig = 0;
  }
}

// Infinity and NaN operands of either magnitude routine.
template <bool Subtract> ORU_QUAD_INLINE Bits special(Bits a, Bits b) {
  if (is_nan(a) || is_nan(b)) return select_nan(a, b);
  const bool ia = is_inf(a), ib = is_inf(b);
  if constexpr (Subtract) {
    if (ia && ib) {
      raise_invalid();
      return QNaNIndefiniteq;
    }
    if (ia) return a;
    return Bits{0, (~a.hi & kSign) | kExpField};
  }
  return Bits{0, (a.hi & kSign) | kExpField};
}

// sign(a) * (|a| + |b|).
template <int Isa> ORU_QUAD_INLINE Bits add_magnitudes(Bits a, Bits b) {
  const uint64_t sign = a.hi & kSign;
  const uint64_t ha = a.hi & ~kSign, hb = b.hi & ~kSign;
  unsigned ea = unsigned(ha >> 48), eb = unsigned(hb >> 48);
  if (ea == kExpInfNaN || eb == kExpInfNaN) return special<false>(a, b);
  if ((hb | b.lo) == 0) return a;                            // b = ±0: a bit for bit
  if ((ha | a.lo) == 0) return Bits{b.lo, hb | sign};        // a = ±0: |b| with a's sign
  u128 sa = significand(a), sb = significand(b);
  if (ea == eb && ea != 0) {
    // Both normal, same exponent: the sum lies in [2^113, 2^114), one bit falls off.
    const u128 sum = sa + sb;
    return round_pack(sign, int(ea) + 1, sum >> 1, uint64_t(sum) << 63);
  }
  if ((ea | eb) == 0) {
    // Both subnormal: a carry into bit 112 becomes exponent field 1, exactly right.
    const u128 sum = make128(ha, a.lo) + make128(hb, b.lo);
    return Bits{lo64(sum), hi64(sum) | sign};
  }
  if (ea == 0) ea = 1;
  if (eb == 0) eb = 1;
  if (ea < eb) {
    const u128 t = sa;
    sa = sb;
    sb = t;
    const unsigned te = ea;
    ea = eb;
    eb = te;
  }
  uint64_t R;
  align(sb, R, ea - eb);
  u128 sum = sa + sb;
  int e = int(ea);
  if (hi64(sum) >= 2 * kHidden) {
    R = (uint64_t(sum) << 63) | (R != 0);
    sum >>= 1;
    ++e;
  }
  return round_pack(sign, e, sum, R);
}

// sign(a) * (|a| - |b|).
template <int Isa> ORU_QUAD_INLINE Bits subtract_magnitudes(Bits a, Bits b) {
  uint64_t sign = a.hi & kSign;
  const uint64_t ha = a.hi & ~kSign, hb = b.hi & ~kSign;
  unsigned ea = unsigned(ha >> 48), eb = unsigned(hb >> 48);
  if (ea == kExpInfNaN || eb == kExpInfNaN) return special<true>(a, b);
  if ((hb | b.lo) == 0 && (ha | a.lo) != 0) return a;   // a - 0
  if ((ha | a.lo) == 0 && (hb | b.lo) != 0) return Bits{b.lo, hb | (sign ^ kSign)}; // 0 - b
  if (ea == eb) {
    // Same exponent field (both zero, both subnormal or both normal): the difference is exact.
    u128 fa = make128(ha & kFracHi, a.lo), fb = make128(hb & kFracHi, b.lo);
    if (fa == fb) return _zerosq[read_rounding_mode() == kDown];
    if (fa < fb) {
      const u128 t = fa;
      fa = fb;
      fb = t;
      sign ^= kSign;
    }
    u128 d = fa - fb; // below 2^112: the hidden bits (if any) cancelled
    int e = int(ea);
    if (e == 0) return Bits{lo64(d), hi64(d) | sign}; // subnormal - subnormal
    // Normalise, never below exponent 1 (a subnormal result is then exact).
    const int lz = hi64(d) ? __builtin_clzll(hi64(d)) - 15 : 49 + __builtin_clzll(lo64(d));
    const int s = lz < e - 1 ? lz : e - 1;
    d <<= s;
    e -= s;
    return Bits{lo64(d), ((uint64_t(e - 1) << 48) + hi64(d)) | sign};
  }
  u128 sa = significand(a), sb = significand(b);
  if (ea == 0) ea = 1;
  if (eb == 0) eb = 1;
  // Fields 0 and 1 both count as exponent 1: then the normal one is the larger.
  if (ea < eb || (ea == eb && sa < sb)) {
    const u128 t = sa;
    sa = sb;
    sb = t;
    const unsigned te = ea;
    ea = eb;
    eb = te;
    sign ^= kSign;
  }
  uint64_t R;
  align(sb, R, ea - eb);
  // (sa : 0) - (sb : R): a borrow out of the round word comes off the significand.
  u128 d = sa - sb - (R != 0);
  R = -R;
  int e = int(ea);
  // Normalise: leading zeros of the 113-bit difference, at most down to exponent 1.
  int lz;
  if (hi64(d))
    lz = __builtin_clzll(hi64(d)) - 15;
  else if (lo64(d))
    lz = 49 + __builtin_clzll(lo64(d));
  else
    lz = 113;
  const int s = lz < e - 1 ? lz : e - 1;
  if (s > 0) {
    if (s >= 64) {
      // Only possible when d < 2^49: the significand is rebuilt from the round word.
      d = (d << s) | (u128(R) << (s - 64));
      R = 0;
    } else {
      d = (d << s) | (R >> (64 - s));
      R <<= s;
    }
    e -= s;
  }
  return round_pack(sign, e, d, R);
}

template <int Isa> ORU_QUAD_INLINE void addq_abs_impl(void *r, const void *a, const void *b) {
  store(r, add_magnitudes<Isa>(load(a), load(b)));
}
template <int Isa> ORU_QUAD_INLINE void subq_abs_impl(void *r, const void *a, const void *b) {
  store(r, subtract_magnitudes<Isa>(load(a), load(b)));
}

} // namespace

extern "C" {

void addq_abs_A(void *r, const void *a, const void *b) { addq_abs_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void addq_abs_L(void *r, const void *a, const void *b) { addq_abs_impl<1>(r, a, b); }
void subq_abs_A(void *r, const void *a, const void *b) { subq_abs_impl<0>(r, a, b); }
ORU_QUAD_L_TARGET void subq_abs_L(void *r, const void *a, const void *b) { subq_abs_impl<1>(r, a, b); }

// Only the signs are looked at here; the three addresses go on unchanged.
ORU_EXPORT void __addq(void *r, const void *a, const void *b) {
  const Bits *x = static_cast<const Bits *>(a), *y = static_cast<const Bits *>(b);
  if ((x->hi ^ y->hi) & kSign)
    subq_abs(r, a, b);
  else
    addq_abs(r, a, b);
}

ORU_EXPORT void __subq(void *r, const void *a, const void *b) {
  const Bits *x = static_cast<const Bits *>(a), *y = static_cast<const Bits *>(b);
  if ((x->hi ^ y->hi) & kSign)
    addq_abs(r, a, b);
  else
    subq_abs(r, a, b);
}
}
