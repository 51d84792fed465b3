// Differential fuzzer: every string routine of every family this processor runs, called through
// its inline-caller model (with the register check), against its C library twin. The input is
// split into a string and a set; a few bytes pick the offsets, counts and characters. Strings end
// right before an unmapped page, so an over-read faults.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "str_test_util.h"

using namespace oru::strtest;

extern "C" void __zyrel_ssse3_strcpy(), __zyrel_ssse3_stpcpy(), __zyrel_ssse3_strncpy(), __zyrel_ssse3_stpncpy();

namespace {

[[noreturn]] void fail(const char *fam, const char *what) {
  fprintf(stderr, "mismatch: %s %s\n", fam, what);
  abort();
}
#define SAME(a, b, what)                                                                                               \
  do {                                                                                                                 \
    if ((a) != (b)) fail(f->name, what);                                                                               \
  } while (0)

int sign(int v) { return (v > 0) - (v < 0); }

// The number parser's rule: the C library's value, except that more than 19 digits (leading
// zeros included) are always an overflow.
long long want_number(const char *s, int *err) {
  const char *p = s;
  while (*p == ' ' || (*p >= 9 && *p <= 13)) p++;
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') p++;
  size_t digits = strspn(p, "0123456789");
  if (digits > 19) {
    *err = ERANGE;
    return neg ? INT64_MIN : INT64_MAX;
  }
  errno = 0;
  long long v = strtoll(s, nullptr, 10);
  *err = errno;
  return digits ? v : 0;
}

GuardPage &page_a() {
  static GuardPage g;
  return g;
}
GuardPage &page_b() {
  static GuardPage g;
  return g;
}
GuardPage &page_c() {
  static GuardPage g;
  return g;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 1500) return 0;
  const unsigned knobs = data[0] | data[1] << 8;
  const int c = data[2];
  data += 3, size -= 3;
  // The string and the set are separated by the first 0xff byte (the set is empty without one).
  const uint8_t *cut = static_cast<const uint8_t *>(memchr(data, 0xff, size));
  size_t slen = cut ? size_t(cut - data) : size, setlen = cut ? size - slen - 1 : 0;
  if (setlen > 64) setlen = 64;
  std::string str(reinterpret_cast<const char *>(data), slen),
      set(reinterpret_cast<const char *>(cut ? cut + 1 : data), setlen);
  str = str.c_str(), set = set.c_str(); // up to an embedded zero

  char *s = page_a().tail(str.size() + 1);
  memcpy(s, str.c_str(), str.size() + 1);
  char *setp = page_b().tail(set.size() + 1);
  memcpy(setp, set.c_str(), set.size() + 1);
  const size_t len = str.size();
  const size_t n = knobs % 512;
  const size_t doff = (knobs >> 9) & 15;
  static char ours[2048], ref[2048];
  // The first n bytes of the string without a terminator, ending at an unmapped page.
  char *raw = n <= len ? page_c().tail(n) : nullptr;
  if (raw) memcpy(raw, s, n);

