// The feature-based start-up check: the exact report for missing features, its failure reports,
// and the MXCSR set-up on success. Each case runs in a child; most replace the vendor-gated vector
// with a chosen one so that every path runs on any processor.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <xmmintrin.h>

#include <string>

#include "cpu/cpu_features.h"
#include "support/child_process.h"
#include "startup/proc_init_utils.h"

namespace {

using oru::test::run_in_child;

constexpr uint64_t bit(unsigned b) { return uint64_t{1} << b; }
// Word 0 of a processor with everything up to AVX2 (bits 0..23), as the gated vector holds it.
constexpr uint64_t kAvx2Level = 0xFFFFFF;
const std::string kPrefix = "\nPlease verify that both the operating system and the processor support Zyrel(R) ";
const std::string kSuffix = " instructions.\n\n";
const std::string kBadBuild = "\nPlease verify that your application was built with compatible Zyrel(R) liboru library\n\n";

bool gated_vendor() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(0, &a, &b, &c, &d);
  return b == 0x756e6547 && d == 0x5a656e69 && c == 0x6c657279;
}

// Runs the check in a child against the vector {w0, w1}.
template <class F> oru::test::ChildResult against(uint64_t w0, uint64_t w1, F &&check) {
  return run_in_child([&] {
    unsetenv("LANG");
    __zyrel_cpu_feature_indicator[0] = w0;
    __zyrel_cpu_feature_indicator[1] = w1;
    check();
  });
}

TEST(FeatureCheck, MissingListsInFeatureIndexOrder) {
  struct {
    int word;
    uint64_t have, required;
    const char *list;
  } const cases[] = {
      {0, kAvx2Level & ~(bit(18) | bit(23)), bit(23) | bit(18), "FMA and AVX2"},
      {0, kAvx2Level, bit(27) | bit(24) | bit(34) | bit(37) | bit(38),
       "AVX512F, AVX512DQ, AVX512CD, AVX512BW and AVX512VL"},
      {0, 1, bit(6), "SSE2"},
      {0, 1, bit(7) | bit(6) | bit(5), "SSE, SSE2 and SSE3"},
      {0, 1, bit(31) | bit(6), "SSE2"}, // a bit without a record is not listed
      {1, 0, bit(7), "AMX-TILE"},       // vector bit 71
  };
  for (auto &c : cases) {
    auto r = against(c.word == 0 ? c.have : 1, c.word == 1 ? c.have : 0,
                     [&] { __zyrel_new_feature_proc_init_n(c.word, c.required); });
    EXPECT_EQ(r.exit_code, 1) << c.list;
    EXPECT_EQ(r.err, kPrefix + c.list + kSuffix);
    EXPECT_EQ(r.out, "");
  }
}

TEST(FeatureCheck, FailureReports) {
  struct {
    int word;
    uint64_t required;
  } const cases[] = {
      {2, 0}, {-1, bit(6)}, // no such word
      {0, bit(31)}, {0, bit(31) | bit(57)}, // required bits that no feature record names
  };
  for (auto &c : cases) {
    auto r = against(1, 0, [&] { __zyrel_new_feature_proc_init_n(c.word, c.required); });
    EXPECT_EQ(r.exit_code, 1) << "word " << c.word;
    EXPECT_EQ(r.err, kBadBuild) << "word " << c.word;
  }
}

