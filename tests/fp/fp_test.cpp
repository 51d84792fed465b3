// The portable control and status words against the hardware words read back directly, for both
// units, and the effect of a rounding change on real arithmetic.
#include <gtest/gtest.h>
#include <string.h>

#include "oru/oru.h"

namespace {

uint32_t mxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
void set_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }
uint16_t x87_cw() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v));
  return v;
}
void set_x87_cw(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v)); }
uint16_t x87_sw() {
  uint16_t v;
  __asm__ volatile("fnstsw %0" : "=m"(v));
  return v;
}
// Sets x87 status flags through the environment image (all exceptions masked, so nothing traps).
void set_x87_flags(uint16_t flags) {
  // The protected-mode environment image is 28 bytes long, with the status word at offset 4.
  unsigned char env[28];
  __asm__ volatile("fnstenv %0" : "=m"(env));
  uint16_t sw;
  memcpy(&sw, env + 4, 2);
  // Only the six exception flags are replaced. The stack-top field in the same word has to
  // survive, or fldenv would renumber the x87 registers.
  sw = (uint16_t)((sw & ~0x3F) | flags);
  memcpy(env + 4, &sw, 2);
  __asm__ volatile("fldenv %0" : : "m"(env));
}

// Every test starts from the processor's default environment and leaves the caller's as it was.
class Fp : public ::testing::Test {
 protected:
  // The caller's words are saved before the defaults go in. 0x1F80 and 0x037F mask all six
  // exceptions and round to nearest; fnclex drops x87 flags left by earlier code, while loading
  // MXCSR clears its own.
  void SetUp() override {
    saved_csr_ = mxcsr();
    saved_cw_ = x87_cw();
    set_mxcsr(0x1F80);
    set_x87_cw(0x037F);
    __asm__ volatile("fnclex");
  }
  // Flags go before the saved control word returns: if that word unmasks an exception whose flag
  // is still set, the next waiting x87 instruction would trap.
  void TearDown() override {
    __asm__ volatile("fnclex");
    set_mxcsr(saved_csr_);
    set_x87_cw(saved_cw_);
  }
  uint32_t saved_csr_;
  uint16_t saved_cw_;
};

// Exception bits as the processor manuals lay them out.
struct Bit {
  // In MXCSR a mask sits seven bits above its flag, so 0x20 pairs with 0x1000; in the x87 unit
  // both use the same position in separate words. The portable order runs the other way: inexact
  // is portable 0x01 but hardware 0x20.
  uint32_t portable, mxcsr_flag, mxcsr_mask;
  uint16_t x87_flag, x87_mask;
};
constexpr Bit kBits[] = {
    {0x01, 0x20, 0x1000, 0x20, 0x20},     {0x02, 0x10, 0x0800, 0x10, 0x10}, {0x04, 0x08, 0x0400, 0x08, 0x08},
    {0x08, 0x04, 0x0200, 0x04, 0x04},     {0x10, 0x01, 0x0080, 0x01, 0x01},
    {0x80000, 0x02, 0x0100, 0x02, 0x02}, // denormal
};

TEST_F(Fp, DefaultEnvironment) {
  // A zero mask changes nothing and just reads. 0x0008001F is the sum of the six portable
  // exception masks, with the rounding, precision and denormal fields at zero.
  EXPECT_EQ(_controlfp(0, 0), 0x0008001Fu);
  EXPECT_EQ(_control87(0, 0), 0x0008001Fu);
  EXPECT_EQ(mxcsr(), 0x1F80u);
  EXPECT_EQ(x87_cw(), 0x037F);
  EXPECT_EQ(_statusfp(), 0u);
  EXPECT_EQ(_status87(), 0u);
}

