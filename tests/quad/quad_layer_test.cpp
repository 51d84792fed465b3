// The shared binary128 layer: each helper raises exactly its flags, the tables hold the patterns
// other units load, and the NaN rule picks as specified.
#include <gtest/gtest.h>

#include "quad_test_util.h"

using namespace oru::quad;
using namespace oru::quad::test;

TEST(QuadLayer, HelpersRaiseExactlyTheirFlags) {
  struct Case {
    void (*fn)();
    unsigned want;
  } cases[] = {{raise_invalid, kIE},       {raise_divbyzero, kZE}, {raise_overflow, kOE | kPE},
               {raise_underflow, kUE | kPE}, {raise_inexact, kPE}};
  for (const Case &c : cases) {
    mxcsr_begin(kNearest);
    c.fn();
    EXPECT_EQ(mxcsr_flags(), c.want);
  }
  // Flags accumulate: no helper clears what an earlier one set.
  mxcsr_begin(kNearest);
  raise_invalid();
  raise_inexact();
  EXPECT_EQ(mxcsr_flags(), kIE | kPE);
}

TEST(QuadLayer, RoundingModeIsMxcsrRc) {
  for (unsigned rc = 0; rc < 4; ++rc) {
    mxcsr_begin(rc);
    EXPECT_EQ(read_rounding_mode(), rc);
  }
  mxcsr_begin(kNearest);
}

TEST(QuadLayer, TablesHoldTheSpecialValues) {
  EXPECT_TRUE(same(_infsq[0], q(0x7FFF000000000000, 0)));
  EXPECT_TRUE(same(_infsq[1], q(0xFFFF000000000000, 0)));
  EXPECT_TRUE(same(_maxnumq[0], q(0x7FFEFFFFFFFFFFFF, ~0ull)));
  EXPECT_TRUE(same(_maxnumq[1], q(0xFFFEFFFFFFFFFFFF, ~0ull)));
  EXPECT_TRUE(same(_zerosq[0], q(0, 0)));
  EXPECT_TRUE(same(_zerosq[1], q(0x8000000000000000, 0)));
  EXPECT_TRUE(same(QNaNIndefiniteq, q(0xFFFF800000000000, 0)));
  EXPECT_TRUE(same(__liboru_quad_one, q(0x3FFF000000000000, 0)));
  for (const Bits *t : {_infsq, _maxnumq, _zerosq, &QNaNIndefiniteq, &__liboru_quad_one})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 16, 0u);
}

TEST(QuadLayer, NanSelection) {
  const Bits one = q(0x3FFF000000000000, 0);
  const Bits qsmall = q(0x7FFF800000000000, 5), qlarge = q(0x7FFF800000000001, 0);
  const Bits ssmall = q(0x7FFF000000000000, 3), slarge = q(0xFFFF400000000000, 0);
  const Bits qneg = q(0xFFFF800000000000, 5);
  struct Case {
    Bits a, b, want;
    unsigned flags;
  } cases[] = {
      {ssmall, one, q(0x7FFF800000000000, 3), kIE},      // signalling alone: quieted
      {one, slarge, q(0xFFFFC00000000000, 0), kIE},      // keeps its sign
      {qsmall, slarge, qsmall, kIE},                     // quiet beats signalling
      {slarge, qsmall, qsmall, kIE},
      {qsmall, qlarge, qlarge, 0},                       // larger payload
      {ssmall, slarge, q(0xFFFFC00000000000, 0), kIE},   // both signalling: larger, quieted
      {qsmall, qneg, qneg, 0},                           // equal payloads: the negative one
      {qneg, qsmall, qneg, 0},
      {qsmall, qsmall, qsmall, 0},                       // equal, a positive: b
  };
  for (const Case &c : cases) {
    mxcsr_begin(kNearest);
    const Bits r = select_nan(c.a, c.b);
    EXPECT_TRUE(same(r, c.want)) << std::hex << r.hi << ":" << r.lo;
    EXPECT_EQ(mxcsr_flags(), c.flags);
  }
}
