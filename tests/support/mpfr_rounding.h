// Test support: the four rounding directions with MPFR's name for each, and how many random cases
// the MPFR oracle suites draw (a bounded run by default, far more with the long-test build).
#pragma once
#include <mpfr.h>

#include "support/mxcsr.h"

namespace oru::test {

#ifndef ORU_CONV_SCALE
#define ORU_CONV_SCALE 1
#endif
inline constexpr int kScale = ORU_CONV_SCALE;

// The directions, by MXCSR.RC value.
struct Direction {
  unsigned rc;
  mpfr_rnd_t mpfr;
  const char *name;
};
inline constexpr Direction kDirections[4] = {
    {0, MPFR_RNDN, "nearest"}, {1, MPFR_RNDD, "down"}, {2, MPFR_RNDU, "up"}, {3, MPFR_RNDZ, "toward zero"}};

} // namespace oru::test
