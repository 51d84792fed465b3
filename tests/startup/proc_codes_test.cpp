// The processor-code start-up checks: which codes pass on which processor level, the MXCSR modes a
// passing check sets, and the exact report and exit status of a failing one. Every call runs in a
// child process, against a chosen any-vendor vector or against the real (possibly emulated) one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

#include <string>

#include "cpu/cpu_features.h"
#include "support/child_process.h"
#include "startup/proc_init_utils.h"

extern "C" {
struct oru_msg_entry {
  int number;
  const char *text;
};
extern const oru_msg_entry oru_msgtab[62];

void proc_init_B_J(void) __asm__("__zyrel_proc_init_B.J");
void proc_init_N_J(void) __asm__("__zyrel_proc_init_N.J");
void new_proc_init_B_J(int) __asm__("__zyrel_new_proc_init_B.J");
void new_proc_init_N_J(int) __asm__("__zyrel_new_proc_init_N.J");
}

namespace {

namespace mxcsr = oru::mxcsr;
using oru::test::run_in_child;

// Processor levels, each with word 0 of its any-vendor vector.
enum Level { kNoSse, kSse2, kSse3, kSsse3, kSse42, kAvx, kAvx2, kLevels };
constexpr uint64_t kLevelWord[kLevels] = {
    0x1F,     // x87, CMOV, MMX, FXSAVE
    0x7F,     // + SSE, SSE2
    0xFF,     // + SSE3
    0x1FF,    // + SSSE3
    0x17FF,   // + SSE4.1, SSE4.2, POPCNT
    0x177FF,  // + PCLMULQDQ, AES, AVX (no F16C, no MOVBE)
    0x9FFFFF, // + MOVBE, F16C, RDRND, FMA, BMI, LZCNT, AVX2 (no HLE, no RTM)
};

// The first family takes no argument; calling it with one is harmless in this ABI.
void (*fixed(void (*f)(void)))(int) { return reinterpret_cast<void (*)(int)>(f); }

enum Report { kReturn, kDetected, kOrOs };
struct Code {
  const char *name;
  void (*fn)(int);
  bool takes_flags;
  Level needs;
  int known; // the known-support value of the clone taken from that level on
  Report report;
  int message;
};
const Code kCodes[] = {
    {"__zyrel_proc_init", fixed(__zyrel_proc_init), false, kSse2, 0, kReturn, 0},
    {"__zyrel_proc_init_B", fixed(__zyrel_proc_init_B), false, kSse2, 2, kDetected, 44},
    {"__zyrel_proc_init_N", fixed(__zyrel_proc_init_N), false, kSse2, 2, kDetected, 45},
    {"__zyrel_proc_init_P", fixed(__zyrel_proc_init_P), false, kSse3, 2, kDetected, 43},
    {"__zyrel_proc_init_T", fixed(__zyrel_proc_init_T), false, kSsse3, 2, kDetected, 42},
    {"__zyrel_new_proc_init", __zyrel_new_proc_init, true, kSse2, 0, kReturn, 0},
    {"__zyrel_new_proc_init_B", __zyrel_new_proc_init_B, true, kSse2, 2, kDetected, 44},
    {"__zyrel_new_proc_init_E", __zyrel_new_proc_init_E, true, kAvx2, 6, kOrOs, 52},
    {"__zyrel_new_proc_init_G", __zyrel_new_proc_init_G, true, kAvx, 6, kOrOs, 50},
    {"__zyrel_new_proc_init_H", __zyrel_new_proc_init_H, true, kSse42, 6, kDetected, 47},
    {"__zyrel_new_proc_init_I", __zyrel_new_proc_init_I, true, kAvx2, 6, kOrOs, 51},
    {"__zyrel_new_proc_init_L", __zyrel_new_proc_init_L, true, kAvx2, 2, kDetected, 48},
    {"__zyrel_new_proc_init_N", __zyrel_new_proc_init_N, true, kSse2, 2, kDetected, 45},
    {"__zyrel_new_proc_init_P", __zyrel_new_proc_init_P, true, kSse3, 2, kDetected, 43},
    {"__zyrel_new_proc_init_S", __zyrel_new_proc_init_S, true, kSse42, 2, kDetected, 46},
    {"__zyrel_new_proc_init_T", __zyrel_new_proc_init_T, true, kSsse3, 2, kDetected, 42},
};

uint32_t fxsave_mask() {
  alignas(16) unsigned char image[512] = {};
  __asm__ volatile("fxsave %0" : "+m"(image));
  uint32_t m;
  memcpy(&m, image + 28, 4);
  return m;
}

// MXCSR bits a passing check adds: FTZ, DAZ when known or admitted, bit 17 only when admitted.
uint32_t expected_bits(int known, int flags) {
  const uint32_t mask = fxsave_mask();
  uint32_t b = 0;
  if (flags & 1) b |= mxcsr::kFtz;
  if ((flags & 2) && ((known & 2) || (mask & mxcsr::kDaz))) b |= mxcsr::kDaz;
  if ((flags & 4) && (mask & mxcsr::kBit17)) b |= mxcsr::kBit17;
  return b;
}

std::string expected_report(const Code &c) {
  if (c.report == kDetected)
    return std::string("\nFatal Error: This program was not built to run on the processor in your system.\n"
                       "The allowed processors are: ") +
           oru_msgtab[c.message].text + ".\n\n";
  return std::string("\nFatal Error: This program was not built to run in your system.\n") +
         oru_msgtab[c.message].text + "\n\n";
}

// Calls the check in a child; word0 = 0 leaves the real vector to be detected. Standard output
// receives the MXCSR bits the call added.
oru::test::ChildResult call(const Code &c, uint64_t word0, int flags) {
  return run_in_child([&] {
    unsetenv("LANG");
    if (word0) {
      __zyrel_cpu_feature_indicator_x[0] = word0;
      __zyrel_cpu_feature_indicator_x[1] = 0;
    }
    const uint32_t before = _mm_getcsr();
    c.fn(flags);
    printf("%x", _mm_getcsr() & ~before);
  });
}

void expect_outcome(const Code &c, bool passes, const oru::test::ChildResult &r, int flags, const char *where) {
  SCOPED_TRACE(std::string(c.name) + " on " + where);
  const int eff_flags = c.takes_flags ? flags : 3;
  if (passes) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    char want[16];
    snprintf(want, sizeof want, "%x", expected_bits(c.known, eff_flags));
    EXPECT_EQ(r.out, want);
  } else if (c.report == kReturn) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0") << "no MXCSR change without SSE";
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, expected_report(c));
    EXPECT_EQ(r.out, "");
  }
}

