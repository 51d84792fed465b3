// The stack cookie and the constant-propagation check.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <bit>
#include <string>

#include "oru/oru.h"
#include "support/child_process.h"


namespace {

using oru::test::run_in_child;

TEST(Cookie, OwnValuePassesOtherValuesAbortOnce) {
  // The cookie must already be set when the test body starts, before the explicit call to the
  // initialiser below.
  EXPECT_NE(__zyrel_security_cookie, 0u);
  const uint64_t c = __zyrel_security_cookie;
  __zyrel_security_check_cookie(c);
  // A second initialisation must keep the value, since functions already entered may hold copies
  // of it that are checked on return.
  __zyrel_security_init_cookie();
  EXPECT_EQ(__zyrel_security_cookie, c) << "the cookie never changes";
  __zyrel_security_check_cookie(c);
  // The values differ from the cookie in the lowest bit alone, in the highest bit alone, and by
  // being zero. Adding 2^63 wraps and flips bit 63, which a comparison of 32 bits would miss. Zero
  // is a real mismatch because the cookie was shown to be non-zero.
  for (uint64_t other : {c ^ 1, c + (uint64_t{1} << 63), uint64_t{0}}) {
    auto r = run_in_child([&] { __zyrel_security_check_cookie(other); });
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.err, "Error:  Buffer overrun occurred, forced exit\n");
  }
}

// Child side of the test below (kept out of test discovery): prints the cookie.
TEST(DISABLED_CookieChild, Print) {
  // The fixed width of 16 digits is what cookie_of_fresh_process cuts out after the label.
  printf("cookie=%016llx\n", (unsigned long long)__zyrel_security_cookie);
}

std::string cookie_of_fresh_process() {
  // Both values have to come from newly started programs, because a plain fork would copy this
  // process's cookie.
  const std::string out = oru::test::run_self_inherit("DISABLED_CookieChild.Print");
  const size_t at = out.find("cookie=");
  // Skips the seven characters of the label. Without a label the result is empty, and the size
  // checks in the test fail.
  return at == std::string::npos ? "" : out.substr(at + 7, 16);
}

TEST(Cookie, DiffersBetweenProcesses) {
  const std::string a = cookie_of_fresh_process(), b = cookie_of_fresh_process();
  ASSERT_EQ(a.size(), 16u);
  ASSERT_EQ(b.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, "0000000000000000");
}

// The filled upper half shows that type 2 compares 32 bits only. Type 0 differs: 0x100000001
// against 1 is reported as a mismatch.
uint64_t f32(float f) { return std::bit_cast<uint32_t>(f) | 0xDEAD000000000000ull; } // upper half ignored
uint64_t f64(double d) { return std::bit_cast<uint64_t>(d); }

TEST(CpCheck, AgreementReturns) {
  _IPO_Check_CP(0, 0, 0x1234, 1, 0x1234, 2); // second words ignored for single-word types
  _IPO_Check_CP(1, 1, (uint64_t)-5, 0, (uint64_t)-5, 9);
  // The two zeros have different bits, so agreement here means that the comparison is made as
  // floating point.
  _IPO_Check_CP(2, 2, f32(-0.0f), 0, f32(0.0f), 0);
  _IPO_Check_CP(0, 2, f32(1.5f), 0, std::bit_cast<uint32_t>(1.5f), 0);
  _IPO_Check_CP(0, 3, 7, 8, 7, 8);
  _IPO_Check_CP(0, 4, 7, (uint64_t)-8, 7, (uint64_t)-8);
  _IPO_Check_CP(2, 5, f64(0.0), 0, f64(-0.0), 0);
  _IPO_Check_CP(7, 5, f64(2.25), 0, f64(2.25), 0); // an unnamed kind only matters for a report
}

TEST(CpCheck, MismatchReportsOnStandardOutput) {
  struct {
    // Kinds 0, 1 and 2 print as FORMAL, RETURN and GLOBAL, others as UNKNOWN. The type selects the
    // comparison and the print format, and a type above 5 is rejected even when the values are
    // equal.
    uint32_t kind, type;
    // The expected words come first and the actual ones second, and the report prints them in that
    // order. A NaN is a mismatch even against identical bits, as it never equals itself.
    uint64_t e0, e1, a0, a1;
    const char *out;
  } const cases[] = {
      {1, 1, 5, 0, 7, 0, "Constant propagation error (RETURN substitution):\n\tSI32 5 != 7\n"},
      {0, 0, 0xabc, 0, 0x1abc, 0, "Constant propagation error (FORMAL substitution):\n\tI32 abc != 1abc\n"},
      {0, 0, 0x100000001, 0, 1, 0, "Constant propagation error (FORMAL substitution):\n\tI32 100000001 != 1\n"},
      {2, 2, f32(1.5f), 0, f32(2.0f), 0, "Constant propagation error (GLOBAL substitution):\n\tF32 1.500000 != "
                                         "2.000000\n"},
      {2, 2, f32(NAN), 0, f32(NAN), 0, "Constant propagation error (GLOBAL substitution):\n\tF32 nan != nan\n"},
      {0, 3, 1, 2, 1, 3, "Constant propagation error (FORMAL substitution):\n\tI64 1:2 != 1:3\n"},
      {1, 4, (uint64_t)-1, 2, (uint64_t)-1, (uint64_t)-3,
       "Constant propagation error (RETURN substitution):\n\tSI64 -1:2 != -1:-3\n"},
      {0, 5, f64(NAN), 0, f64(NAN), 0, "Constant propagation error (FORMAL substitution):\n\tF64 nan != nan\n"},
      {0, 5, f64(0.25), 0, f64(-8.0), 0, "Constant propagation error (FORMAL substitution):\n\tF64 0.250000 != "
                                         "-8.000000\n"},
      {3, 1, 1, 0, 2, 0, "Constant propagation error (UNKNOWN substitution):\n\tSI32 1 != 2\n"},
      {0xFFFFFFFF, 1, 1, 0, 2, 0, "Constant propagation error (UNKNOWN substitution):\n\tSI32 1 != 2\n"},
      {0, 6, 1, 1, 1, 1, "Bad second argument\n"},
      {0, 0xFFFFFFFF, 1, 1, 1, 1, "Bad second argument\n"},
  };
  for (auto &c : cases) {
    // Standard output is a pipe here, so it is fully buffered: the report must be flushed.
    auto r = run_in_child([&] {
      // Cleared in the child so that the caller's language setting cannot affect the text compared
      // below.
      unsetenv("LANG");
      _IPO_Check_CP(c.kind, c.type, c.e0, c.e1, c.a0, c.a1);
    });
    // Ending by abort does not promise to flush stdio, so a report left in the buffer would be
    // missing from r.out.
    EXPECT_EQ(r.signal, SIGABRT) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
