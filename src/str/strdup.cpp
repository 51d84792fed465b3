// strdup of the string families: the length with the entry points' terminator scan, the copy
// through the library's fast memcpy entry point.
#include <stdlib.h>

#include "str/str_body.h"

extern "C" void *_zyrel_fast_memcpy(void *, const void *, size_t);

namespace {

// Allocates length + 1 bytes and copies the string with its terminator; 0 when malloc fails.
__attribute__((ms_abi)) char *dup_of(const char *s, const char *end) {
  size_t n = size_t(end - s) + 1;
  void *p = reinterpret_cast<void *>(oru::str::libc_call(reinterpret_cast<const void *>(&malloc), n));
  if (!p) return nullptr;
  oru::str::libc_call(reinterpret_cast<const void *>(&_zyrel_fast_memcpy), uintptr_t(p), uintptr_t(s), n);
  return static_cast<char *>(p);
}

} // namespace

ORU_STR_BODY char *__liboru_sse4_strdup_body(const char *s) { return dup_of(s, oru::str::scan_end(s)); }
ORU_STR_BODY char *__liboru_sse2_strdup_body(const char *s) { return dup_of(s, oru::str::scan_end(s)); }
