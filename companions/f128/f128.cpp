// liboru-f128.so: the binary128 routines that GCC and Clang call for __float128, under their usual
// names and calling convention (values in vector registers), each a thin layer over liboru's own
// entry points (values by address), but for addition, subtraction and multiplication, whose cores
// are compiled in.
// Where the usual routines' semantics differ from liboru's, this layer adds the difference and
// nothing else:
//  - __eqtf2, __netf2 and __unordtf2 raise invalid for a signalling NaN operand;
//  - widening a signalling NaN gives it quiet and raises invalid;
//  - a conversion to an integer out of range (NaN and infinity included) saturates by the
//    operand's sign and raises invalid, and the most negative integer converts exactly;
//  - a 128-bit integer that binary128 cannot hold exactly raises inexact when converted;
//  - arithmetic on a NaN operand returns that operand quiet, with its own sign and payload; of two
//    NaNs, the one with the larger fraction (quiet bit included, so a quiet one beats a signalling
//    one), on a tie the first for add and multiply, the second for subtract and divide;
//  - a product of two subnormals raises underflow and inexact whatever DAZ says.
// Flags go to MXCSR, raised by vector instructions as liboru's core raises its own; the usual
// routines put overflow and underflow in the x87 status word instead, but fetestexcept reads both,
// so a program sees the same flags, and an unmasked exception traps inside the routine either way.
#include <stdint.h>
#include <string.h>

#include <emmintrin.h>

#include <type_traits>

// liboru's entry points and the inline pieces of its binary128 layer; addition, subtraction and
// multiplication are compiled in here from the same source, over the values in registers.
#include "quad/kv32_addsub.h"
#include "quad/kv32_convertq.h"
#include "quad/kv32_mul.h"

#define F128_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using f128 = __float128;

using oru::quad::Bits;
using oru::quad::is_nan;
using oru::quad::is_snan;
using oru::quad::kExpField;
using oru::quad::kQuiet;
inline Bits bits(f128 x) {
  Bits b;
  memcpy(&b, &x, 16);
  return b;
}
// The two words straight from the vector register, where the core wants them in integer registers.
// Opaque to the compiler, which would otherwise rebuild the vector from the words for the rare
// paths instead of keeping the argument register.
inline Bits words(f128 x) {
  uint64_t lo, hi;
  __m128i t;
  __asm__("movq %1, %0" : "=r"(lo) : "x"(x));
  __asm__("pshufd $0xEE, %1, %0" : "=x"(t) : "x"(x));
  __asm__("movq %1, %0" : "=r"(hi) : "x"(t));
  return Bits{lo, hi};
}

// From the two words in registers: the core stores a result as two words, and reading them back
// as one vector would stall on the store forwarding.
inline f128 value(Bits b) {
  uint64_t lo = b.lo, hi = b.hi;
  __asm__("" : "+r"(lo), "+r"(hi)); // as words, not merged into one vector load
  return __builtin_bit_cast(f128, _mm_set_epi64x((long long)hi, (long long)lo));
}

inline uint64_t magnitude_hi(Bits b) { return (b.hi & ~(1ull << 63)) | (b.lo != 0); }

// Flags are raised by liboru's vector-instruction helpers (fp::), so an unmasked exception traps
// in this routine.
namespace fp = oru::quad::fp;

