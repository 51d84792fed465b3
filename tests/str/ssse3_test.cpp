// The complete SSSE3 copies: every source length and pair of offsets, exactly the bytes they must
// write; the bounded ones against the C library; sources and destinations at unmapped pages.
#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include "str_test_util.h"

// Drives the SSSE3 copies through m_ssse3, which loads the registers and checks that the others
// come back intact. Most tests fill the whole destination and a reference buffer with the same
// canary, build the expected result in the reference, and compare the full buffers, so a stray
// write before or after the copy shows up too. Guard-page tests cover reads and writes past the
// end instead. The declarations are weak, so a routine that is not linked in has a null address,
// and each test starts by asking have_ssse3 and skips itself on false.
extern "C" __attribute__((weak)) void __zyrel_ssse3_strcpy(), __zyrel_ssse3_stpcpy(), __zyrel_ssse3_strncpy(),
    __zyrel_ssse3_stpncpy(), __zyrel_ssse3_strrchr(), __zyrel_sse2_strrchr();

using namespace oru::strtest;

namespace {

// The processor must have the instructions and the routine must be linked in; the address of
// strcpy answers for the whole family.
bool have_ssse3() { return __builtin_cpu_supports("ssse3") && __zyrel_ssse3_strcpy; }

// Non-zero, so a terminator or padding byte written by mistake differs from it.
constexpr char kCanary = char(0xcd);

TEST(Ssse3Copy, EveryLengthAndOffsetPair) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  alignas(16) static char src[16 + 128], dst[16 + 160], ref[16 + 160];
  const size_t step = emulated() ? 3 : 1;
  // The largest case ends at 15 + 100, inside both buffers with room to spare for detecting an
  // overrun.
  for (size_t len = 0; len <= 100; len++)
    for (size_t so = 0; so < 16; so += step)
      for (size_t dof = 0; dof < 16; dof++) {
        // Refilling removes the terminator of the previous round. The fill has no zero bytes, so
        // the one at so + len is the only one, and non-zero bytes follow it.
        fill_random(src, sizeof src, uint32_t(len * 3 + so));
        const char *s = src + so;
        src[so + len] = 0;
        for (int stp = 0; stp < 2; stp++) {
          memset(dst, kCanary, sizeof dst);
          memset(ref, kCanary, sizeof ref);
          memcpy(ref + dof, s, len + 1);
          char *r =
              m_ssse3(stp ? (const void *)__zyrel_ssse3_stpcpy : (const void *)__zyrel_ssse3_strcpy, dst + dof, s);
          // stpcpy returns the address of the terminator, strcpy the start of the destination.
          ASSERT_EQ(stp ? dst + dof + len : dst + dof, r) << "len " << len << " so " << so << " do " << dof;
          ASSERT_EQ(0, memcmp(dst, ref, sizeof dst))
              << (stp ? "stpcpy" : "strcpy") << " len " << len << " so " << so << " do " << dof;
        }
      }
}

TEST(Ssse3Copy, BoundedCountsAgainstLibc) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  // The largest count is 100 + 200 and the largest offset 15, so zero padding reaches byte 315 of
  // 416.
  alignas(16) static char src[16 + 128], dst[16 + 400], ref[16 + 400];
  for (size_t len = 0; len <= 100; len += (emulated() ? 7 : 1))
    for (size_t so = 0; so < 16; so += 3)
      for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(16), size_t(17), len / 2,
                       len ? len - 1 : 0, len, len + 1, len + 15, len + 100, len + 200}) {
        // Varies the destination offset without another loop: len 10, n 17 and so 3 give 30 % 16 =
        // 14.
        size_t dof = (len + n + so) % 16;
        fill_random(src, sizeof src, uint32_t(len + so));
        const char *s = src + so;
        src[so + len] = 0;
        for (int stp = 0; stp < 2; stp++) {
          memset(dst, kCanary, sizeof dst);
          memset(ref, kCanary, sizeof ref);
          // The library pads with zeros up to n, so the comparison below also checks the routine's
          // padding.
          char *want = stp ? stpncpy(ref + dof, s, n) : strncpy(ref + dof, s, n);
          char *r =
              m_ssse3(stp ? (const void *)__zyrel_ssse3_stpncpy : (const void *)__zyrel_ssse3_strncpy, dst + dof, s, n);
          ASSERT_EQ(want - ref, r - dst) << (stp ? "stpncpy" : "strncpy") << " len " << len << " n " << n;
          ASSERT_EQ(0, memcmp(dst, ref, sizeof dst)) << (stp ? "stpncpy" : "strncpy") << " len " << len << " n " << n;
        }
      }
}

TEST(Ssse3Copy, TheCasesThatMatter) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  char d[128];
  memset(d, kCanary, sizeof d);
  m_ssse3((const void *)__zyrel_ssse3_strncpy, d, "abc", 0);
  EXPECT_EQ(kCanary, d[0]) << "a count of 0 writes nothing";
  // d[4] still holds the canary from the memset, because the call with count 0 wrote nothing.
  m_ssse3((const void *)__zyrel_ssse3_strncpy, d, "abcdef", 4);
  EXPECT_EQ(0, memcmp(d, "abcd", 4));
  EXPECT_EQ(kCanary, d[4]) << "no terminator when the count is shorter";
  memset(d, kCanary, sizeof d);
  m_ssse3((const void *)__zyrel_ssse3_strncpy, d, "abc", 100);
  EXPECT_EQ(0, memcmp(d, "abc", 3));
  for (int i = 3; i < 100; i++) ASSERT_EQ(0, d[i]) << i;
  EXPECT_EQ(kCanary, d[100]);
  memset(d, kCanary, sizeof d);
  // With no terminator inside the count, the result is d + n.
  EXPECT_EQ(d + 5, m_ssse3((const void *)__zyrel_ssse3_stpncpy, d, "hello", 5));
  EXPECT_EQ(kCanary, d[5]);
  memset(d, kCanary, sizeof d);
  EXPECT_EQ(d, m_ssse3((const void *)__zyrel_ssse3_stpcpy, d, ""));
  EXPECT_EQ(0, d[0]);
  EXPECT_EQ(kCanary, d[1]);
  // Both names must lead to the same code.
  EXPECT_EQ((const void *)__zyrel_ssse3_strrchr, (const void *)__zyrel_sse2_strrchr);
}

