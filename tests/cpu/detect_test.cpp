// Detection over synthetic processor reports: the gates, the early exits, the query discipline.
#include <gtest/gtest.h>

#include "cpu_test_util.h"

namespace {

using oru::cpu::detect_features;
using oru::cpu::Detection;
using oru::test::CountingSource;
using oru::test::has_bit;
enum { A = 0, B = 1, C = 2, D = 3 };

// A gated-vendor processor that reports everything through AVX-512 and AMX in CPUID.
CountingSource everything(uint32_t xcr0, bool osxsave = true) {
  CountingSource s;
  s.set(0, 0, 0x24, 0x756e6547, 0x6c657279, 0x5a656e69);
  s.set(1, 0, 0, 0, 0x72D81203u | (osxsave ? 1u << 27 : 0), 0x07800001u | 1u << 15);
  s.set(7, 0, 0, 0xffffffffu, 0xffffffffu, 0xffffffffu);
  s.set(7, 1, 0xffffffffu, 0xffffffffu, 0, 0xffffffffu);
  s.set(0x80000000u, 0, 0x80000008u, 0, 0, 0);
  s.set(0x80000001u, 0, 0, 0, 1u << 5, 0);
  s.has_xcr0 = osxsave;
  s.xcr0 = xcr0;
  return s;
}

Detection run(const CountingSource &s, int gated = 0) {
  Detection d{};
  EXPECT_EQ(detect_features(s, gated, d), 0);
  return d;
}

constexpr unsigned kAvxClass[] = {15, 16, 18, 23, 36, 70, 46, 47}; // F16C AVX FMA AVX2 MPX AVX_VNNI VAES VPCLMULQDQ
constexpr unsigned kAvx512Class[] = {24, 27, 30, 32, 33, 34, 37, 38, 39, 40, 41, 42, 43, 44, 48, 56, 60, 68};

TEST(Detect, OsWithoutAvxStateGetsNoAvxClassBitButMayGetAmx) {
  Detection d = run(everything(0x60003));
  for (unsigned b : kAvxClass) EXPECT_FALSE(has_bit(d.v, b)) << b;
  for (unsigned b : kAvx512Class) EXPECT_FALSE(has_bit(d.v, b)) << b;
  EXPECT_TRUE(has_bit(d.v, 71)); // AMX-TILE
  EXPECT_TRUE(has_bit(d.v, 72)); // AMX-INT8
  EXPECT_TRUE(has_bit(d.v, 6));  // SSE2 needs no OS state
  EXPECT_TRUE(has_bit(d.v, 93)); // APXF takes CPUID alone
}

TEST(Detect, AvxStateWithoutZmmStateGetsNoAvx512) {
  Detection d = run(everything(0x7));
  for (unsigned b : {15u, 16u, 18u, 23u, 70u}) EXPECT_TRUE(has_bit(d.v, b)) << b;
  EXPECT_FALSE(has_bit(d.v, 36)); // MPX needs bound-register state
  for (unsigned b : kAvx512Class) EXPECT_FALSE(has_bit(d.v, b)) << b;
  EXPECT_FALSE(has_bit(d.v, 71)); // no tile state
}

TEST(Detect, FullStateSetsEveryClass) {
  Detection d = run(everything(0x600ff));
  for (unsigned b : kAvxClass) EXPECT_TRUE(has_bit(d.v, b)) << b;
  for (unsigned b : kAvx512Class) EXPECT_TRUE(has_bit(d.v, b)) << b;
  EXPECT_FALSE(has_bit(d.v, 26)); // VQRNI is never detected
  EXPECT_FALSE(has_bit(d.v, 31));
}

TEST(Detect, NoOsxsaveMeansNoXgetbvAndNoStateBits) {
  CountingSource s = everything(0x600ff, false);
  Detection d = run(s);
  EXPECT_EQ(s.xgetbv_calls, 0u);
  for (unsigned b : kAvxClass) EXPECT_FALSE(has_bit(d.v, b)) << b;
  EXPECT_FALSE(has_bit(d.v, 71));
}

TEST(Detect, AvxClassGatesOnTheAvxBitOnlyWhereTheyShould) {
  CountingSource s = everything(0x7);
  s.regs[{1, 0}][C] &= ~(1u << 28); // CPUID AVX off
  Detection d = run(s);
  EXPECT_FALSE(has_bit(d.v, 16)); // AVX
  EXPECT_FALSE(has_bit(d.v, 46)); // VAES needs AVX
  EXPECT_FALSE(has_bit(d.v, 87)); // SM3 needs AVX
  EXPECT_TRUE(has_bit(d.v, 23));  // AVX2 does not
  EXPECT_TRUE(has_bit(d.v, 15));  // nor F16C
  EXPECT_TRUE(has_bit(d.v, 18));  // nor FMA
}

TEST(Detect, SseNeedsFxsrAndBmiNeedsBothBits) {
  CountingSource s = everything(0x7);
  s.regs[{1, 0}][D] &= ~(1u << 24);
  s.regs[{7, 0}][B] &= ~(1u << 8);
  Detection d = run(s);
  for (unsigned b : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 35u}) EXPECT_FALSE(has_bit(d.v, b)) << b;
  EXPECT_FALSE(has_bit(d.v, 19)); // BMI: EBX[3] alone is not enough
  EXPECT_TRUE(has_bit(d.v, 1));   // X87
}

