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
#include "cpu_test_util.h"
#include "support/machine.h"

namespace {

// CPUID as the processor answers it, with leaves above the reported maximum (basic or extended)
// read as zeros.
void raw_cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) {
  uint32_t top[4];
  const uint32_t base = leaf & 0x80000000u;
  __asm__ volatile("cpuid" : "=a"(top[0]), "=b"(top[1]), "=c"(top[2]), "=d"(top[3]) : "a"(base), "c"(0));
  r[0] = r[1] = r[2] = r[3] = 0;
  if (leaf > top[0]) return;
  __asm__ volatile("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(sub));
}

bool bit(const std::pair<uint64_t, uint64_t> &v, unsigned b) { return ((b < 64 ? v.first : v.second) >> (b % 64)) & 1; }

// The vector of this machine without a disable list: this process's own, or, when the caller
// exported ZYREL_ISA_DISABLE, that of a child started without it.
std::pair<uint64_t, uint64_t> full_vector() {
  if (getenv("ZYREL_ISA_DISABLE")) return oru::test::child_vector({"ORU_NOTHING=1"});
  EXPECT_EQ(__zyrel_cpu_features_init_x(), 0);
  return {__zyrel_cpu_feature_indicator_x[0], __zyrel_cpu_feature_indicator_x[1]};
}

enum Gate { NONE, FX, YMM, AVXB, ZMM };
struct Source {
  const char *flag; // the kernel's name in /proc/cpuinfo, or null
  unsigned vbit;
  uint32_t leaf, sub;
  unsigned reg, cbit; // register (0 = EAX .. 3 = EDX) and bit
  Gate gate;
};
// Written from the processor manuals, independently of the library's own table.
constexpr Source kSources[] = {
    {"fpu", 1, 1, 0, 3, 0, NONE},
    {"cmov", 2, 1, 0, 3, 15, NONE},
    {"mmx", 3, 1, 0, 3, 23, NONE},
    {"fxsr", 4, 1, 0, 3, 24, NONE},
    {"sse", 5, 1, 0, 3, 25, FX},
    {"sse2", 6, 1, 0, 3, 26, FX},
    {"pni", 7, 1, 0, 2, 0, FX},
    {"ssse3", 8, 1, 0, 2, 9, FX},
    {"sse4_1", 9, 1, 0, 2, 19, FX},
    {"sse4_2", 10, 1, 0, 2, 20, FX},
    {"movbe", 11, 1, 0, 2, 22, FX},
    {"popcnt", 12, 1, 0, 2, 23, FX},
    {"pclmulqdq", 13, 1, 0, 2, 1, FX},
    {"aes", 14, 1, 0, 2, 25, FX},
    {"f16c", 15, 1, 0, 2, 29, YMM},
    {"avx", 16, 1, 0, 2, 28, YMM},
    {"rdrand", 17, 1, 0, 2, 30, NONE},
    {"fma", 18, 1, 0, 2, 12, YMM},
    {nullptr, 20, 0x80000001u, 0, 2, 5, NONE}, // lzcnt: the kernel calls it abm
    {"hle", 21, 7, 0, 1, 4, NONE},
    {"rtm", 22, 7, 0, 1, 11, NONE},
    {"avx2", 23, 7, 0, 1, 5, YMM},
    {"avx512dq", 24, 7, 0, 1, 17, ZMM},
    {"avx512f", 27, 7, 0, 1, 16, ZMM},
    {"adx", 28, 7, 0, 1, 19, NONE},
    {"rdseed", 29, 7, 0, 1, 18, NONE},
    {"avx512ifma", 30, 7, 0, 1, 21, ZMM},
    {"avx512cd", 34, 7, 0, 1, 28, ZMM},
    {"sha_ni", 35, 7, 0, 1, 29, FX},
    {"avx512bw", 37, 7, 0, 1, 30, ZMM},
    {"avx512vl", 38, 7, 0, 1, 31, ZMM},
    {"avx512vbmi", 39, 7, 0, 2, 1, ZMM},
    {"avx512_vpopcntdq", 42, 7, 0, 2, 14, ZMM},
    {"avx512_bitalg", 43, 7, 0, 2, 12, ZMM},
    {"avx512_vbmi2", 44, 7, 0, 2, 6, ZMM},
    {"gfni", 45, 7, 0, 2, 8, NONE},
    {"vaes", 46, 7, 0, 2, 9, AVXB},
    {"vpclmulqdq", 47, 7, 0, 2, 10, AVXB},
    {"avx512_vnni", 48, 7, 0, 2, 11, ZMM},
    {"clwb", 49, 7, 0, 1, 24, NONE},
    {"rdpid", 50, 7, 0, 2, 22, NONE},
    {"wbnoinvd", 54, 0x80000008u, 0, 1, 9, NONE},
    {"avx512_fp16", 60, 7, 0, 3, 23, ZMM},
    {"movdiri", 65, 7, 0, 2, 27, NONE},
    {"movdir64b", 66, 7, 0, 2, 28, NONE},
    {"avx512_bf16", 68, 7, 1, 0, 5, ZMM},
    {"avx_vnni", 70, 7, 1, 0, 4, YMM},
};

// The library reads CPUID as it must, so its vector agrees with the raw bits exactly, gates
// included. Under an emulated model both describe the model.
TEST(NativeVector, AgreesWithRawCpuid) {
  const std::pair<uint64_t, uint64_t> v = full_vector();
  uint32_t l1[4], l7[4];
  raw_cpuid(1, 0, l1);
  raw_cpuid(7, 0, l7);
  uint32_t xcr0 = 0;
  if ((l1[2] >> 27) & 1) {
    uint32_t hi;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
  }
  const bool fx = (l1[3] >> 24) & 1, ymm = (xcr0 & 6) == 6, zmm = ymm && (xcr0 & 0xe0) == 0xe0;
  const bool gate_open[] = {true, fx, ymm, ymm && ((l1[2] >> 28) & 1), zmm};
  for (const Source &s : kSources) {
    uint32_t r[4];
    raw_cpuid(s.leaf, s.sub, r);
    const bool want = gate_open[s.gate] && ((r[s.reg] >> s.cbit) & 1);
    EXPECT_EQ(bit(v, s.vbit), want) << (s.flag ? s.flag : "lzcnt") << " (bit " << s.vbit << ")";
  }
  EXPECT_EQ(bit(v, 19), ((l7[1] >> 3) & 1) && ((l7[1] >> 8) & 1)) << "bmi: both halves";
  EXPECT_TRUE(bit(v, 0));
}

// The kernel may hide what the processor reports (errata, clearcpuid=, hypervisors), so its
// flags bound the vector from below only: every feature it shows is in the vector. What it
// hides is printed.
TEST(NativeVector, HoldsEveryFeatureTheKernelShows) {
  if (oru::test::emulated()) GTEST_SKIP() << "/proc/cpuinfo describes the host, not the emulated model";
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
  const std::pair<uint64_t, uint64_t> v = full_vector();
  std::string hidden;
  for (const Source &s : kSources) {
    if (!s.flag) continue;
    if (flags.count(s.flag)) {
      EXPECT_TRUE(bit(v, s.vbit)) << s.flag << " shown by the kernel, missing from the vector";
    } else if (bit(v, s.vbit)) {
      hidden += std::string(" ") + s.flag;
    }
  }
  if (flags.count("bmi1") && flags.count("bmi2")) {
    EXPECT_TRUE(bit(v, 19)) << "bmi1 and bmi2 shown by the kernel, BMI missing from the vector";
  }
  if (!hidden.empty()) printf("the kernel hides:%s\n", hidden.c_str());
}

TEST(NativeVector, RacingFirstCallsPublishOneVector) {
  for (int round = 0; round < 20; ++round) {
    // The waiting loop below takes a zero first word to mean "not published yet", so both words
    // are cleared while no other thread is running.
    memset(__zyrel_cpu_feature_indicator_x, 0, 16);
    std::atomic<int> ready{0};
    std::vector<std::pair<uint64_t, uint64_t>> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // The counter is a starting gate: no thread goes on until all eight have arrived, which
        // makes the calls overlap.
        ++ready;
        while (ready.load() < 8) {
        }
        // Four threads call the initializer and the other four only watch for its result.
        if (t % 2 == 0) __zyrel_cpu_features_init_x();
        // Without volatile the compiler could load the word once and spin on that copy for good.
        volatile uint64_t *v = __zyrel_cpu_feature_indicator_x;
        uint64_t w0;
        while ((w0 = v[0]) == 0) {
        }
        // The second word is read as soon as the first is non-zero, so the initializer has to
        // store the second word first; otherwise a watcher could catch it still zero. Each thread
        // writes its own slot, and the joins come before the slots are read.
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