// Truncation of a to a signed or unsigned integer of `width` bits, where liboru's own routine
// would answer invalid: NaN, infinity, |a| >= 2^(width-1) (signed) or 2^width, a <= -1 (unsigned).
// Returns false when a is in range, for liboru's routine to convert; otherwise sets *sat.
template <class T> bool saturate(f128 a, bool is_signed, T *sat) {
  constexpr int width = 8 * sizeof(T);
  const Bits b = bits(a);
  const bool neg = b.hi >> 63;
  const int e = int(b.hi >> 48 & 0x7FFF) - 16383; // the leading bit's position
  const T ones = (T)~(T)0, min = (T)((T)1 << (width - 1));
  if (e < 0) return false; // |a| < 1 truncates to zero in either form
  if (!is_signed) {
    if (e < width && !neg) return false;
    *sat = neg ? 0 : ones;
    fp::invalid();
    return true;
  }
  if (e < width - 1) return false;
  // -2^(width-1) with a fraction below the integer part still truncates to the most negative.
  if (neg && e == width - 1) {
    const int frac = 112 - e; // fraction bits below the binary point (negative: none)
    const uint64_t himask = (1ull << 48) - 1;
    bool above = false, below = false;
    if (frac <= 0) {
      above = (b.hi & himask) || b.lo;
    } else if (frac >= 64) {
      above = (b.hi & himask) >> (frac - 64);
      below = (b.hi & himask & ((1ull << (frac - 64)) - 1)) || b.lo;
    } else {
      above = (b.hi & himask) || (b.lo >> frac);
      below = b.lo & ((1ull << frac) - 1);
    }
    if (!above) {
      if (below) fp::inexact();
      *sat = min;
      return true;
    }
  }
  *sat = neg ? min : (T)~min;
  fp::invalid();
  return true;
}

// Widening keeps a signalling NaN signalling; here it comes back quiet, with invalid.
inline f128 quieten(Bits b) {
  if (is_snan(b)) {
    b.hi |= kQuiet;
    fp::invalid();
  }
  return value(b);
}

// A 128-bit magnitude wider than the binary128 significand loses the bits below it.
inline void inexact_if_wide(unsigned __int128 mag) {
  const uint64_t hi = (uint64_t)(mag >> 64);
  if (hi >> 49 == 0) return; // below 2^113: exact
  const int drop = 64 - __builtin_clzll(hi) + 64 - 113;
  if (mag & (((unsigned __int128)1 << drop) - 1)) fp::inexact();
}

// The NaN that arithmetic returns: liboru's core already raised the flags; only which operand
// gives the result, and its sign, differ.
__attribute__((noinline)) f128 nan_result(f128 a, f128 b, Bits r, bool tie_to_b) {
  const Bits x = bits(a), y = bits(b);
  const bool xn = is_nan(x), yn = is_nan(y);
  if (!xn && !yn) return value(r); // a NaN made from numbers: the default NaN, as the core gives it
  constexpr uint64_t frac = (1ull << 48) - 1;
  const unsigned __int128 fx = (unsigned __int128)(x.hi & frac) << 64 | x.lo;
  const unsigned __int128 fy = (unsigned __int128)(y.hi & frac) << 64 | y.lo;
  const bool take_y = !xn || (yn && (fy > fx || (fy == fx && tie_to_b)));
  Bits n = take_y ? y : x;
  n.hi |= kQuiet;
  return value(n);
}

} // namespace

// Divide goes straight to the clone that liboru's dispatcher would choose, picked once at load by
// the same description the dispatcher is built from (an indirect function, bound with the rest of
// the relocations), so a call skips the dispatcher's feature test.
using Core = void (*)(void *, const void *, const void *);
#define ORU_DISPATCHER(name, binding)
#define ORU_CLONE(name, letter, mask, result) extern "C" void name##_##letter(void *, const void *, const void *) __asm__(result);
#define ORU_GENERIC(name, result) extern "C" void name##_A(void *, const void *, const void *) __asm__(result);
#include "quad/kv32_divq.dispatch.def"
#undef ORU_CLONE
#undef ORU_GENERIC
#define ORU_CLONE(name, letter, mask, result)                                                      \
  if ((features & (mask)) == (mask)) return name##_##letter;
#define ORU_GENERIC(name, result) return name##_A;
namespace {
uint64_t load_features() {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return __zyrel_cpu_feature_indicator_x[0];
}
} // namespace
extern "C" __attribute__((visibility("hidden"))) Core f128_pick_divq() {
  const uint64_t features = load_features();
#include "quad/kv32_divq.dispatch.def"
}
#undef ORU_DISPATCHER
#undef ORU_CLONE
#undef ORU_GENERIC
extern "C" __attribute__((visibility("hidden"), ifunc("f128_pick_divq"))) void
f128_divq(void *, const void *, const void *);

