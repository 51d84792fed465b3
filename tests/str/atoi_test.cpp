// The number parser (atoi, atol, atoll are one routine): cases, overflow and errno.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "str_test_util.h"

using namespace oru::strtest;

namespace {

// Both tests run the number parser of each family that has one and check the returned value
// together with errno, since a clamped result such as INT64_MAX is also a legal value. The first
// walks a fixed table of texts and expected results; the second builds random texts and takes
// strtoll as the reference. errno is set just before each call, so what is read afterwards belongs
// to that call.
struct Case {
  const char *text;
  int64_t value;
  bool erange;
};

const Case kCases[] = {
    {"   -42abc", -42, false},
    {"+", 0, false},
    {"-", 0, false},
    {"", 0, false},
    {"abc", 0, false},
    {"\t\n\v\f\r 17", 17, false},
    {"+-3", 0, false},
    {"- 3", 0, false},
    {"0", 0, false},
    {"000000000000000123", 123, false},
    {"1234567890123456", 1234567890123456, false},
    {"12345678901234567", 12345678901234567, false},
    {"9223372036854775807", INT64_MAX, false},
    {"9223372036854775808", INT64_MAX, true},
    {"-9223372036854775808", INT64_MIN, false},
    {"-9223372036854775809", INT64_MIN, true},
    {"99999999999999999999", INT64_MAX, true},
    {"-99999999999999999999", INT64_MIN, true},
    {"18446744073709551615", INT64_MAX, true},
    {"00000000000000000000"
     "1",
     INT64_MAX, true},                 // more than 19 digits, leading zeros count
    {"0000000000000000001", 1, false}, // 19 digits
    {"-0000000000000000001", -1, false},
    {"9999999999999999999", INT64_MAX, true},
    {"1000000000000000000", 1000000000000000000, false},
    {"12345678x9", 12345678, false},
    {"123456789", 123456789, false},
};

TEST(StrAtoi, Cases) {
  alignas(16) char buf[96];
  for (const Family *f : families()) {
    if (!f->atoi) continue;
    for (const void *fn : {f->atoi, f->atol, f->atoll})
      for (const Case &c : kCases)
        for (size_t off = 0; off < 16; off++) {
          memset(buf, 0, sizeof buf); // zeros before the string must not end it
          strcpy(buf + off, c.text);
          // A nonzero marker shows that a successful parse leaves errno alone: a routine that
          // cleared it to 0 would fail just like one that wrongly set ERANGE.
          errno = 1234;
          int64_t v = m_atoi(*f, fn, buf + off);
          EXPECT_EQ(c.value, v) << "\"" << c.text << "\" off " << off;
          EXPECT_EQ(c.erange ? ERANGE : 1234, errno) << "\"" << c.text << "\" off " << off;
        }
  }
}

// Random numbers of every digit count, with leading whitespace and signs, against strtoll; also
// placed right before an unmapped page.
TEST(StrAtoi, RandomAgainstStrtoll) {
  GuardPage g;
  for (const Family *f : families()) {
    if (!f->atoi) continue;
    uint64_t x = 88172645463325252ull;
    for (int i = 0; i < (emulated() ? 400 : 20000); i++) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::string s(x % 5, " \t\n"[x % 3]);
      if (x & 64) s += (x & 128) ? '-' : '+';
      // At most 19 digits, because from 20 on the parser reports overflow even for leading zeros,
      // while strtoll reads nineteen zeros and a 1 as 1. Nineteen nines still exceed INT64_MAX, so
      // ERANGE stays reachable.
      unsigned digits = 1 + unsigned(x >> 20) % 19;
      uint64_t y = x * 0x9e3779b97f4a7c15ull;
      for (unsigned d = 0; d < digits; d++, y /= 10) s += char('0' + y % 10);
      if (x & 256) s += "z9";
      char *p = g.tail(s.size() + 1);
      memcpy(p, s.c_str(), s.size() + 1);
      // strtoll leaves errno untouched on success, so an ERANGE from an earlier round would be
      // taken for this one's.
      errno = 0;
      long long ref = strtoll(p, nullptr, 10);
      int ref_errno = errno;
      errno = 0;
      ASSERT_EQ(ref, m_atoi(*f, f->atoi, p)) << s;
      ASSERT_EQ(ref_errno, errno) << s;
    }
  }
}

} // namespace