TEST(ProcCodes, EveryCodeOnEveryLevel) {
  static const char *const names[kLevels] = {"no SSE", "SSE2", "SSE3", "SSSE3", "SSE4.2", "AVX", "AVX2"};
  for (int l = 0; l < kLevels; ++l)
    for (const Code &c : kCodes) expect_outcome(c, l >= c.needs, call(c, kLevelWord[l], 7), 7, names[l]);
}

// The level of the processor this runs on, by the compiler's own detection.
Level this_level() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("movbe") &&
      __builtin_cpu_supports("f16c"))
    return kAvx2;
  if (__builtin_cpu_supports("avx")) return kAvx;
  if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt")) return kSse42;
  if (__builtin_cpu_supports("ssse3")) return kSsse3;
  if (__builtin_cpu_supports("sse3")) return kSse3;
  return kSse2;
}

TEST(ProcCodes, ThisProcessor) {
  const Level level = this_level();
  if (const char *model = getenv("ORU_EMULATED_MODEL")) {
    struct {
      const char *model;
      Level level;
    } const models[] = {{"sse2", kSse2}, {"ssse3", kSsse3}, {"sse42", kSse42},
                        {"avx", kAvx},   {"avx2", kAvx2},   {"other-avx2", kAvx2}};
    for (auto &m : models)
      if (!strcmp(m.model, model)) {
        ASSERT_EQ(level, m.level) << "the emulated model is not the expected level";
      }
  }
  if (getenv("ZYREL_ISA_DISABLE")) GTEST_SKIP() << "runs with a full vector only";
  for (const Code &c : kCodes) {
    expect_outcome(c, level >= c.needs, call(c, 0, 1), 1, "this processor");
    expect_outcome(c, level >= c.needs, call(c, 0, 7), 7, "this processor");
  }
}