  for (const Family *f : families()) {
    SAME(strlen(s), m_strlen(*f, s), "strlen");
    SAME(s + len, m_strend(*f, s), "strend");
    SAME(strnlen(s, n), m_strnlen(*f, s, n), "strnlen");
    SAME(strchr(s, c), m_strchr(*f, s, c), "strchr");
    SAME(strrchr(s, c), m_strrchr(*f, s, c), "strrchr");
    SAME(strcspn(s, setp), m_strcspn(*f, s, setp), "strcspn");
    SAME(strspn(s, setp), m_strspn(*f, s, setp), "strspn");
    SAME(strpbrk(s, setp), m_strpbrk(*f, s, setp), "strpbrk");
    SAME(sign(strncmp(s, setp, n)), sign(m_strncmp(*f, s, setp, n)), "strncmp");
    SAME(sign(strncmp(setp, s, n)), sign(m_strncmp(*f, setp, s, n)), "strncmp");

    memset(ours, 0x5a, sizeof ours), memset(ref, 0x5a, sizeof ref);
    m_strcpy(*f, ours + doff, s), strcpy(ref + doff, s);
    SAME(0, memcmp(ours, ref, sizeof ours), "strcpy");
    SAME(m_stpcpy(*f, ours + doff, s) - ours, stpcpy(ref + doff, s) - ref, "stpcpy");
    SAME(m_stpncpy(*f, ours + doff, s, n) - ours, stpncpy(ref + doff, s, n) - ref, "stpncpy");
    SAME(0, memcmp(ours, ref, sizeof ours), "stpncpy");
    m_strncpy(*f, ours + doff, s, n), strncpy(ref + doff, s, n);
    SAME(0, memcmp(ours, ref, sizeof ours), "strncpy");
    memcpy(ours + doff, setp, set.size() + 1), memcpy(ref + doff, setp, set.size() + 1);
    m_strcat(*f, ours + doff, s), strcat(ref + doff, s);
    SAME(0, memcmp(ours, ref, sizeof ours), "strcat");
    m_strncat(*f, ours + doff, s, n), strncat(ref + doff, s, n);
    SAME(0, memcmp(ours, ref, sizeof ours), "strncat");

    // The oracle keeps its own state: the SSE2 tokenizer hands long sets to the C library's strtok.
    if (raw) {
      SAME(m_stpncpy(*f, ours + doff, raw, n) - ours, stpncpy(ref + doff, raw, n) - ref, "stpncpy raw");
      SAME(0, memcmp(ours, ref, sizeof ours), "stpncpy raw");
      SAME(n, m_strnlen(*f, raw, n), "strnlen raw");
    }
    std::string a = str, b = str;
    char *save;
    char *x = m_strtok(*f, a.data(), setp), *y = strtok_r(b.data(), setp, &save);
    for (;;) {
      SAME(x ? x - a.data() : -1, y ? y - b.data() : -1, "strtok");
      if (!x) break;
      x = m_strtok(*f, nullptr, setp), y = strtok_r(nullptr, setp, &save);
    }
    SAME(0, memcmp(a.data(), b.data(), a.size()), "strtok");

    if (f->atoi) {
      int err;
      long long want = want_number(s, &err);
      errno = 0;
      SAME(want, m_atoi(*f, f->atoi, s), "atoi");
      SAME(err, errno, "atoi errno");
    }
  }
  if (__builtin_cpu_supports("ssse3")) {
    const char *fam = "ssse3";
    struct {
      const char *name;
    } fake{fam};
    auto *f = &fake;
    memset(ours, 0x5a, sizeof ours), memset(ref, 0x5a, sizeof ref);
    SAME(m_ssse3((const void *)__zyrel_ssse3_strcpy, ours + doff, s), ours + doff, "strcpy");
    strcpy(ref + doff, s);
    SAME(0, memcmp(ours, ref, sizeof ours), "strcpy");
    SAME(m_ssse3((const void *)__zyrel_ssse3_stpcpy, ours + doff, s) - ours, stpcpy(ref + doff, s) - ref, "stpcpy");
    SAME(m_ssse3((const void *)__zyrel_ssse3_stpncpy, ours + doff, s, n) - ours, stpncpy(ref + doff, s, n) - ref,
         "stpncpy");
    SAME(0, memcmp(ours, ref, sizeof ours), "stpncpy");
    m_ssse3((const void *)__zyrel_ssse3_strncpy, ours + doff, s, n + 300), strncpy(ref + doff, s, n + 300);
    SAME(0, memcmp(ours, ref, sizeof ours), "strncpy");
    if (raw) {
      SAME(m_ssse3((const void *)__zyrel_ssse3_stpncpy, ours + doff, raw, n) - ours, stpncpy(ref + doff, raw, n) - ref,
           "stpncpy raw");
      SAME(0, memcmp(ours, ref, sizeof ours), "stpncpy raw");
    }
  }
  return 0;
}
