// strcpy, stpcpy, strncpy, stpncpy, strcat and strncat through their inline callers, against the
// C library on twin buffers with canaries around the destination.
#include <string.h>

#include <gtest/gtest.h>

#include "str/str_limits.h"
#include "str_test_util.h"

using namespace oru::strtest;

namespace {

constexpr size_t kBuf = 1024;
constexpr char kCanary = char(0xcd);

struct Twin {
  alignas(16) char ours[kBuf];
  alignas(16) char ref[kBuf];
  // Canaries go everywhere first, then the same seed gives both buffers the same prefix, the
  // string that the append routines extend. dst_off + prefix_len must stay below kBuf for the
  // terminator.
  void reset(size_t prefix_len, size_t dst_off) {
    memset(ours, kCanary, kBuf);
    memset(ref, kCanary, kBuf);
    fill_random(ours + dst_off, prefix_len, 7);
    fill_random(ref + dst_off, prefix_len, 7);
    ours[dst_off + prefix_len] = ref[dst_off + prefix_len] = 0;
  }
  bool same() const { return memcmp(ours, ref, kBuf) == 0; }
};

// Natively through the copies' first blocks and on through several groups of their loop.
size_t max_len() { return emulated() ? 70 : 600; }
std::vector<size_t> dst_offsets() {
  if (emulated()) return {0, 5, 15};
  return {0, 1, 2, 3, 4, 7, 8, 9, 13, 15};
}

TEST(StrCopy, UnboundedCopiesEveryLengthAndOffset) {
  alignas(16) static char src[16 + 640];
  static Twin t;
  for (const Family *f : families())
    for (size_t soff = 0; soff < 16; soff++)
      for (size_t len = 0; len <= max_len(); len++) {
        char *s = src + soff;
        fill_random(src, sizeof src, uint32_t(len + 3 * soff));
        s[len] = 0;
        for (size_t doff : dst_offsets()) {
          SCOPED_TRACE(testing::Message() << f->name << " len " << len << " soff " << soff << " doff " << doff);
          t.reset(0, 0);
          ASSERT_EQ(t.ours + doff + 8, m_strcpy(*f, t.ours + doff + 8, s));
          strcpy(t.ref + doff + 8, s);
          ASSERT_TRUE(t.same()) << "strcpy";
          t.reset(0, 0);
          ASSERT_EQ(stpcpy(t.ref + doff + 8, s) - t.ref, m_stpcpy(*f, t.ours + doff + 8, s) - t.ours);
          ASSERT_TRUE(t.same()) << "stpcpy";
          size_t pre = (len * 7 + doff) % 40;
          t.reset(pre, doff);
          m_strcat(*f, t.ours + doff, s);
          strcat(t.ref + doff, s);
          ASSERT_TRUE(t.same()) << "strcat after " << pre;
        }
      }
}

TEST(StrCopy, BoundedCopiesCountsAroundLength) {
  alignas(16) static char src[16 + 640];
  static Twin t;
  for (const Family *f : families())
    for (size_t soff = 0; soff < 16; soff++)
      for (size_t len = 0; len <= max_len(); len += (emulated() ? 3 : 1)) {
        char *s = src + soff;
        fill_random(src, sizeof src, uint32_t(len * 5 + soff));
        s[len] = 0;
        for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(16), size_t(17), len ? len - 1 : 0, len,
                         len + 1, len + 2, len + 20, len + 100}) {
          size_t doff = (len + n + soff) % 16;
          SCOPED_TRACE(testing::Message() << f->name << " len " << len << " soff " << soff << " n " << n);
          t.reset(0, 0);
          m_strncpy(*f, t.ours + doff, s, n);
          strncpy(t.ref + doff, s, n);
          ASSERT_TRUE(t.same()) << "strncpy";
          t.reset(0, 0);
          ASSERT_EQ(stpncpy(t.ref + doff, s, n) - t.ref, m_stpncpy(*f, t.ours + doff, s, n) - t.ours);
          ASSERT_TRUE(t.same()) << "stpncpy";
          size_t pre = (len + n) % 37;
          t.reset(pre, doff);
          m_strncat(*f, t.ours + doff, s, n);
          strncat(t.ref + doff, s, n);
          ASSERT_TRUE(t.same()) << "strncat after " << pre;
        }
      }
}

