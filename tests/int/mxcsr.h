// MXCSR control for the conversion tests: rounding direction in, exception flags out.
#pragma once
#include <stdint.h>
#include <xmmintrin.h>

#include <mpfr.h>

namespace oru::test {

// How many random cases the oracle suites draw: a bounded run by default, far more with the
// long-test configuration.
#ifndef ORU_CONV_SCALE
#define ORU_CONV_SCALE 1
#endif
inline constexpr int kScale = ORU_CONV_SCALE;

// MXCSR status flags.
enum : unsigned { IE = 0x01, DE = 0x02, ZE = 0x04, OE = 0x08, UE = 0x10, PE = 0x20 };

// The four directions, by MXCSR.RC value, with MPFR's name for each.
struct Direction {
  unsigned rc;
  mpfr_rnd_t mpfr;
  const char *name;
};
inline constexpr Direction kDirections[4] = {
    {0, MPFR_RNDN, "nearest"}, {1, MPFR_RNDD, "down"}, {2, MPFR_RNDU, "up"}, {3, MPFR_RNDZ, "toward zero"}};

// Sets the rounding direction and clears every flag; all exceptions stay masked.
inline void mxcsr_begin(unsigned rc) { _mm_setcsr(0x1F80u | (rc << 13)); }
inline unsigned mxcsr_flags() { return _mm_getcsr() & 0x3F; }
inline void mxcsr_restore() { _mm_setcsr(0x1F80u); }

} // namespace oru::test