TEST_F(Fp, ExceptionMasksBothUnits) {
  for (const Bit &b : kBits) {
    const bool dm = b.portable == 0x80000;
    SCOPED_TRACE(b.portable);
    for (int k87 = 0; k87 < 2; ++k87) {
      auto control = k87 ? _control87 : _controlfp;
      // The first argument holds new values and the second selects the bits to change. For
      // portable 0x04, MXCSR goes from 0x1F80 to 0x1B80 and the x87 word from 0x037F to 0x0377,
      // whichever function is called.
      const uint32_t r = control(0, b.portable); // unmask
      if (dm && !k87) {
        EXPECT_EQ(mxcsr() & b.mxcsr_mask, b.mxcsr_mask) << "_controlfp never changes DM";
        EXPECT_EQ(x87_cw() & b.x87_mask, b.x87_mask);
      } else {
        EXPECT_EQ(mxcsr(), 0x1F80u & ~b.mxcsr_mask);
        EXPECT_EQ(x87_cw(), 0x037F & ~b.x87_mask);
        EXPECT_EQ(r, 0x0008001Fu & ~b.portable);
      }
      // Setting the mask again brings both units back to their defaults, which the exact
      // comparisons of the next pass rely on.
      EXPECT_EQ(control(b.portable, b.portable) & 0x0008001F, 0x0008001Fu);
      EXPECT_EQ(mxcsr(), 0x1F80u);
      EXPECT_EQ(x87_cw(), 0x037F);
    }
  }
}

TEST_F(Fp, ResultComesFromTheNamedUnit) {
  // Unmask overflow in MXCSR only and round up in the x87 unit only: each function reports its own.
  set_mxcsr(0x1F80 & ~0x400);
  set_x87_cw(0x037F | 0x800);
  // The missing overflow mask takes 0x04 off 0x8001F, giving 0x8001B. In the next line the x87
  // rounding code 2 adds 0x200 instead.
  EXPECT_EQ(_controlfp(0, 0), 0x0008001Bu);
  EXPECT_EQ(_control87(0, 0), 0x0008021Fu);
}

TEST_F(Fp, RoundingNeedsBothMaskBits) {
  for (uint32_t r = 0; r < 4; ++r) {
    // Portable and hardware rounding codes agree and differ only in place: code 2 is 0x200 here,
    // bits 13 and 14 of MXCSR, and bits 10 and 11 of the x87 word.
    EXPECT_EQ(_controlfp(r << 8, 0x300) & 0x300, r << 8);
    EXPECT_EQ((mxcsr() >> 13) & 3, r);
    EXPECT_EQ((x87_cw() >> 10) & 3, (int)r);
  }
  _controlfp(0, 0x300);
  _controlfp(0x100, 0x100);
  _controlfp(0x200, 0x200);
  EXPECT_EQ(mxcsr(), 0x1F80u) << "half a rounding mask selects nothing";
  EXPECT_EQ(x87_cw(), 0x037F);
}

TEST_F(Fp, Precision) {
  struct {
    // The two encodings run in opposite directions: portable 0 is the widest precision, which the
    // x87 unit writes as 0x300.
    uint32_t value;
    uint16_t pc;
  } const cases[] = {{0x20000, 0x000}, {0x10000, 0x200}, {0x00000, 0x300}};
  for (auto &c : cases) {
    EXPECT_EQ(_control87(c.value, 0x30000) & 0x30000, c.value);
    EXPECT_EQ(x87_cw() & 0x300, c.pc);
    EXPECT_EQ(mxcsr(), 0x1F80u) << "precision is x87 only";
  }
  // Starting from the narrowest setting makes a wrongly accepted request visible, because the x87
  // field would no longer be 0.
  _control87(0x20000, 0x30000);
  _control87(0x30000, 0x30000);
  EXPECT_EQ(x87_cw() & 0x300, 0) << "0x30000 is no precision";
  _controlfp(0x10000, 0x10000);
  EXPECT_EQ(x87_cw() & 0x300, 0) << "half a precision mask selects nothing";
  set_x87_cw(0x017F); // the reserved 01
  EXPECT_EQ(_controlfp(0, 0) & 0x30000, 0u);
}

TEST_F(Fp, DenormalHandling) {
  struct {
    uint32_t value, mxcsr_bits;
  } const cases[] = {{0x1000000, 0x8040}, {0x2000000, 0x0040}, {0x3000000, 0x8000}, {0, 0}};
  // MXCSR bit 0x8000 flushes denormal results to zero and 0x0040 treats denormal operands as zero,
  // so the cases cover both, operands only, results only and neither. Neither comes last because
  // the check after the loop needs the default word.
  for (auto &c : cases) {
    EXPECT_EQ(_controlfp(c.value, 0x3000000) & 0x3000000, c.value);
    EXPECT_EQ(mxcsr(), 0x1F80u | c.mxcsr_bits);
    EXPECT_EQ(x87_cw(), 0x037F);
  }
  _controlfp(0x1000000, 0x1000000);
  EXPECT_EQ(mxcsr(), 0x1F80u) << "half a denormal mask selects nothing";
}

