// strcspn, strspn, strpbrk and strtok against the C library.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "str_test_util.h"

using namespace oru::strtest;

namespace {

// Sets of every length a block scan keeps (0 to 16), one beyond (17) and a long one (40), at
// every offset of a block, so that some cross a 16-byte boundary, over strings of many lengths
// and offsets.
TEST(StrSet, SpansAgainstLibc) {
  alignas(16) char setbuf[80], sbuf[16 + 200];
  const size_t top = emulated() ? 40 : 130;
  for (const Family *f : families())
    for (size_t setlen : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 40})
      for (size_t setoff = 0; setoff < 16; setoff += (emulated() ? 5 : 1)) {
        char *set = setbuf + setoff;
        for (size_t i = 0; i < setlen; i++) set[i] = char('a' + (i * 7) % 26 + (i >= 26 ? -32 : 0));
        set[setlen] = 0;
        for (size_t soff = 0; soff < 16; soff += 3)
          for (size_t len = 0; len <= top; len += 9) {
            char *s = sbuf + soff;
            for (size_t i = 0; i < len; i++) s[i] = char('a' + (i * 13 + len) % 26 - ((i % 5 == 0) ? 32 : 0));
            s[len] = 0;
            SCOPED_TRACE(testing::Message()
                         << f->name << " set " << setlen << "@" << setoff << " len " << len << "@" << soff);
            ASSERT_EQ(strcspn(s, set), m_strcspn(*f, s, set));
            ASSERT_EQ(strspn(s, set), m_strspn(*f, s, set));
            ASSERT_EQ(strpbrk(s, set), m_strpbrk(*f, s, set));
            // A prefix made of every byte of the set, then one outside it.
            if (setlen && len > 3) {
              for (size_t i = 0; i + 1 < len; i++) s[i] = set[(i * 5 + i / setlen) % setlen];
              s[len - 1] = '#';
              ASSERT_EQ(strspn(s, set), m_strspn(*f, s, set));
              ASSERT_EQ(strcspn(s, set), m_strcspn(*f, s, set));
            }
          }
      }
}

// The answer at every place of the first five blocks, after a string start at every offset of a
// block: a byte of the set, one outside it, or the terminator ending the scan. Sets of 15, 16
// and 17 bytes (one chunk, a full chunk, the longest that needs two), aligned and crossing a
// block.
TEST(StrSet, AnswerAtEveryPlaceOfTheFirstBlocks) {
  alignas(16) char setbuf[48], sbuf[16 + 96];
  const char *alpha = "abcdefghijklmnopq";
  for (const Family *f : families())
    for (size_t setlen : {1, 15, 16, 17})
      for (size_t setoff : {0, 9}) {
        char *set = setbuf + setoff;
        memcpy(set, alpha, setlen);
        set[setlen] = 0;
        for (size_t soff = 0; soff < 16; soff += (emulated() ? 5 : 1))
          for (size_t at = 0; at < 80; at++) {
            char *s = sbuf + soff;
            SCOPED_TRACE(testing::Message() << f->name << " set " << setlen << "@" << setoff << " answer "
                                            << at << "@" << soff);
            for (int end : {0, 1}) { // the answer a byte, or the terminator
              memset(s, 'Z', at);
              s[at] = end ? 0 : set[setlen - 1];
              s[at + 1] = 'Z';
              s[at + 2] = 0;
              ASSERT_EQ(strcspn(s, set), m_strcspn(*f, s, set));
              ASSERT_EQ(strpbrk(s, set), m_strpbrk(*f, s, set));
              for (size_t i = 0; i < at; i++) s[i] = set[i % setlen];
              s[at] = end ? 0 : '#';
              ASSERT_EQ(strspn(s, set), m_strspn(*f, s, set));
            }
          }
      }
}

// Strings and sets that end right before unmapped pages.
TEST(StrSet, AtUnmappedPages) {
  GuardPage gs, gt;
  for (const Family *f : families())
    for (size_t len = 0; len < 70; len++) {
      char *s = gs.tail(len + 1);
      for (size_t i = 0; i < len; i++) s[i] = char('a' + i % 7);
      s[len] = 0;
      for (const char *src : {"", "g", "abcdef", "xyz", "0123456789abcde", "0123456789abcdef", "0123456789abcdefq"}) {
        char *set = gt.tail(strlen(src) + 1);
        memcpy(set, src, strlen(src) + 1);
        ASSERT_EQ(strcspn(s, set), m_strcspn(*f, s, set)) << f->name << " " << len << " " << src;
        ASSERT_EQ(strspn(s, set), m_strspn(*f, s, set)) << f->name << " " << len << " " << src;
        ASSERT_EQ(strpbrk(s, set), m_strpbrk(*f, s, set)) << f->name << " " << len << " " << src;
      }
    }
}

std::vector<std::string> tokens(const Family &f, char *s, const char *set) {
  std::vector<std::string> r;
  for (char *t = m_strtok(f, s, set); t; t = m_strtok(f, nullptr, set)) r.push_back(t);
  EXPECT_EQ(nullptr, m_strtok(f, nullptr, set)); // and stays at the end
  return r;
}

std::vector<std::string> libc_tokens(char *s, const char *set) {
  std::vector<std::string> r;
  for (char *t = strtok(s, set); t; t = strtok(nullptr, set)) r.push_back(t);
  return r;
}

TEST(StrTok, Sequences) {
  for (const Family *f : families()) {
    char a[] = "  a,b  ";
    EXPECT_STREQ("a", m_strtok(*f, a, " ,"));
    EXPECT_STREQ("b", m_strtok(*f, nullptr, " ,"));
    EXPECT_EQ(nullptr, m_strtok(*f, nullptr, " ,"));
    EXPECT_EQ(nullptr, m_strtok(*f, nullptr, " ,"));
    char b[] = "x y";
    EXPECT_STREQ("x", m_strtok(*f, b, " ")) << "a new string restarts";
    EXPECT_STREQ("y", m_strtok(*f, nullptr, " "));
    char c[] = ",, ,";
    EXPECT_EQ(nullptr, m_strtok(*f, c, " ,")) << "only delimiters";
    char e[] = "";
    EXPECT_EQ(nullptr, m_strtok(*f, e, " "));
    EXPECT_EQ(nullptr, m_strtok(*f, nullptr, " "));
  }
}

// Random streams with delimiter sets of several sizes (20 bytes: beyond one chunk), compared with
// the C library's tokens; a short-set stream follows a long-set one.
TEST(StrTok, StreamsAgainstLibc) {
  const char *sets[] = {" ", ",;", "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghij0123456789", " ,"};
  for (const Family *f : families())
    for (const char *set : sets)
      for (unsigned seed = 0; seed < 40; seed++) {
        std::string text;
        uint32_t x = seed * 2654435761u + 1;
        for (int i = 0; i < 60; i++) {
          x = x * 1103515245u + 12345u;
          text += char(" ,;aqz09AB"[(x >> 16) % 10]);
        }
        std::string ours = text, ref = text;
        EXPECT_EQ(libc_tokens(ref.data(), set), tokens(*f, ours.data(), set)) << f->name << " set " << set;
        char tail[] = "p q";
        EXPECT_STREQ("p", m_strtok(*f, tail, " ")) << "short set after a stream";
        EXPECT_STREQ("q", m_strtok(*f, nullptr, " "));
      }
}

} // namespace
