// The fill, compare, block and streaming routines as a program sees them: looked up by name in
// liboru.so and called, each against the C library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

// Declared by hand so that the test depends on the exported C name and not on the library's
// headers.
extern "C" void *_zyrel_fast_memset(void *, int, size_t);

namespace {

// A direct call through the program's own relocation, which also keeps the library linked.
TEST(SharedObject, EntryPointCalledDirectly) {
  // The fill covers bytes 1 to 38 of 40, leaving one untouched byte at each end. Only the low byte
  // of 0x1FE is stored.
  unsigned char buf[40] = {};
  EXPECT_EQ(_zyrel_fast_memset(buf + 1, 0x1FE, 38), buf + 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[38], 0xFE);
  EXPECT_EQ(buf[39], 0);
}

// RTLD_NOLOAD returns a handle only if the library is already in the process, so the lookups
// cannot load a second copy from elsewhere. The result is null if it is not loaded.
void *lib() {
  static void *h = dlopen("liboru.so", RTLD_NOW | RTLD_NOLOAD);
  return h;
}

template <typename F> F sym(const char *name) { return (F)dlsym(lib(), name); }

TEST(SharedObject, FillsByName) {
  ASSERT_NE(lib(), nullptr);
  typedef void *(*fill)(void *, int, size_t);
  const char *names[] = {"_zyrel_fast_memset",     "__zyrel_new_memset", "__zyrel_memset",
                         "__zyrel_avx_rep_memset", "_VEC_memset",        "__zyrel_VEC_memset"};
  std::vector<unsigned char> got(1000), want(1000);
  for (const char *name : names) {
    fill f = sym<fill>(name);
    ASSERT_NE(f, nullptr) << name;
    // The lookup is checked before this skip, so a missing AVX export is noticed even on a
    // processor that cannot run the routine.
    if (strstr(name, "avx") && !__builtin_cpu_supports("avx2")) continue;
    for (size_t n : {0, 1, 31, 200, 900}) {
      memset(got.data(), 1, got.size());
      memset(want.data(), 1, want.size());
      memset(want.data() + 3, 0x9C, n);
      EXPECT_EQ(f(got.data() + 3, 0x9C, n), got.data() + 3);
      EXPECT_EQ(memcmp(got.data(), want.data(), got.size()), 0) << name << " n=" << n;
    }
  }
}

TEST(SharedObject, ComparesAndStreamByName) {
  typedef int (*cmp32)(const void *, const void *, size_t);
  typedef long (*cmp64)(const void *, const void *, size_t);
  const unsigned char a[] = {1, 2, 3, 0x80}, b[] = {1, 2, 3, 0x7F};
  // The last bytes differ as 0x80 against 0x7F. Compared as unsigned bytes the first array is
  // greater, giving 1; as signed bytes it would be -128 against 127 and the sign would flip.
  EXPECT_EQ(sym<cmp32>("_zyrel_fast_memcmp")(a, b, 4), 1);
  EXPECT_EQ(sym<cmp64>("__zyrel_new_memcmp")(b, a, 4), -1);
  typedef void (*stream)(void *, uint64_t, int);
  alignas(64) unsigned char ctx[88 + 16] = {};
  unsigned char out[8] = {};
  unsigned char *dst = out;
  // The context is built from raw offsets, with the destination pointer at 64 and the staged bytes
  // at 88, so a change of layout in the library breaks this test.
  memcpy(ctx + 64, &dst, sizeof dst);
  memcpy(ctx + 88, "streamed", 8);
  sym<stream>("__liboru_nontemporal_store")(ctx, 8, 1);
  EXPECT_EQ(memcmp(out, "streamed", 8), 0);
  memcpy(&dst, ctx + 64, sizeof dst);
  EXPECT_EQ(dst, out + 8);
}

} // namespace