// With AVX2 switched off by the environment, the E check fails and the I check (which needs no
// AVX2) still passes. Run only by the registrations with ZYREL_ISA_DISABLE=avx2.
TEST(ProcCodes, DISABLED_DisabledAvx2) {
  const char *d = getenv("ZYREL_ISA_DISABLE");
  if (!d || strcmp(d, "avx2") != 0) GTEST_SKIP() << "needs ZYREL_ISA_DISABLE=avx2";
  if (this_level() < kAvx2) GTEST_SKIP() << "processor without the AVX2 level";
  auto r = call(kCodes[7], 0, 1);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nFatal Error: This program was not built to run in your system.\n"
                   "Please verify that both the operating system and the processor support Zyrel(R) AVX2, BMI, "
                   "LZCNT, HLE, RTM and FMA instructions.\n\n");
  expect_outcome(kCodes[10], true, call(kCodes[10], 0, 1), 1, "AVX2 disabled");
}

TEST(ProcCodes, ExactReports) {
  auto t = call(kCodes[15], kLevelWord[kSse3], 3);
  EXPECT_EQ(t.exit_code, 1);
  EXPECT_EQ(t.err, "\nFatal Error: This program was not built to run on the processor in your system.\n"
                   "The allowed processors are: Zyrel(R) Talvo(TM) Duo processors and compatible Zyrel processors "
                   "with supplemental Streaming SIMD Extensions 3 (SSSE3) instruction support.\n\n");
  auto g = call(kCodes[8], kLevelWord[kSse42], 3);
  EXPECT_EQ(g.exit_code, 1);
  EXPECT_EQ(g.err, "\nFatal Error: This program was not built to run in your system.\n"
                   "Please verify that both the operating system and the processor support Zyrel(R) AVX.\n\n");
}

// A translated description reaches the report.
TEST(ProcCodes, TranslatedDescription) {
  auto r = run_in_child([] {
    setenv("NLSPATH", ORU_STARTUP_NLS_DIR "/%L/%N", 1);
    setenv("LANG", "de_DE", 1);
    __zyrel_cpu_feature_indicator_x[0] = kLevelWord[kSse2];
    __zyrel_new_proc_init_T(0);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nSchwerer Fehler: Dieses Programm wurde nicht für den Prozessor Ihres Systems erstellt.\n"
                   "The allowed processors are: Zyrel(R) Talvo(TM) Duo-Prozessoren.\n\n");
}

// The request flags reach the clone unchanged when the dispatcher first has to fill the vector.
TEST(ProcCodes, FlagsSurviveInitialisation) {
  auto r = run_in_child([] {
    __zyrel_cpu_feature_indicator_x[0] = 0;
    const uint32_t before = _mm_getcsr();
    __zyrel_new_proc_init_B(1);
    printf("%x", _mm_getcsr() & ~before);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "8000");
}

// The .J clones are .K with DAZ support probed instead of assumed.
TEST(ProcCodes, JClones) {
  struct {
    void (*fn)(int);
    bool takes_flags;
  } const clones[] = {{fixed(proc_init_B_J), false},
                      {fixed(proc_init_N_J), false},
                      {new_proc_init_B_J, true},
                      {new_proc_init_N_J, true}};
  for (auto &c : clones) {
    auto r = run_in_child([&] {
      const uint32_t before = _mm_getcsr();
      c.fn(6);
      printf("%x", _mm_getcsr() & ~before);
    });
    char want[16];
    snprintf(want, sizeof want, "%x", expected_bits(0, c.takes_flags ? 6 : 3));
    EXPECT_EQ(r.out, want);
  }
}

} // namespace
