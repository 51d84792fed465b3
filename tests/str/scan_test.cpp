// strlen, strend, strnlen, strchr and strrchr through their inline callers, against the C library.
#include <string.h>

#include <gtest/gtest.h>

#include "str_test_util.h"

using namespace oru::strtest;

namespace {

size_t max_len() { return emulated() ? 80 : 300; }

// Every length at every offset within a block, with random contents.
TEST(StrScan, LengthsAndOffsets) {
  alignas(16) static char buf[16 + 320 + 64];
  for (const Family *f : families())
    for (size_t off = 0; off < 16; off++)
      for (size_t len = 0; len <= max_len(); len++) {
        char *s = buf + off;
        fill_random(buf, sizeof buf, uint32_t(len * 31 + off));
        s[len] = 0;
        SCOPED_TRACE(testing::Message() << f->name << " len " << len << " off " << off);
        ASSERT_EQ(strlen(s), m_strlen(*f, s));
        ASSERT_EQ(s + len, m_strend(*f, s));
        for (size_t max : {len, len + 1, len ? len - 1 : 0, size_t(0), size_t(16), len + 40, size_t(-1) / 2, size_t(-1),
                           size_t(-1) - len})
          ASSERT_EQ(strnlen(s, max), m_strnlen(*f, s, max)) << "max " << max;
        // A character that occurs twice, one that does not, one above 0x7f and the terminator.
        if (len > 2) s[len / 3] = s[len - 1] = char(0xe9);
        for (int c : {0xe9, 0x01, 0x80, 0})
          if (c != 0x01 || !memchr(s, 1, len)) {
            ASSERT_EQ(strchr(s, c), m_strchr(*f, s, c)) << "c " << c;
            ASSERT_EQ(strrchr(s, c), m_strrchr(*f, s, c)) << "c " << c;
            ASSERT_EQ(strchr(s, c), m_strchr(*f, s, c, true)) << "c " << c << " copies";
          }
      }
}

// Strings whose terminator is the last byte before an unmapped page: no read may reach it.
TEST(StrScan, EndBeforeUnmappedPage) {
  GuardPage g;
  for (const Family *f : families())
    for (size_t len = 0; len <= max_len(); len++) {
      char *s = g.tail(len + 1);
      fill_random(s, len, uint32_t(len));
      s[len] = 0;
      SCOPED_TRACE(testing::Message() << f->name << " len " << len);
      ASSERT_EQ(len, m_strlen(*f, s));
      ASSERT_EQ(s + len, m_strend(*f, s));
      ASSERT_EQ(len, m_strnlen(*f, s, len + 100));
      ASSERT_EQ(strchr(s, 0x7f), m_strchr(*f, s, 0x7f));
      ASSERT_EQ(strrchr(s, 'q'), m_strrchr(*f, s, 'q'));
      ASSERT_EQ(s + len, m_strchr(*f, s, 0));
      ASSERT_EQ(s + len, m_strrchr(*f, s, 0));
    }
}

// strlen and strnlen may be handed an examined block that is not aligned: the scan then starts
// 16 bytes on, mid-block, and goes on past it (also with a maximum that wraps the address space).
TEST(StrScan, UnalignedExaminedBlock) {
  alignas(16) static char buf[16 + 320 + 64];
  auto u = [](const void *p) { return uint64_t(uintptr_t(p)); };
  for (const Family *f : families())
    for (size_t k : {1, 7, 15})
      for (size_t len = 16 + k; len <= max_len(); len++) {
        const char *s = buf, *blk = buf + k; // the caller has looked at [s, blk + 16)
        fill_random(buf, sizeof buf, uint32_t(len * 7 + k));
        buf[len] = 0;
        SCOPED_TRACE(testing::Message() << f->name << " len " << len << " k " << k);
        ASSERT_EQ(len, invoke("strlen", f->strlen, {{RAX, u(blk)}, {RDX, u(s)}}, {RAX}).gpr[RAX]);
        for (size_t max : {len - 1, len, len + 1, size_t(-1) / 2, size_t(-1)})
          if (max > 16 + k)
            ASSERT_EQ(strnlen(s, max),
                      invoke("strnlen", f->strnlen, {{RAX, u(blk)}, {RCX, u(s) + max}, {RDX, max}}, {RAX}).gpr[RAX])
                << "max " << max;
      }
}

// strnlen over a buffer without a terminator that ends at an unmapped page: only the maximum.
TEST(StrScan, StrnlenUnterminatedBuffer) {
  GuardPage g;
  for (const Family *f : families())
    for (size_t max = 0; max <= max_len(); max++) {
      char *s = g.tail(max);
      fill_random(s, max, uint32_t(max));
      ASSERT_EQ(max, m_strnlen(*f, s, max)) << f->name << " max " << max;
    }
}

// The terminator just past the maximum, at it and just before it.
TEST(StrScan, StrnlenAroundMaximum) {
  alignas(16) char buf[256];
  for (const Family *f : families())
    for (size_t off = 0; off < 16; off++)
      for (size_t max : {17, 31, 32, 33, 64, 100, 200}) {
        for (long d : {-1, 0, 1}) {
          fill_random(buf, sizeof buf, uint32_t(max));
          buf[sizeof buf - 1] = 0;
          char *s = buf + off;
          s[max + d] = 0;
          ASSERT_EQ(strnlen(s, max), m_strnlen(*f, s, max))
              << f->name << " off " << off << " max " << max << " d " << d;
        }
      }
}

// One or two occurrences at every place of a long string: the last one may lie in any block
// before the terminator's, or in the terminator's block itself.
TEST(StrScan, StrrchrLastOccurrenceAtEveryPlace) {
  alignas(64) static char buf[64 + 400];
  const size_t len = emulated() ? 150 : 330;
  for (const Family *f : families())
    for (size_t off : {0, 5, 10, 15, 48}) {
      char *s = buf + off;
      for (size_t pos = 0; pos < len; pos++) {
        memset(buf, 'a', sizeof buf);
        s[len] = 0;
        s[pos] = 'x';
        ASSERT_EQ(s + pos, m_strrchr(*f, s, 'x')) << f->name << " off " << off << " pos " << pos;
        s[pos / 2] = 'x';
        ASSERT_EQ(s + pos, m_strrchr(*f, s, 'x')) << f->name << " off " << off << " pos " << pos << " twice";
        s[len + 1 + pos % 40] = 'x'; // after the terminator: never seen
        ASSERT_EQ(s + pos, m_strrchr(*f, s, 'x')) << f->name << " off " << off << " pos " << pos << " after";
      }
    }
}

// strchr's first occurrence at every place of a string that spans several 64-byte groups, with
// a second one further on and one just past the terminator (never seen).
TEST(StrScan, StrchrFirstOccurrenceAtEveryPlace) {
  alignas(64) static char buf[64 + 400];
  const size_t len = emulated() ? 150 : 330;
  for (const Family *f : families())
    for (size_t off : {0, 1, 15, 16, 48, 63}) {
      char *s = buf + off;
      for (size_t pos = 0; pos <= len; pos++) {
        memset(buf, 'a', sizeof buf);
        s[len] = 0;
        s[len + 1] = 'x';
        ASSERT_EQ(pos == len ? nullptr : s + pos, (s[pos] = pos == len ? 0 : 'x', m_strchr(*f, s, 'x')))
            << f->name << " off " << off << " pos " << pos;
        s[pos + (len - pos) / 2] = 'x';
        if (pos < len) ASSERT_EQ(s + pos, m_strchr(*f, s, 'x')) << f->name << " off " << off << " pos " << pos;
      }
    }
}

// strrchr must ignore a match that follows the terminator in the same block.
TEST(StrScan, StrrchrIgnoresBytesAfterTerminator) {
  alignas(16) char buf[64];
  for (const Family *f : families())
    for (size_t end = 17; end < 31; end++) {
      memset(buf, 'a', sizeof buf);
      buf[3] = 'x';
      buf[end] = 0;
      buf[end + 1] = 'x';
      ASSERT_EQ(buf + 3, m_strrchr(*f, buf, 'x')) << f->name << " end " << end;
      ASSERT_EQ(nullptr, m_strchr(*f, buf + 4, 'x')) << f->name << " end " << end;
    }
}

} // namespace

namespace {
// The families under test are the ones this processor can run; on an emulated model that set is
// known, so nothing is skipped by mistake.
TEST(StrFamilies, ThoseTheProcessorRuns) {
  std::string names;
  for (const Family *f : families()) names += std::string(f->name) + " ";
  RecordProperty("families", names);
  EXPECT_NE(names.find("sse2"), std::string::npos) << names;
  const char *model = getenv("ORU_EMULATED_MODEL");
  if (!model) {
    EXPECT_NE(names.find("sse4"), std::string::npos) << names;
    return;
  }
  bool sse42 = std::string(model) != "sse2" && std::string(model) != "ssse3";
  EXPECT_EQ(sse42, names.find("sse4") != std::string::npos) << model << ": " << names;
}
} // namespace