// A feature table the library cannot trust: initialisation failing (message 59), a missing
// feature without a name and a broken SSE record (message 58).
TEST(FeatureCheck, InconsistentLibraryReports) {
  const std::string kBadLibrary = "\nUse of incompatible or internally inconsistent Zyrel(R) liboru library\n\n";
  auto r = run_in_child([] {
    __liboru_isa_init_once();
    proc_info_features[1].bitpos = 200; // the initialiser cannot set bit 0 any more
    __zyrel_cpu_feature_indicator[0] = 0;
    __zyrel_new_feature_proc_init_n(0, bit(1));
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kBadLibrary);
  struct {
    unsigned index;
    bool blank_name; // else a broken bit position
    uint64_t required;
  } const cases[] = {{19, true, bit(18)}, {6, false, 0}};
  for (auto &c : cases) {
    auto r2 = against(kAvx2Level & ~bit(18), 0, [&] {
      __liboru_isa_init_once();
      if (c.blank_name) proc_info_features[c.index].name = "";
      else proc_info_features[c.index].bitpos = 500;
      __zyrel_new_feature_proc_init(1, c.required);
    });
    EXPECT_EQ(r2.exit_code, 1) << c.index;
    EXPECT_EQ(r2.err, kBadBuild) << c.index;
  }
}

TEST(FeatureCheck, PassesWhenNothingIsMissing) {
  auto r = against(kAvx2Level, 0, [] {
    __zyrel_new_feature_proc_init_n(0, kAvx2Level);
    __zyrel_new_feature_proc_init_n(1, 0);
    __zyrel_new_feature_proc_init_n(0, 0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// Success sets the requested modes through the MXCSR set-up, only when the vector has SSE.
TEST(FeatureCheck, MxcsrAfterSuccess) {
  struct {
    uint64_t have;
    int flags;
    bool expect_ftz;
  } const cases[] = {{kAvx2Level, 1, true}, {kAvx2Level, 0, false}, {0x1F & ~bit(5), 1, false}};
  for (auto &c : cases) {
    auto r = against(c.have, 0, [&] {
      const uint32_t before = _mm_getcsr();
      __zyrel_new_feature_proc_init(c.flags, 0);
      _exit(_mm_getcsr() == (before | (c.expect_ftz ? oru::mxcsr::kFtz : 0)) ? 0 : 3);
    });
    EXPECT_EQ(r.exit_code, 0) << "flags " << c.flags;
  }
}

TEST(FeatureCheck, CatalogueChangesLastSeparator) {
  auto r = run_in_child([] {
    setenv("NLSPATH", ORU_STARTUP_NLS_DIR "/%L/%N", 1);
    setenv("LANG", "de_DE", 1);
    __zyrel_cpu_feature_indicator[0] = 1;
    __zyrel_new_feature_proc_init_n(0, bit(5) | bit(6) | bit(7));
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kPrefix + "SSE, SSE2 und SSE3" + kSuffix);
}

// The list stops before it passes 1023 characters, still closed by the separator.
TEST(FeatureCheck, ListIsBounded) {
  const uint64_t all[2] = {~uint64_t{0}, ~uint64_t{0}};
  const std::string sep(300, '+');
  char buf[oru::startup::kListSize];
  ASSERT_TRUE(oru::startup::missing_feature_list(all, sep.c_str(), buf));
  const std::string list = buf;
  ASSERT_LE(list.size(), 1023u);
  const size_t at = list.rfind(sep);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(list.find(sep), at) << "only the last name is joined by the separator";
  EXPECT_EQ(list.compare(0, 14, "GENERIC_KV32, "), 0);
  // The name after the last one listed would not have fitted.
  const std::string last = list.substr(at + sep.size());
  unsigned idx = 1;
  while (idx < 92 && (!__liboru_get_feature_name(idx) || last != __liboru_get_feature_name(idx))) ++idx;
  ASSERT_LT(idx, 91u);
  unsigned next = idx + 1;
  while (__liboru_get_feature_bitpos(next) < 0) ++next;
  EXPECT_GT(at + 2 + last.size() + sep.size() + strlen(__liboru_get_feature_name(next)), 1023u);

  // With the ordinary separator every feature fits.
  ASSERT_TRUE(oru::startup::missing_feature_list(all, " and ", buf));
  const std::string full = buf;
  EXPECT_EQ(full.find(" and "), full.rfind(" and "));
  EXPECT_EQ(full.substr(full.rfind(" and ") + 5), __liboru_get_feature_name(91));
}

// On a processor of another vendor the gated vector holds bit 0 only: everything is missing.
TEST(FeatureCheck, OtherVendorMissesEverything) {
  if (gated_vendor()) GTEST_SKIP() << "this processor is of the gated vendor";
  struct {
    uint64_t required;
    const char *list;
  } const cases[] = {
      {bit(23) | bit(18), "FMA and AVX2"},
      {bit(27) | bit(24) | bit(34) | bit(37) | bit(38), "AVX512F, AVX512DQ, AVX512CD, AVX512BW and AVX512VL"},
      {bit(0) | bit(1) | bit(6), "X87 and SSE2"},
  };
  for (auto &c : cases) {
    auto r = run_in_child([&] {
      unsetenv("LANG");
      __zyrel_new_feature_proc_init(0, c.required);
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kPrefix + c.list + kSuffix);
  }
  auto r = run_in_child([] { __zyrel_new_feature_proc_init(3, 1); });
  EXPECT_EQ(r.exit_code, 0) << "bit 0 alone is always present";
}

// Under an emulated model of the gated vendor, the real vector passes a check for everything the
// any-vendor detection found; another vendor's model fails it with every feature listed.
TEST(FeatureCheck, RealVector) {
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  const uint64_t have = __zyrel_cpu_feature_indicator_x[0];
  auto r = run_in_child([&] {
    unsetenv("LANG");
    const uint32_t before = _mm_getcsr();
    __zyrel_new_feature_proc_init(1, have);
    _exit(_mm_getcsr() == (before | oru::mxcsr::kFtz) ? 0 : 3);
  });
  if (gated_vendor()) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind(kPrefix + "X87, CMOV, MMX, FXSAVE, SSE, SSE2", 0), 0u) << r.err;
  }
}

} // namespace
