// Rounding of an exact binary magnitude to a narrower floating format: the one rounding step of
// every conversion out of binary128 (to double, float, x87 extended) and of every 128-bit integer
// conversion into a floating type (to float, double, x87 extended, binary128).
//
// round_to<F>(m, q, neg) rounds neg? -(m * 2^q) : m * 2^q (m != 0) to F in the MXCSR direction,
// delivering the target's subnormals, and classifies the outcome. MXCSR is read only when the
// result is inexact or overflows. Tininess is judged after rounding, as the hardware does: the
// result is tiny when rounding to F's precision with an unbounded exponent would stay below F's
// smallest normal number; only an inexact tiny result is an underflow. Nothing is raised here:
// the caller decides (the integer conversions report nothing at all).
#pragma once
#include <stdint.h>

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

inline int clz128(u128 m) {
  const uint64_t hi = uint64_t(m >> 64);
  return hi ? __builtin_clzll(hi) : 64 + __builtin_clzll(uint64_t(m));
}

// The discarded bits of m >> r (r > 0): the first one (half) and whether any below it is set.
struct Discard {
  u128 kept;
  bool half, sticky;
};
inline Discard discard(u128 m, int r) {
  if (r > 128) return {0, false, true}; // m != 0: everything is below the rounding bit
  if (r == 128) return {0, bool(m >> 127), (m << 1) != 0};
  const u128 below = m & ((u128(1) << (r - 1)) - 1);
  return {m >> r, bool((m >> (r - 1)) & 1), below != 0};
}

// Whether an inexact magnitude is rounded up (away from zero) in direction `mode`.
inline bool increments(unsigned mode, bool neg, const Discard &d) {
  switch (mode) {
  case kNearest: return d.half && (d.sticky || (d.kept & 1));
  case kDown: return neg;
  case kUp: return !neg;
  default: return false;
  }
}

template <Format F> [[gnu::always_inline]] inline Rounded round_to(u128 m, int q, bool neg) {
  constexpr u128 kLead = u128(1) << (F.prec - 1);
  const int e = (127 - clz128(m)) + q; // m * 2^q lies in [2^e, 2^(e+1))
  const int eff = e < F.emin ? F.emin : e;
  const int r = eff - (F.prec - 1) - q; // bits below the target's last place
  Rounded out;
  int exp = eff;
  unsigned mode = kNearest;
  bool mode_read = false;
  if (r <= 0) {
    out.sig = m << -r;
    out.outcome = Outcome::kExact;
  } else {
    Discard d = discard(m, r);
    out.sig = d.kept;
    if (!d.half && !d.sticky) {
      out.outcome = Outcome::kExact;
    } else {
      mode = read_rounding_mode();
      mode_read = true;
      out.sig += increments(mode, neg, d);
      bool tiny = e < F.emin;
      if (e == F.emin - 1) {
        // Rounded to full precision the value may still reach the smallest normal number.
        if (r > 1) {
          const Discard full = discard(m, r - 1);
          tiny = !(full.kept == 2 * kLead - 1 && (full.half || full.sticky) && increments(mode, neg, full));
        }
      }
      out.outcome = tiny ? Outcome::kUnderflow : Outcome::kInexact;
    }
  }
  if (out.sig == 2 * kLead) { // the increment carried out of the significand
    out.sig = kLead;
    ++exp;
  }
  out.field = out.sig >= kLead ? unsigned(exp + F.bias) : 0;
  if (out.field >= F.max_field) {
    if (!mode_read) mode = read_rounding_mode();
    const bool to_inf = mode == kNearest || (mode == kUp && !neg) || (mode == kDown && neg);
    out.field = to_inf ? F.max_field : F.max_field - 1;
    out.sig = to_inf ? kLead : 2 * kLead - 1;
    out.outcome = Outcome::kOverflow;
  }
  return out;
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
