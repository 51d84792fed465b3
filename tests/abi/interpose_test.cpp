// A program that defines its own copy of a variant gets its own definition from the fast memory
// entry points, as from any shared library function it replaces.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cpu/dispatch_registry.h"
#include "oru/oru.h"

extern "C" {
// Each fast entry point is called once, and the program's own copy of whichever variant it reaches
// writes its name into a shared string. The test compares that string with the name the library's
// own selection rule gives for this processor. An empty string on both sides means that the C
// library's function was taken, so the string has to be cleared before each call.
void *_zyrel_fast_memcpy(void *, const void *, size_t);
void *_zyrel_fast_memmove(void *, const void *, size_t);
void *_zyrel_fast_memset(void *, int, size_t);
}

namespace {
std::string called;
}

extern "C" {
// The stringified name lands in the shared string, so it can be compared directly with a registry
// row's result text.
#define ORU_REPLACE_COPY(name)                                                                                         \
  void *name(void *d, const void *s, size_t n) {                                                                       \
    called = #name;                                                                                                    \
    for (size_t i = 0; i < n; ++i) ((char *)d)[i] = ((const char *)s)[i];                                              \
    return d;                                                                                                          \
  }
// If a selector picks a __zyrel_ variant that has no replacement here, the recorded name stays
// empty and the comparison fails, so a new variant needs a line in these lists.
ORU_REPLACE_COPY(__zyrel_avx_rep_memcpy)
ORU_REPLACE_COPY(__zyrel_ssse3_rep_memcpy)
ORU_REPLACE_COPY(__zyrel_ssse3_memcpy)
ORU_REPLACE_COPY(__zyrel_new_memcpy)
ORU_REPLACE_COPY(__zyrel_avx_memmove)
ORU_REPLACE_COPY(__zyrel_ssse3_rep_memmove)
ORU_REPLACE_COPY(__zyrel_ssse3_memmove)
#define ORU_REPLACE_FILL(name)                                                                                         \
  void *name(void *d, int c, size_t n) {                                                                               \
    called = #name;                                                                                                    \
    for (size_t i = 0; i < n; ++i) ((char *)d)[i] = (char)c;                                                           \
    return d;                                                                                                          \
  }
ORU_REPLACE_FILL(__zyrel_avx_rep_memset)
ORU_REPLACE_FILL(__zyrel_new_memset)
}

namespace {

// The variant the library's selector takes here, or "" when it takes the C library's function.
std::string expected(const char *selector) {
  // The feature word read on the next line has to be filled first, since the row is chosen from
  // it.
  __zyrel_cpu_features_init_x();
  const oru::dispatch::Row *r = oru::dispatch::select(selector, __zyrel_cpu_feature_indicator_x[0]);
  return r && strncmp(r->result, "__zyrel_", 8) == 0 ? r->result : "";
}

TEST(Interposition, SelectorsHandOutTheProgramsOwnVariants) {
  char src[32] = "replaced variants", dst[32] = {};
  called.clear();
  _zyrel_fast_memcpy(dst, src, sizeof src);
  EXPECT_EQ(called, expected("__zyrel_get_fast_memcpy_impl"));
  EXPECT_STREQ(dst, src);
  called.clear();
  // For this call only the recorded name is compared, not the bytes.
  _zyrel_fast_memmove(dst + 1, dst, 8);
  EXPECT_EQ(called, expected("__zyrel_get_fast_memmove_impl"));
  called.clear();
  _zyrel_fast_memset(dst, 'x', 4);
  EXPECT_EQ(called, expected("__zyrel_get_fast_memset_impl"));
  // This holds for a replacement and for the C library's function alike.
  EXPECT_EQ(memcmp(dst, "xxxx", 4), 0);
}

} // namespace