namespace {
// liboru's core raises the flags of a product of two subnormals with one double multiplication of a
// subnormal, which DAZ silences.
__attribute__((noinline)) f128 mul_rare(f128 a, f128 b, Bits r) {
  const Bits x = bits(a), y = bits(b);
  if (!((x.hi | y.hi) & kExpField) && magnitude_hi(x) && magnitude_hi(y))
    fp::underflow(); // again, where DAZ clear let the core raise it: flags only accumulate
  if (is_nan(r)) return nan_result(a, b, r, false);
  return value(r);
}
} // namespace

// An infinite or NaN result (exponent field all ones) is looked at again. Addition and subtraction
// run the core compiled in here on the operands' words; division calls liboru's clone.
#define BINARY(name, call, tie_to_b)                                                              \
  F128_EXPORT f128 name(f128 a, f128 b) {                                                         \
    Bits r;                                                                                       \
    call;                                                                                         \
    if (__builtin_expect((~r.hi & kExpField) == 0, 0)) return nan_result(a, b, r, tie_to_b);      \
    return value(r);                                                                              \
  }
BINARY(__addtf3, oru::quad::addsub::add_or_sub<false>(&r, words(a), words(b)), false)
BINARY(__subtf3, oru::quad::addsub::add_or_sub<true>(&r, words(a), words(b)), true)
BINARY(__divtf3, f128_divq(&r, &a, &b), true)

// The common path makes no call, so it saves no register; the rest (a product of two subnormals, or
// a NaN result, is looked at again) is a tail call.
__attribute__((noinline)) f128 mul_general(f128 a, f128 b) {
  Bits r;
  const Bits x = words(a), y = words(b);
  oru::quad::mul::mul_other(&r, x, y);
  if (!((x.hi | y.hi) & kExpField) || (~r.hi & kExpField) == 0) return mul_rare(a, b, r);
  return value(r);
}
F128_EXPORT f128 __multf3(f128 a, f128 b) {
  const Bits x = words(a), y = words(b);
  if (__builtin_expect(!oru::quad::mul::common(x, y), 0)) return mul_general(a, b);
  return value(oru::quad::mul::common_product(x, y));
}

F128_EXPORT f128 __negtf2(f128 a) {
  Bits r;
  __negq(&r, &a);
  return value(r);
}

// Equality: 0 when equal, 1 otherwise (unordered included); quiet but for signalling NaNs.
F128_EXPORT long __eqtf2(f128 a, f128 b) {
  const Bits x = bits(a), y = bits(b);
  if (is_snan(x) || is_snan(y)) fp::invalid();
  return is_nan(x) || is_nan(y) || !oru::quad::same_value(x, y);
}
F128_EXPORT long __netf2(f128 a, f128 b) { return __eqtf2(a, b); }

// Ordering: -1, 0, 1, and for an unordered pair a value that makes the caller's test false.
inline long ordered(f128 a, f128 b, long unordered) {
  if (is_nan(bits(a)) || is_nan(bits(b))) {
    fp::invalid();
    return unordered;
  }
  const Bits x = bits(a), y = bits(b);
  return oru::quad::three_way(x, y);
}
F128_EXPORT long __lttf2(f128 a, f128 b) { return ordered(a, b, 2); }
F128_EXPORT long __letf2(f128 a, f128 b) { return ordered(a, b, 2); }
F128_EXPORT long __gttf2(f128 a, f128 b) { return ordered(a, b, -2); }
F128_EXPORT long __getf2(f128 a, f128 b) { return ordered(a, b, -2); }

F128_EXPORT long __unordtf2(f128 a, f128 b) {
  const Bits x = bits(a), y = bits(b);
  if (__builtin_expect(!(is_nan(x) | is_nan(y)), 1)) return 0;
  if (is_snan(x) || is_snan(y)) fp::invalid();
  return 1;
}

#define WIDEN(name, type, op)                                                                     \
  F128_EXPORT f128 name(type x) {                                                                 \
    Bits r;                                                                                       \
    op(&r, x);                                                                                    \
    return quieten(r);                                                                            \
  }