// strcat's search for the destination's terminator: every start offset, terminators in the first
// block, the next three and the four-block steps after them; the destination's terminator at the
// last byte before an unmapped page.
TEST(StrCopy, ConcatenationAfterDestinationsOfEveryLength) {
  alignas(16) static char src[48];
  static Twin t;
  GuardPage g;
  for (const Family *f : families())
    for (size_t pre = 0; pre <= (emulated() ? 80 : 300); pre++) {
      size_t len = pre % 41;
      fill_random(src, len, uint32_t(pre));
      src[len] = 0;
      for (size_t doff = 0; doff < 16; doff++) {
        SCOPED_TRACE(testing::Message() << f->name << " prefix " << pre << " doff " << doff);
        t.reset(pre, doff);
        m_strcat(*f, t.ours + doff, src);
        strcat(t.ref + doff, src);
        ASSERT_TRUE(t.same());
      }
      char *d = g.tail(pre + 1);
      fill_random(d, pre, uint32_t(pre));
      d[pre] = 0;
      src[0] = 0;
      m_strcat(*f, d, src);
      ASSERT_EQ(0, d[pre]) << f->name << " prefix " << pre;
    }
}

// strncpy pads a short remainder itself and leaves a longer one to its caller: paddings around
// that limit after sources that end in the copies' first blocks and in their group loop.
TEST(StrCopy, PaddingAroundTheLimitOfTheRoutine) {
  constexpr size_t kBig = 2 * ORU_STR_PAD_SHORT + 1024;
  alignas(16) static char src[640], ours[kBig], ref[kBig];
  for (const Family *f : families())
    for (size_t len : {size_t(0), size_t(5), size_t(40), size_t(530), size_t(600)})
      for (size_t pad : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(ORU_STR_PAD_SHORT - 1),
                         size_t(ORU_STR_PAD_SHORT), size_t(ORU_STR_PAD_SHORT + 1), size_t(ORU_STR_PAD_SHORT + 40)}) {
        fill_random(src, len, uint32_t(len + pad));
        src[len] = 0;
        size_t doff = (len + pad) % 16;
        memset(ours, kCanary, kBig);
        memset(ref, kCanary, kBig);
        m_strncpy(*f, ours + doff, src, len + 1 + pad);
        strncpy(ref + doff, src, len + 1 + pad);
        ASSERT_EQ(0, memcmp(ours, ref, kBig)) << f->name << " len " << len << " pad " << pad;
      }
}

// Sources that end right before an unmapped page; the destination also ends at one.
TEST(StrCopy, SourceAndDestinationAtUnmappedPages) {
  GuardPage gs, gd;
  for (const Family *f : families())
    for (size_t len = 0; len <= max_len(); len++) {
      char *s = gs.tail(len + 1);
      fill_random(s, len, uint32_t(len));
      s[len] = 0;
      char *d = gd.tail(len + 1);
      SCOPED_TRACE(testing::Message() << f->name << " len " << len);
      m_strcpy(*f, d, s);
      ASSERT_EQ(0, memcmp(d, s, len + 1));
      ASSERT_EQ(d + len, m_stpcpy(*f, d, s));
      // Wipes the copy left by the calls above, so the next comparison cannot pass on old bytes.
      memset(d, 1, len + 1);
      m_strncpy(*f, d, s, len + 1);
      ASSERT_EQ(0, memcmp(d, s, len + 1));
      ASSERT_EQ(d + len, m_stpncpy(*f, d, s, len + 1));
      d[0] = 0;
      // The count exceeds the room in d, but the append must stop at the source's terminator,
      // which lands on the last mapped byte.
      m_strncat(*f, d, s, len + 5);
      ASSERT_EQ(0, memcmp(d, s, len + 1));
      d[0] = 0;
      m_strcat(*f, d, s);
      ASSERT_EQ(0, memcmp(d, s, len + 1));
    }
}