TEST(Detect, EachLeafAskedOnceAndAnnouncedLeavesOnlyWhenAnnounced) {
  CountingSource s = everything(0x600ff);
  s.regs[{7, 0}][C] &= ~(1u << 23); // no key locker
  s.regs[{7, 1}][D] &= ~(1u << 19); // no AVX10
  s.set(0x19, 0, 0, 0x5, 0, 0);
  s.set(0x24, 0, 0, 0x60000, 0, 0);
  Detection d = run(s);
  EXPECT_EQ(s.asked.count(std::make_pair(0x19u, 0u)), 0u);
  EXPECT_EQ(s.asked.count(std::make_pair(0x24u, 0u)), 0u);
  EXPECT_FALSE(has_bit(d.v, 74));
  EXPECT_FALSE(has_bit(d.v, 91));
  for (auto &[leaf, n] : s.asked) EXPECT_EQ(n, 1) << std::hex << leaf.first << "." << leaf.second;
  EXPECT_EQ(s.xgetbv_calls, 1u);

  CountingSource t = everything(0x600ff);
  t.set(0x19, 0, 0, 0x5, 0, 0);
  t.set(0x24, 0, 0, 0x60000, 0, 0);
  Detection e = run(t);
  EXPECT_EQ((t.asked[std::make_pair(0x19u, 0u)]), 1);
  EXPECT_TRUE(has_bit(e.v, 74) && has_bit(e.v, 75));
  EXPECT_TRUE(has_bit(e.v, 91) && has_bit(e.v, 92));
}

// An old processor repeats its highest basic leaf for any leaf above it (and its highest
// extended leaf likewise): none of that may be read as feature bits.
struct RepeatingSource : CountingSource {
  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    uint32_t top[4];
    CountingSource::cpuid(leaf & 0x80000000u, 0, top);
    if (leaf > top[0]) leaf = top[0];
    CountingSource::cpuid(leaf, subleaf, r);
  }
};

TEST(Detect, LeavesAboveTheMaximumReadAsZeros) {
  RepeatingSource s;
  s.set(0, 0, 2, 0x756e6547, 0x6c657279, 0x5a656e69);
  s.set(1, 0, 0, 0, 0, 0x07808001u);
  s.set(2, 0, 0x665b5001, 0xffffffffu, 0xffffffffu, 0xffffffffu); // descriptors, not features
  s.set(0x80000000u, 0, 0x80000000u, 0xffffffffu, 0xffffffffu, 0xffffffffu);
  Detection d{};
  ASSERT_EQ(detect_features(s, 1, d), 0);
  EXPECT_EQ(d.v[0], 0x7Fu); // GENERIC_KV32 X87 CMOV MMX FXSAVE SSE SSE2
  EXPECT_EQ(d.v[1], 0u);
  EXPECT_EQ(s.asked.count(std::make_pair(7u, 0u)), 0u);
  EXPECT_EQ(s.asked.count(std::make_pair(0x80000001u, 0u)), 0u);
}

TEST(Detect, EarlyExits) {
  CountingSource zero = everything(0x7);
  zero.regs[{0, 0}][A] = 0;
  Detection d = run(zero, 0);
  EXPECT_FALSE(d.full);
  EXPECT_EQ(d.v[0], 1u);
  EXPECT_EQ(d.v[1], 0u);

  CountingSource other = everything(0x7);
  other.regs[{0, 0}][C] ^= 1; // one character of the vendor string differs
  Detection g = run(other, 1);
  EXPECT_FALSE(g.full);
  EXPECT_EQ(g.v[0], 1u);
  EXPECT_EQ(other.asked.count(std::make_pair(1u, 0u)), 0u);
  Detection x = run(other, 0);
  EXPECT_TRUE(x.full);
  EXPECT_TRUE(has_bit(x.v, 23));
}

// The disable list, applied to a processor with everything through AVX2.
TEST(Detect, DisableList) {
  const std::string x507(507, 'x'), x506(506, 'x'), x500(500, 'x');
  struct Case {
    std::string value;
    std::vector<unsigned> cleared;
  } cases[] = {
      {",,avx2,,nosuch,", {23}},
      {" avx2", {}},
      {"AVX2", {}},
      {"avx512f,avx2", {27, 23}},
      {"sse4", {10}},
      {"sse4.1", {9}},
      {"sse4.2", {}},
      {"SSE2", {}},
      {"sse2", {6}},
      {"avx2\tx,fma", {18}},
      {"", {}},
      {",,,", {}},
      // Only 511 characters count; an item cut there is partial, even where its prefix is a name.
      {x507 + ",avx2", {}},
      {x506 + ",sse4.1", {}},
      {x500 + ",avx512vbmi2", {}},
      {x507 + ",avx,sse2", {16}}, // a whole item that ends at the cut still counts
      {x507 + ",avx", {16}},
      {"sse2," + x506 + ",avx", {6}},
  };
  const Detection base = run(everything(0x600ff));
  for (unsigned b : {6, 10, 16, 39}) ASSERT_TRUE(has_bit(base.v, b)) << b; // the cut cases' prefixes
  for (const Case &c : cases) {
    CountingSource s = everything(0x600ff);
    s.disable = c.value;
    s.disable_set = true;
    Detection d = run(s);
    uint64_t want[2] = {base.v[0], base.v[1]};
    for (unsigned b : c.cleared) want[b / 64] &= ~(uint64_t{1} << (b % 64));
    EXPECT_EQ(d.v[0], want[0]) << '"' << c.value.substr(c.value.size() > 40 ? c.value.size() - 40 : 0) << '"';
    EXPECT_EQ(d.v[1], want[1]) << '"' << c.value.substr(c.value.size() > 40 ? c.value.size() - 40 : 0) << '"';
    EXPECT_TRUE(has_bit(d.v, 0));
  }
}

} // namespace