WIDEN(__extendsftf2, float, __ftoq)
WIDEN(__extenddftf2, double, __dtoq)
WIDEN(__extendxftf2, long double, __ltoq)

F128_EXPORT float __trunctfsf2(f128 a) { return __qtof(&a); }
F128_EXPORT double __trunctfdf2(f128 a) { return __qtod(&a); }
F128_EXPORT long double __trunctfxf2(f128 a) { return __qtol(&a); }

#define FIX(name, type, is_signed, call)                                                          \
  F128_EXPORT type name(f128 a) {                                                                 \
    type sat;                                                                                     \
    if (saturate<type>(a, is_signed, &sat)) return sat;                                           \
    return call;                                                                                  \
  }
FIX(__fixtfti, __int128, true, __qtom(&a))
FIX(__fixunstfti, unsigned __int128, false, __qton(&a))

// Up to 64 bits the truncation is done here, without a call and without a branch on the data:
// the common names are called in loops over values of any size. The results and flags are those
// of saturate above and of liboru's truncations.
template <class T> T truncate(f128 a) {
  constexpr int width = 8 * sizeof(T);
  const Bits b = bits(a);
  const uint64_t neg = b.hi >> 63, negmask = 0 - neg;
  const int e = int(b.hi >> 48 & 0x7FFF) - 16383; // the leading bit's position
  const uint64_t whole = 0 - uint64_t(e >= 0);    // all ones from 1 up
  // Significand bits 112-49, the leading one at bit 63; the integer part is its top e + 1 bits.
  // Masks rather than conditions, which the compiler would turn into branches.
  const uint64_t top = (((b.hi & oru::quad::kFracHi) | oru::quad::kHidden) << 15) | (b.lo >> 49);
  const int p = (e < 0 ? 0 : e > 63 ? 63 : e);
  const uint64_t ipart = (top >> (63 - p)) & whole;
  const uint64_t below_one = (b.hi << 1) | b.lo, fraction = ((top << p) << 1) | (b.lo << 15);
  const bool lost = ((below_one & ~whole) | (fraction & whole)) != 0;
  bool invalid;
  uint64_t sat;
  if constexpr (std::is_signed_v<T>) {
    const uint64_t min = uint64_t(1) << (width - 1);
    invalid = (e >= width) | (ipart > min - 1 + neg); // -2^(width-1) itself fits
    sat = min - 1 + neg;
  } else {
    invalid = (neg & (e >= 0)) | (e >= width);
    sat = ~negmask;
  }
  const uint64_t bad = 0 - uint64_t(invalid);
  const uint64_t out = (((ipart ^ negmask) - negmask) & ~bad) | (sat & bad);
  fp::truncation_flags(invalid, lost);
  return T(out);
}
F128_EXPORT int32_t __fixtfsi(f128 a) { return truncate<int32_t>(a); }
F128_EXPORT int64_t __fixtfdi(f128 a) { return truncate<int64_t>(a); }
F128_EXPORT uint32_t __fixunstfsi(f128 a) { return truncate<uint32_t>(a); }
F128_EXPORT uint64_t __fixunstfdi(f128 a) { return truncate<uint64_t>(a); }

#define FLOAT(name, type, call)                                                                   \
  F128_EXPORT f128 name(type x) {                                                                 \
    Bits r;                                                                                       \
    call;                                                                                         \
    return value(r);                                                                              \
  }
FLOAT(__floatsitf, int32_t, __itoq(&r, x))
FLOAT(__floatunsitf, uint32_t, __utoq(&r, x))
FLOAT(__floatditf, int64_t, __jtoq(&r, x))
FLOAT(__floatunditf, uint64_t, __ktoq(&r, x))
FLOAT(__floattitf, __int128, (__mtoq(&r, (uint64_t)x, (uint64_t)(x >> 64)),
                              inexact_if_wide(x < 0 ? -(unsigned __int128)x : (unsigned __int128)x)))
FLOAT(__floatuntitf, unsigned __int128, (__ntoq(&r, (uint64_t)x, (uint64_t)(x >> 64)), inexact_if_wide(x)))
