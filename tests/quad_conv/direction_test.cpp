// The rounding-direction read of the conversions against MXCSR itself, in every direction, on the
// path this processor takes: nothing raised, and no trap even with every exception unmasked.
#include <gtest/gtest.h>

#include "quad/kv32_round.h"
#include "quad_conv/quad_mpfr.h"

namespace {
using namespace oru::test;

TEST(RoundingDirection, MatchesMxcsrWithoutRaisingAnything) {
  for (unsigned rc = 0; rc < 4; ++rc) {
    for (unsigned masks : {0x1F80u, 0x0000u}) { // all masked, none masked
      _mm_setcsr(masks | (rc << 13));
      const unsigned got = oru::quad::rounding_direction();
      const unsigned csr = _mm_getcsr();
      _mm_setcsr(0x1F80);
      EXPECT_EQ(got, rc) << "masks " << std::hex << masks;
      EXPECT_EQ(csr & 0x3F, 0u) << "flags raised, masks " << std::hex << masks;
    }
  }
}

} // namespace
