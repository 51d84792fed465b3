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
  void reset(size_t prefix_len, size_t dst_off) {
    memset(ours, kCanary, kBuf);
    memset(ref, kCanary, kBuf);
    fill_random(ours + dst_off, prefix_len, 7);
    fill_random(ref + dst_off, prefix_len, 7);
    ours[dst_off + prefix_len] = ref[dst_off + prefix_len] = 0;
  }
  bool same() const { return memcmp(ours, ref, kBuf) == 0; }
};

// Natively past the copies' short paths (512 bytes) into their bodies.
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
// that limit after sources that end in the entry's short path and in the body.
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
      memset(d, 1, len + 1);
      m_strncpy(*f, d, s, len + 1);
      ASSERT_EQ(0, memcmp(d, s, len + 1));
      ASSERT_EQ(d + len, m_stpncpy(*f, d, s, len + 1));
      d[0] = 0;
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

} // namespace
