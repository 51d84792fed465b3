// The vector of this machine against independent readings: the raw CPUID bits, the kernel's
// /proc/cpuinfo flags, and racing first calls.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cpu/cpu_features.h"

namespace {

void raw_cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
  __asm__ volatile("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(sub));
}

bool bit(uint64_t w0, uint64_t w1, unsigned b) { return ((b < 64 ? w0 : w1) >> (b % 64)) & 1; }

bool native() { return getenv("ORU_EMULATED_MODEL") == nullptr && getenv("ZYREL_ISA_DISABLE") == nullptr; }

TEST(NativeVector, AgreesWithRawCpuid) {
  if (!native()) GTEST_SKIP();
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t w0 = __zyrel_cpu_feature_indicator_x[0], w1 = __zyrel_cpu_feature_indicator_x[1];
  uint32_t l0[4], l1[4], l7[4] = {}, e1[4] = {};
  raw_cpuid(0, 0, l0);
  raw_cpuid(1, 0, l1);
  if (l0[0] >= 7) raw_cpuid(7, 0, l7);
  raw_cpuid(0x80000001u, 0, e1);
  uint32_t xcr0 = 0;
  if ((l1[2] >> 27) & 1) {
    uint32_t hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  const bool ymm = (xcr0 & 6) == 6, zmm = ymm && (xcr0 & 0xe0) == 0xe0;
  auto has = [](uint32_t reg, unsigned b) -> bool { return (reg >> b) & 1; };
  struct Expect {
    unsigned vbit;
    bool want;
    const char *what;
  } expects[] = {
      {1, has(l1[3], 0), "x87"},
      {6, has(l1[3], 26), "sse2"},
      {7, has(l1[2], 0), "sse3"},
      {8, has(l1[2], 9), "ssse3"},
      {10, has(l1[2], 20), "sse4.2"},
      {12, has(l1[2], 23), "popcnt"},
      {16, ymm && has(l1[2], 28), "avx"},
      {18, ymm && has(l1[2], 12), "fma"},
      {23, ymm && has(l7[1], 5), "avx2"},
      {19, has(l7[1], 3) && has(l7[1], 8), "bmi"},
      {20, has(e1[2], 5), "lzcnt"},
      {27, zmm && has(l7[1], 16), "avx512f"},
      {37, zmm && has(l7[1], 30), "avx512bw"},
      {35, has(l7[1], 29), "sha"},
      {50, has(l7[2], 22), "rdpid"},
  };
  for (const Expect &e : expects) EXPECT_EQ(bit(w0, w1, e.vbit), e.want) << e.what;
}

TEST(NativeVector, AgreesWithTheKernelsFlags) {
  if (!native()) GTEST_SKIP();
  FILE *f = fopen("/proc/cpuinfo", "r");
  if (!f) GTEST_SKIP() << "no /proc/cpuinfo";
  std::set<std::string> flags;
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "flags", 5) != 0) continue;
    std::istringstream in(strchr(line, ':') + 1);
    for (std::string w; in >> w;) flags.insert(w);
    break;
  }
  fclose(f);
  ASSERT_FALSE(flags.empty());
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t w0 = __zyrel_cpu_feature_indicator_x[0], w1 = __zyrel_cpu_feature_indicator_x[1];
  struct Pair {
    const char *flag;
    unsigned vbit;
  } pairs[] = {{"fpu", 1},
               {"cmov", 2},
               {"mmx", 3},
               {"fxsr", 4},
               {"sse", 5},
               {"sse2", 6},
               {"pni", 7},
               {"ssse3", 8},
               {"sse4_1", 9},
               {"sse4_2", 10},
               {"movbe", 11},
               {"popcnt", 12},
               {"pclmulqdq", 13},
               {"aes", 14},
               {"f16c", 15},
               {"avx", 16},
               {"rdrand", 17},
               {"fma", 18},
               {"avx2", 23},
               {"avx512dq", 24},
               {"avx512f", 27},
               {"adx", 28},
               {"rdseed", 29},
               {"avx512ifma", 30},
               {"avx512cd", 34},
               {"sha_ni", 35},
               {"avx512bw", 37},
               {"avx512vl", 38},
               {"avx512vbmi", 39},
               {"gfni", 45},
               {"vaes", 46},
               {"vpclmulqdq", 47},
               {"avx512_vnni", 48},
               {"clwb", 49},
               {"rdpid", 50},
               {"avx512_bf16", 68},
               {"avx_vnni", 70},
               {"avx512_vpopcntdq", 42},
               {"avx512_bitalg", 43},
               {"avx512_vbmi2", 44}};
  // A kernel may hide a flag the processor reports (some hide rdseed), so only a flag it shows is
  // held against the vector; the other direction is checked against raw CPUID above.
  for (const Pair &p : pairs) {
    if (flags.count(p.flag)) {
      EXPECT_TRUE(bit(w0, w1, p.vbit)) << p.flag;
    }
  }
  // BMI is one bit for both halves.
  if (flags.count("bmi1") && flags.count("bmi2")) {
    EXPECT_TRUE(bit(w0, w1, 19));
  }
}

TEST(NativeVector, RacingFirstCallsPublishOneVector) {
  for (int round = 0; round < 20; ++round) {
    memset(__zyrel_cpu_feature_indicator_x, 0, 16);
    std::atomic<int> ready{0};
    std::vector<std::pair<uint64_t, uint64_t>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 8) {
        }
        if (t % 2 == 0) __zyrel_cpu_features_init_x();
        volatile uint64_t *v = __zyrel_cpu_feature_indicator_x;
        uint64_t w0;
        while ((w0 = v[0]) == 0) {
        }
        seen[t] = {w0, v[1]};
      });
    for (auto &th : threads) th.join();
    for (auto &s : seen) {
      EXPECT_EQ(s.first, __zyrel_cpu_feature_indicator_x[0]);
      EXPECT_EQ(s.second, __zyrel_cpu_feature_indicator_x[1]);
    }
  }
}

} // namespace