TEST_F(Fp, StatusWordsBothUnits) {
  for (const Bit &b : kBits) {
    // Raising the flag in one unit at a time proves that each status function reads its own unit
    // and ignores the other.
    set_mxcsr(0x1F80 | b.mxcsr_flag);
    EXPECT_EQ(_statusfp(), b.portable);
    EXPECT_EQ(_status87(), 0u);
    set_mxcsr(0x1F80);
    set_x87_flags(b.x87_flag);
    EXPECT_EQ(_status87(), b.portable);
    EXPECT_EQ(_statusfp(), 0u);
    __asm__ volatile("fnclex");
  }
  set_mxcsr(0x1F80 | 0x3F);
  EXPECT_EQ(_statusfp(), 0x8001Fu);
}

TEST_F(Fp, ClearingClearsBothUnits) {
  // volatile keeps the division at run time, where it raises the inexact flag; a folded constant
  // would raise none.
  volatile double one = 1.0, three = 3.0;
  volatile double q = one / three;
  (void)q;
  EXPECT_EQ(_clearfp(), 0x1u) << "inexact";
  EXPECT_EQ(_statusfp(), 0u);
  // The units hold different flags, zero divide in MXCSR and overflow in x87, so the returned 0x4
  // can only be the x87 status from before the clearing.
  set_mxcsr(0x1F80 | 0x04);
  set_x87_flags(0x08);
  EXPECT_EQ(_clear87(), 0x4u) << "x87 overflow";
  EXPECT_EQ(mxcsr() & 0x3F, 0u) << "_clear87 clears MXCSR too";
  EXPECT_EQ(x87_sw() & 0x3F, 0);
  set_x87_flags(0x01);
  EXPECT_EQ(_clearfp(), 0u);
  EXPECT_EQ(x87_sw() & 0x3F, 0) << "_clearfp clears the x87 unit too";
}

// The operands start in st(0) and st(1), and the popping divide leaves the quotient on top. st(1)
// is listed as clobbered so the compiler knows that input was popped.
long double x87_div(long double a, long double b) {
  long double r;
  __asm__ volatile("fdivrp" : "=t"(r) : "0"(b), "u"(a) : "st(1)"); // st(1) / st(0)
  return r;
}

TEST_F(Fp, RoundingReallyRounds) {
  // Reading volatile operands makes each division happen after its rounding change instead of
  // being computed once and reused.
  volatile double one = 1.0, three = 3.0;
  _controlfp(0x100, 0x300);
  const double down = one / three;
  const long double xdown = x87_div(1.0L, 3.0L);
  _controlfp(0x200, 0x300);
  const double up = one / three;
  const long double xup = x87_div(1.0L, 3.0L);
  EXPECT_LT(down, up);
  EXPECT_LT(xdown, xup);
  // Neighbouring 64-bit results near 1/3 are 2^-65 apart, about 2.7e-20. At 53-bit precision the
  // gap would be about 5.6e-17 and fail, so this also shows the rounding calls left the precision
  // alone.
  EXPECT_LT(xup - xdown, 1e-18L);
  _control87(0x300, 0x300); // toward zero
  // The quotient is positive, so rounding toward zero and rounding down give the same value.
  EXPECT_EQ(one / three, down);
}

TEST_F(Fp, RawX87Access) {
  uint16_t w = 0;
  get_fp_controlword(&w);
  EXPECT_EQ(w, 0x037F);
  const uint16_t mine = 0x0E7F; // round toward zero, 64-bit precision
  set_fp_controlword(&mine);
  EXPECT_EQ(x87_cw(), 0x0E7F);
  set_x87_flags(0x20);
  get_fp_statusword(&w);
  EXPECT_EQ(w & 0x3F, 0x20);
  // The save image is the 28-byte environment followed by eight 10-byte registers, 108 bytes in
  // all.
  alignas(16) unsigned char area[108];
  save_fp_state(area);
  EXPECT_EQ(x87_cw(), 0x037F) << "the save resets the unit";
  EXPECT_EQ(x87_sw() & 0x3F, 0);
  // The save left the unit at its defaults, so the control word and flag seen next can only have
  // come from the image.
  restore_fp_state(area);
  EXPECT_EQ(x87_cw(), 0x0E7F);
  EXPECT_EQ(x87_sw() & 0x3F, 0x20);
}

} // namespace
