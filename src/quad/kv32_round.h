// Rounding of an exact binary magnitude to a narrower floating format: the one rounding step of
// every conversion out of binary128 (to double, float, x87 extended) and of every 128-bit integer
// conversion into a floating type (to float, double, x87 extended, binary128).
//
// round_to<F>(m, q, neg) rounds neg? -(m * 2^q) : m * 2^q (m != 0) to F in the MXCSR direction,
// delivering the target's subnormals, and classifies the outcome. The direction is read
// (rounding_direction below) when the result may be inexact or overflows. Tininess is judged after
// rounding, as the hardware does: the result is tiny when rounding to F's precision with an
// unbounded exponent would stay below F's smallest normal number; only an inexact tiny result is
// an underflow. Nothing is raised here: the caller decides (the integer conversions report
// nothing at all).
#pragma once
#include <emmintrin.h>
#include <stdint.h>

#include "cpu/isa_levels.h"
#include "oru/oru.h"
#include "quad/kv32_quad.h"

namespace oru::quad {

using u128 = unsigned __int128;

struct Format {
  int prec;           // significand bits, the leading (hidden or explicit) bit included
  int emin;           // unbiased exponent of the smallest normal number
  int bias;
  unsigned max_field; // exponent field of infinities and NaNs
};
inline constexpr Format kFloat{24, -126, 127, 0xFF};
inline constexpr Format kDouble{53, -1022, 1023, 0x7FF};
inline constexpr Format kExtended{64, -16382, 16383, 0x7FFF};
inline constexpr Format kQuad{113, -16382, 16383, 0x7FFF};

enum class Outcome { kExact, kInexact, kUnderflow, kOverflow };

// A rounded value: exponent field and significand with its leading bit at prec-1 (a subnormal has
// field 0 and a smaller significand). An infinity has significand 2^(prec-1), so the IEEE packing
// (which drops that bit) and the x87 packing (which keeps it as the integer bit) both come out right.
struct Rounded {
  unsigned field;
  u128 sig;
  Outcome outcome;
};

// Leading zeros of m != 0, choosing the word by a mask: whether the high word of a random integer
// is zero is itself random, and a branch on it mispredicts. The empty asm keeps the compiler from
// turning the mask back into that branch.
inline int clz128(u128 m) {
  const uint64_t hi = uint64_t(m >> 64);
  const int zh = __builtin_clzll(hi | 1), zl = 64 + __builtin_clzll(uint64_t(m) | 1);
  int low = -int(hi == 0);
  __asm__("" : "+r"(low));
  return zh + ((zl - zh) & low);
}

// MXCSR.RC, exactly as read_rounding_mode reads it. Storing MXCSR is microcoded and costs more than
// the whole rest of a conversion on some processors; with SSE4.1, rounding (0.75, -0.75) to
// integers in the current direction with the precision exception suppressed tells the four
// directions apart without raising or trapping anything: (1,-1) nearest, (0,-1) down, (1,-0) up,
// (0,-0) toward zero. The instruction is spelt in asm so that it can sit in SSE2 code behind the
// feature test; volatile, because it reads MXCSR behind the compiler's back.
inline unsigned rounding_direction() {
  uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  if (__builtin_expect(word0 == 0, 0)) {
    __zyrel_cpu_features_init_x();
    word0 = __zyrel_cpu_feature_indicator_x[0];
  }
  if (!(word0 & ORU_BIT(SSE4_1))) return read_rounding_mode();
  __m128d probe = _mm_set_pd(-0.75, 0.75);
  __asm__ volatile("roundpd $12, %0, %0" : "+x"(probe)); // 12: MXCSR direction, no precision exception
  // Lanes equal to (1, -1): both for nearest, lane 1 for down, lane 0 for up, none toward zero.
  return 3u ^ unsigned(_mm_movemask_pd(_mm_cmpeq_pd(probe, _mm_set_pd(-1.0, 1.0))));
}

// The discarded bits of m >> r (r > 0): the first one (half) and whether any below it is set.
template <typename U> struct Discard {
  U kept;
  bool half, sticky;
};
template <typename U> inline Discard<U> discard(U m, int r) {
  constexpr int kBits = 8 * sizeof(U);
  if (r > kBits) return {0, false, true}; // m != 0: everything is below the rounding bit
  if (r == kBits) return {0, bool(m >> (kBits - 1)), U(m << 1) != 0};
  const U below = m & ((U(1) << (r - 1)) - 1);
  return {U(m >> r), bool((m >> (r - 1)) & 1), below != 0};
}

// Whether an inexact magnitude is rounded up (away from zero) in direction `mode`.
template <typename U> inline bool increments(unsigned mode, bool neg, const Discard<U> &d) {
  return increments(mode, neg, d.half, d.sticky | bool(d.kept & 1));
}

// m * 2^q with m's leading one at bit `lead` (the caller often knows it: then the normal-range path
// works with constant shifts). U is the working width: 64 bits suffice for the targets of up to
// 62 bits once the source is compressed (compress64), 128 bits serve the others.
template <Format F, typename U>
[[gnu::always_inline]] inline Rounded round_general(U m, int lead, int q, bool neg) {
  static_assert(F.prec <= 8 * int(sizeof(U)) - 2);
  constexpr U kLead = U(1) << (F.prec - 1);
  const int e = lead + q; // m * 2^q lies in [2^e, 2^(e+1))
  const bool below_normal = e < F.emin;
  const int exp0 = below_normal ? F.emin : e;
  const int r = below_normal ? F.emin - (F.prec - 1) - q : lead - (F.prec - 1); // bits below the last place
  U sig;
  Outcome outcome;
  int exp = exp0;
  unsigned mode = kNearest;
  bool mode_read = false;
  if (r <= 0) {
    sig = m << -r;
    outcome = Outcome::kExact;
  } else {
    const Discard<U> d = discard(m, r);
    sig = d.kept;
    if (!d.half && !d.sticky) {
      outcome = Outcome::kExact;
    } else {
      mode = rounding_direction();
      mode_read = true;
      sig += increments(mode, neg, d);
      bool tiny = below_normal;
      if (e == F.emin - 1 && r > 1) {
        // Rounded to full precision the value may still reach the smallest normal number.
        const Discard<U> full = discard(m, r - 1);
        tiny = !(full.kept == 2 * kLead - 1 && (full.half || full.sticky) && increments(mode, neg, full));
      }
      outcome = tiny ? Outcome::kUnderflow : Outcome::kInexact;
    }
  }
  if (sig == 2 * kLead) { // the increment carried out of the significand
    sig = kLead;
    ++exp;
  }
  unsigned field = sig >= kLead ? unsigned(exp + F.bias) : 0;
  if (field >= F.max_field) {
    if (!mode_read) mode = rounding_direction();
    const bool to_inf = overflows_to_inf(mode, neg);
    field = to_inf ? F.max_field : F.max_field - 1;
    sig = to_inf ? kLead : 2 * kLead - 1;
    outcome = Outcome::kOverflow;
  }
  return Rounded{field, u128(sig), outcome};
}

// On one word, a result in the normal range (the usual case) takes a short path of its own;
// subnormal results, and two-word significands, go the general way.
template <Format F, typename U>
[[gnu::always_inline]] inline Rounded round_at(U m, int lead, int q, bool neg) {
  const int e = lead + q;
  if constexpr (sizeof(U) == 8) {
    if (__builtin_expect(e >= F.emin, 1)) {
      constexpr uint64_t kLead = uint64_t(1) << (F.prec - 1);
      const int r = lead - (F.prec - 1); // at most 64 - prec
      uint64_t sig;
      Outcome outcome = Outcome::kExact;
      unsigned field = unsigned(e + F.bias);
      if (r <= 0) {
        sig = m << -r;
      } else {
        // Exact and inexact take one path: integer sources are exact or not at random, and the
        // direction read (which raises nothing) costs less than the mispredicted branch.
        sig = m >> r;
        const uint64_t rem = m & ((uint64_t(1) << r) - 1);
        const uint64_t halfbit = uint64_t(1) << (r - 1);
        const bool half = rem & halfbit, sticky = rem & (halfbit - 1);
        sig += (rem != 0) & increments(rounding_direction(), neg, half, sticky | bool(sig & 1));
        const unsigned carry = unsigned(sig >> F.prec); // out of the significand: one binade up
        sig >>= carry;
        field += carry;
        outcome = rem ? Outcome::kInexact : Outcome::kExact;
      }
      if (__builtin_expect(field < F.max_field, 1)) return Rounded{field, u128(sig), outcome};
      return overflows_to_inf(rounding_direction(), neg) ? Rounded{F.max_field, kLead, Outcome::kOverflow}
                    : Rounded{F.max_field - 1, 2 * kLead - 1, Outcome::kOverflow};
    }
  }
  return round_general<F, U>(m, lead, q, neg);
}

// Rounds m * 2^q (m != 0) to F. For targets of at most 62 bits a magnitude above 64 bits is first
// narrowed to its top 64 bits with every lower bit folded into bit 0 (which can then only act as
// sticky), so the work is on one word, with the leading one at the known bit 63.
template <Format F> [[gnu::always_inline]] inline Rounded round_to(u128 m, int q, bool neg) {
  if constexpr (F.prec <= 62) {
    // Normalised to bit 127 first, so that whether the high word is zero (random integers
    // mispredict it) decides nothing but the shift count.
    const int z = clz128(m);
    const u128 n = m << z;
    const uint64_t m64 = uint64_t(n >> 64) | (uint64_t(n) != 0);
    return round_at<F, uint64_t>(m64, 63, q + 64 - z, neg);
  } else {
    return round_at<F, u128>(m, 127 - clz128(m), q, neg);
  }
}

// The IEEE interchange encoding (sign, field, fraction without the leading bit) of a rounded value.
template <Format F> inline u128 encode(bool neg, const Rounded &r) {
  constexpr int kExpBits = F.max_field == 0xFF ? 8 : F.max_field == 0x7FF ? 11 : 15;
  constexpr u128 kFrac = (u128(1) << (F.prec - 1)) - 1;
  return (u128(neg) << (F.prec - 1 + kExpBits)) | (u128(r.field) << (F.prec - 1)) | (r.sig & kFrac);
}

// Reports the outcome through the exception helpers (one call: overflow and underflow set PE too).
inline void raise_outcome(Outcome o) {
  switch (o) {
  case Outcome::kExact: break;
  case Outcome::kInexact: raise_inexact(); break;
  case Outcome::kUnderflow: raise_underflow(); break;
  case Outcome::kOverflow: raise_overflow(); break;
  }
}

// The x87 80-bit extended layout as it sits in memory (10 bytes used of 16).
struct alignas(16) Extended {
  uint64_t sig; // explicit integer bit at 63
  uint16_t se;  // sign and exponent field
  uint16_t pad[3];
};

inline long double to_long_double(Extended x) {
  x.pad[0] = x.pad[1] = x.pad[2] = 0;
  return __builtin_bit_cast(long double, x);
}

// The argument passed through the x87 unit (load and store as 80 bits), then taken apart.
inline Extended from_long_double(long double v) {
  Extended x{};
  __asm__("fldt %1\n\tfstpt %0" : "=m"(x) : "m"(v));
  return x;
}

} // namespace oru::quad