// The bounded copies from a source of exactly count bytes that ends at an unmapped page.
TEST(StrCopy, UnterminatedSourceAtUnmappedPage) {
  GuardPage g;
  static char d[1280];
  for (const Family *f : families())
    for (size_t n = 0; n <= (emulated() ? 100 : max_len()); n++) {
      char *s = g.tail(n);
      fill_random(s, n, uint32_t(n));
      ASSERT_EQ(d + n, m_stpncpy(*f, d, s, n)) << f->name << " " << n;
      ASSERT_EQ(0, memcmp(d, s, n)) << f->name << " " << n;
      m_strncpy(*f, d, s, n);
      d[n] = 0;
      m_strncat(*f, d, s, n);
      ASSERT_EQ(0, memcmp(d + n, s, n)) << f->name << " " << n;
    }
}

// Long strings through the copies' group loop: lengths around its 64-byte steps and page
// boundaries, every source offset, counts that end just before, at and after the terminator and
// inside a group; the source also ends at an unmapped page (terminated, and counted without one).
TEST(StrCopy, LongStringsThroughTheGroupLoop) {
  constexpr size_t kLong = 9000, kRoom = kLong + 256;
  static char src[16 + kLong + 1], ours[kRoom], ref[kRoom];
  const std::vector<size_t> lens = emulated() ? std::vector<size_t>{700, 1100}
                                              : std::vector<size_t>{575, 576, 577, 1023, 1024, 1025, 1087,
                                                                    4095, 4096, 4097, 4160, 8191, kLong};
  auto check = [&](const char *what, auto &&call) {
    memset(ours, kCanary, kRoom);
    memset(ref, kCanary, kRoom);
    call();
    ASSERT_EQ(0, memcmp(ours, ref, kRoom)) << what;
  };
  GuardPage g(kLong + 1);
  for (const Family *f : families())
    for (size_t len : lens) {
      for (size_t soff = 0; soff < 16; soff += (emulated() ? 5 : 1)) {
        char *s = src + soff;
        fill_random(s, len, uint32_t(len + soff));
        s[len] = 0;
        size_t doff = (len + 3 * soff) % 16;
        char *d = ours + doff, *r = ref + doff;
        SCOPED_TRACE(testing::Message() << f->name << " len " << len << " soff " << soff);
        check("strcpy", [&] { ASSERT_EQ(d, m_strcpy(*f, d, s)); strcpy(r, s); });
        check("stpcpy", [&] { ASSERT_EQ(stpcpy(r, s) - ref, m_stpcpy(*f, d, s) - ours); });
        check("strcat", [&] {
          d[0] = r[0] = 'x', d[1] = r[1] = 0;
          m_strcat(*f, d, s), strcat(r, s);
        });
        for (size_t n : {len - 70, len - 1, len, len + 1, len + 60}) {
          SCOPED_TRACE(testing::Message() << "n " << n);
          check("strncpy", [&] { m_strncpy(*f, d, s, n), strncpy(r, s, n); });
          check("stpncpy", [&] { ASSERT_EQ(stpncpy(r, s, n) - ref, m_stpncpy(*f, d, s, n) - ours); });
          check("strncat", [&] {
            d[0] = r[0] = 0;
            m_strncat(*f, d, s, n), strncat(r, s, n);
          });
        }
      }
      char *s = g.tail(len + 1);
      fill_random(s, len, uint32_t(len));
      s[len] = 0;
      ASSERT_EQ(ours + len, m_stpcpy(*f, ours, s)) << f->name << " len " << len;
      ASSERT_EQ(0, memcmp(ours, s, len + 1)) << f->name << " len " << len;
      s = g.tail(len);
      fill_random(s, len, uint32_t(len));
      ASSERT_EQ(ours + len, m_stpncpy(*f, ours, s, len)) << f->name << " len " << len;
      ASSERT_EQ(0, memcmp(ours, s, len)) << f->name << " len " << len;
    }
}

} // namespace