// Long strings through the group loop: lengths around its 64-byte steps and page boundaries,
// every source offset with a destination offset that changes with it, counts that end before,
// at and after the terminator and inside a group, against the C library; the source also ends
// at an unmapped page, terminated and counted without a terminator.
TEST(Ssse3Copy, LongStringsThroughTheGroupLoop) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  // The extra 256 bytes hold the largest offset, 15, plus padding up to len + 60.
  constexpr size_t kLong = 9000, kRoom = kLong + 256;
  static char src[16 + kLong + 1], ours[kRoom], ref[kRoom];
  const std::vector<size_t> lens = emulated() ? std::vector<size_t>{300, 4097}
                                              : std::vector<size_t>{127, 128, 129, 1023, 4095, 4096, 4097, 4160, kLong};
  GuardPage g(kLong + 1);
  for (size_t len : lens) {
    for (size_t soff = 0; soff < 16; soff += (emulated() ? 5 : 1)) {
      char *s = src + soff;
      fill_random(s, len, uint32_t(len + soff));
      s[len] = 0;
      // Since 3 is odd, stepping soff through 0 to 15 gives every destination offset once; len 127
      // with soff 5 gives 142 % 16 = 14.
      const size_t doff = (len + 3 * soff) % 16;
      SCOPED_TRACE(testing::Message() << "len " << len << " soff " << soff);
      // Here 0 is no count but selects the unbounded copies. The shortest length is 127, so len -
      // 70 cannot wrap.
      for (size_t n : {size_t(0), len - 70, len - 1, len, len + 1, len + 60}) {
        for (bool stp : {false, true}) {
          memset(ours, kCanary, kRoom);
          memset(ref, kCanary, kRoom);
          char *d = ours + doff, *r = ref + doff, *got, *want;
          if (n == 0) {
            got = m_ssse3(stp ? (const void *)__zyrel_ssse3_stpcpy : (const void *)__zyrel_ssse3_strcpy, d, s);
            want = stp ? stpcpy(r, s) : strcpy(r, s);
          } else {
            got = m_ssse3(stp ? (const void *)__zyrel_ssse3_stpncpy : (const void *)__zyrel_ssse3_strncpy, d, s, n);
            want = stp ? stpncpy(r, s, n) : strncpy(r, s, n);
          }
          ASSERT_EQ(want - ref, got - ours) << "n " << n << (stp ? " stp" : "");
          ASSERT_EQ(0, memcmp(ours, ref, kRoom)) << "n " << n << (stp ? " stp" : "");
        }
      }
    }
    char *s = g.tail(len + 1);
    fill_random(s, len, uint32_t(len));
    s[len] = 0;
    ASSERT_EQ(ours + len, m_ssse3((const void *)__zyrel_ssse3_stpcpy, ours, s)) << len;
    ASSERT_EQ(0, memcmp(ours, s, len + 1)) << len;
    // One byte later than before: the last source byte is now the last mapped one, and no
    // terminator is written.
    s = g.tail(len);
    fill_random(s, len, uint32_t(len));
    ASSERT_EQ(ours + len, m_ssse3((const void *)__zyrel_ssse3_stpncpy, ours, s, len)) << len;
    ASSERT_EQ(0, memcmp(ours, s, len)) << len;
  }
}

TEST(Ssse3Copy, AtUnmappedPages) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  GuardPage gs, gd;
  for (size_t len = 0; len <= 100; len++) {
    char *s = gs.tail(len + 1);
    fill_random(s, len, uint32_t(len));
    s[len] = 0;
    // The terminator lands on the last mapped byte, so a store that is too wide faults.
    char *d = gd.tail(len + 1);
    ASSERT_EQ(d, m_ssse3((const void *)__zyrel_ssse3_strcpy, d, s));
    ASSERT_EQ(0, memcmp(d, s, len + 1));
    ASSERT_EQ(d + len, m_ssse3((const void *)__zyrel_ssse3_stpncpy, d, s, len + 1));
    // Eight bytes of padding follow the terminator and end exactly at the trap.
    char *d2 = gd.tail(len + 9);
    m_ssse3((const void *)__zyrel_ssse3_strncpy, d2, s, len + 9);
    ASSERT_EQ(0, memcmp(d2, s, len + 1));
  }
}

// A source of exactly count bytes without a terminator, ending at an unmapped page: the bounded
// copies read nothing beyond it.
TEST(Ssse3Copy, UnterminatedSourceAtUnmappedPage) {
  if (!have_ssse3()) GTEST_SKIP() << "no SSSE3";
  GuardPage g;
  static char d[256];
  for (size_t n = 0; n <= 100; n++) {
    // For n = 0 this is the trap address itself, so reading even one byte faults.
    char *s = g.tail(n);
    fill_random(s, n, uint32_t(n));
    ASSERT_EQ(d + n, m_ssse3((const void *)__zyrel_ssse3_stpncpy, d, s, n)) << n;
    ASSERT_EQ(0, memcmp(d, s, n)) << n;
    ASSERT_EQ(d, m_ssse3((const void *)__zyrel_ssse3_strncpy, d, s, n)) << n;
  }
}

} // namespace
