// The legacy processor level: the ladder over synthetic processors, and the real (or emulated)
// processor against what its model is known to have.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "cpu/cpu_indicator.h"
#include "cpu/cpu_test_util.h"

namespace {

using namespace oru::cpu::legacy;
using oru::test::CountingSource;

// Register indices in the EAX to EDX order that set() stores.
enum { A = 0, B = 1, C = 2, D = 3 };

// A gated-vendor processor of the given family with the listed leaf-1 ECX bits.
CountingSource processor(unsigned family, std::initializer_list<unsigned> ecx1 = {}) {
  // The family goes into EAX bits 8 to 11, so 6 becomes 0x600 and 15 becomes 0xF00. SSE and SSE2
  // (EDX bits 25 and 26) are present in every such processor, and the maximum leaf 0xD keeps leaf
  // 7 within range.
  CountingSource s;
  s.set(0, 0, 0xD, 0x756e6547, 0x6c657279, 0x5a656e69);
  s.set(1, 0, family << 8, 0, 0, 0x07808141 | (1u << 25) | (1u << 26));
  for (unsigned bit : ecx1) s.set_bit(1, 0, C, bit);
  return s;
}

// Leaf-1 ECX bits of the rungs, and an AVX processor with the OS saving YMM state.
constexpr std::initializer_list<unsigned> kUpToAes = {0, 9, 19, 20, 22, 23, 25, 1};
// Adds OSXSAVE, AVX and optionally F16C, with XCR0 as the operating system would set it. The
// default 0x7 covers x87, XMM and YMM state but no AVX-512 state.
CountingSource avx_processor(bool f16c, uint32_t xcr0 = 0x7) {
  auto s = processor(6, kUpToAes);
  s.set_bit(1, 0, C, 27);
  s.set_bit(1, 0, C, 28);
  if (f16c) s.set_bit(1, 0, C, 29);
  s.has_xcr0 = true;
  s.xcr0 = xcr0;
  return s;
}
// Sets BMI1, AVX2, BMI2, LZCNT and FMA, and on request HLE and RTM, without which the ladder stops
// below kAvx2Gen.
void avx2_group(CountingSource &s, bool tsx) {
  for (unsigned b : {3u, 5u, 8u}) s.set_bit(7, 0, B, b);
  s.set_bit(0x80000001u, 0, C, 5);
  s.set_bit(1, 0, C, 12);
  if (tsx) s.set_bit(7, 0, B, 4), s.set_bit(7, 0, B, 11);
}

// Each processor must get the single level of the highest rung it meets. Rungs test their own bits
// and do not require those beneath: MOVBE alone gives kMovbe. Family 15 is capped at kSse3
// whatever else it reports.
TEST(LegacyIndicator, Ladder) {
  struct Case {
    const char *what;
    CountingSource src;
    uint32_t want;
  };
  auto other = processor(6, kUpToAes);
  other.set(0, 0, 0xD, 0x68747541, 0x444d4163, 0x69746e65);
  auto max0 = processor(6, kUpToAes);
  // Leaf 1 keeps all its bits, so only the maximum leaf can bring the result down to generic.
  max0.regs[{0, 0}][A] = 0;
  auto no_os = processor(6, kUpToAes);
  no_os.set_bit(1, 0, C, 28); // AVX without OSXSAVE
  // 0x3 lacks the YMM bit, so AVX is refused despite CPUID and the level falls back to kAesPclmul.
  auto sse_only_os = avx_processor(true, 0x3);
  auto avx2_no_tsx = avx_processor(false);
  avx2_group(avx2_no_tsx, false);
  auto avx2_no_tsx_f16c = avx_processor(true);
  avx2_group(avx2_no_tsx_f16c, false);
  auto avx2 = avx_processor(true);
  avx2_group(avx2, true);
  auto adx = avx_processor(true);
  adx.set_bit(7, 0, B, 19), adx.set_bit(7, 0, B, 18); // ADX and RDSEED without the AVX2 rung
  auto avx512_os_off = avx_processor(true, 0x7);
  avx2_group(avx512_os_off, true);
  // AVX-512 F, DQ, CD, BW and VL.
  for (unsigned b : {16u, 17u, 28u, 30u, 31u}) avx512_os_off.set_bit(7, 0, B, b);
  auto avx512 = avx512_os_off;
  // 0xE7 adds bits 5 to 7, the opmask and ZMM state. CPUID is the same as in the copied case, so
  // XCR0 alone lifts the level from kAvx2Gen to kAvx512DqBwVl.
  avx512.xcr0 = 0xE7;
  auto avx512_erpf = avx_processor(true, 0xE7);
  // F, PF, ER and CD, with the AVX2 group left out: this rung does not need it.
  for (unsigned b : {16u, 26u, 27u, 28u}) avx512_erpf.set_bit(7, 0, B, b);
  auto avx512_new = avx512;
  // VBMI2, GFNI, VAES, VPCLMULQDQ, VNNI and BITALG.
  for (unsigned b : {6u, 8u, 9u, 10u, 11u, 12u}) avx512_new.set_bit(7, 0, C, b);
  auto avx512_new_only = avx_processor(false, 0xE7); // the top rung alone
  for (unsigned b : {6u, 8u, 9u, 10u, 11u, 12u}) avx512_new_only.set_bit(7, 0, C, b);

  Case cases[] = {
      {"other vendor", other, kGeneric},
      {"maximum leaf 0", max0, kGeneric},
      {"family 15 with SSE3", processor(15, {0}), kSse3},
      {"family 15 without SSE3", processor(15), kGeneric},
      {"family 15 with SSSE3 and more", processor(15, kUpToAes), kSse3},
      {"family 5", processor(5, kUpToAes), kGeneric},
      {"family 6, SSE2 only", processor(6), kGeneric},
      {"family 6, SSE3", processor(6, {0}), kSse3},
      {"SSSE3 alone", processor(6, {9}), kSsse3},
      {"MOVBE alone", processor(6, {22}), kMovbe},
      {"SSSE3, MOVBE, SSE4.1", processor(6, {0, 9, 22, 19}), kSse41},
      {"SSE4.2 without POPCNT", processor(6, {0, 9, 19, 20}), kSse41},
      {"SSE4.2 and POPCNT", processor(6, {0, 9, 19, 20, 23}), kSse42Popcnt},
      {"AES without PCLMULQDQ", processor(6, {0, 9, 19, 20, 23, 25}), kSse42Popcnt},
      {"up to AES", processor(6, kUpToAes), kAesPclmul},
      {"AVX without OSXSAVE", no_os, kAesPclmul},
      {"AVX, OS without YMM state", sse_only_os, kAesPclmul},
      {"AVX", avx_processor(false), kAvx},
      {"AVX and F16C", avx_processor(true), kAvxF16c},
      {"AVX2 group without HLE/RTM", avx2_no_tsx, kAvx},
      {"AVX2 group without HLE/RTM, F16C", avx2_no_tsx_f16c, kAvxF16c},
      {"AVX2 generation", avx2, kAvx2Gen},
      {"ADX and RDSEED", adx, kAdxRdseed},
      {"AVX-512, OS without ZMM state", avx512_os_off, kAvx2Gen},
      {"AVX-512 DQ/BW/VL", avx512, kAvx512DqBwVl},
      {"AVX-512 ER/PF", avx512_erpf, kAvx512ErPf},
      {"AVX-512 newer extensions", avx512_new, kAvx512New},
      {"newer extensions alone", avx512_new_only, kAvx512New},
  };
  for (auto &c : cases) EXPECT_EQ(indicator(c.src), c.want) << c.what;
}

// XGETBV faults when OSXSAVE is off, so a processor that reports AVX alone must not lead to the
// instruction. Only the call counter matters here, not the level.
TEST(LegacyIndicator, NoXgetbvWithoutOsxsave) {
  auto s = processor(6, kUpToAes);
  s.set_bit(1, 0, C, 28);
  indicator(s);
  EXPECT_EQ(s.xgetbv_calls, 0u);
}

// The exported word on the processor this runs on; the emulated models have known levels.
TEST(LegacyIndicator, ThisProcessor) {
  // The starting value has eleven bits set, so the single-bit check below fails if initialisation
  // does not overwrite it.
  __zyrel_cpu_indicator = 0xDEAD;
  __zyrel_cpu_indicator_init();
  const uint32_t v = __zyrel_cpu_indicator;
  EXPECT_EQ(__builtin_popcount(v), 1) << std::hex << v;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0), "c"(0));
  // CPUID spells the vendor in EBX, EDX, ECX order. Any other vendor must get the generic level,
  // whatever its features.
  if (!(b == 0x756e6547 && d == 0x5a656e69 && c == 0x6c657279)) {
    EXPECT_EQ(v, kGeneric);
  }
  // Without the variable, or with a model not in the table, only the general checks above apply.
  // The avx2 model is expected at kAvxF16c, the level the ladder also gives an AVX2 group lacking
  // HLE and RTM.
  if (const char *model = getenv("ORU_EMULATED_MODEL")) {
    struct {
      const char *model;
      uint32_t want;
    } const models[] = {{"sse2", kGeneric}, {"ssse3", kSsse3},  {"sse42", kSse42Popcnt},
                        {"avx", kAvx},      {"avx2", kAvxF16c}, {"other-avx2", kGeneric}};
    for (auto &m : models)
      if (!strcmp(model, m.model)) {
        EXPECT_EQ(v, m.want) << model;
      }
  }
}

} // namespace
