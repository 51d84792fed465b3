// The copy and move routines as programs see them through liboru.so: every exported name
// against the C library, the second name of the SSE2 copy, and calloc with the C library's
// allocator, which the library must recognise as such.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

extern "C" {
typedef void *(*copy_fn)(void *, const void *, size_t);
void *_zyrel_fast_calloc(size_t, size_t);
}

namespace {

struct Exported {
  const char *name;
  bool move;
  const char *needs; // processor feature for __builtin_cpu_supports, or null
};
// A null third field means the routine runs on every processor the test meets; a named feature
// gates the calls, not the symbol lookup.
const Exported kNames[] = {
    {"_zyrel_fast_memcpy", false, nullptr},          {"_zyrel_fast_memmove", true, nullptr},
    {"__zyrel_avx_rep_memcpy", false, "avx2"},       {"__zyrel_ssse3_rep_memcpy", false, "sse4.2"},
    {"__zyrel_ssse3_memcpy", false, "ssse3"},        {"__zyrel_new_memcpy", false, nullptr},
    {"__zyrel_memcpy", false, nullptr},              {"__zyrel_pwz_avx512_memcpy", false, "avx512f"},
    {"__zyrel_qor_avx512f_memcpy", false, "avx512f"}, {"__zyrel_qor_avx512f_rfo_memcpy", false, "avx512f"},
    {"__zyrel_avx_memmove", true, "avx2"},           {"__zyrel_ssse3_rep_memmove", true, "sse4.2"},
    {"__zyrel_ssse3_memmove", true, "ssse3"},        {"__zyrel_new_memmove", true, nullptr},
};

// __builtin_cpu_supports accepts only a string literal, hence one branch per name. Any other
// string is answered as avx512f, so a new feature in the table needs its own branch.
bool supports(const char *f) {
  if (!f) return true;
  if (!strcmp(f, "avx2")) return __builtin_cpu_supports("avx2");
  if (!strcmp(f, "sse4.2")) return __builtin_cpu_supports("sse4.2");
  if (!strcmp(f, "ssse3")) return __builtin_cpu_supports("ssse3");
  return __builtin_cpu_supports("avx512f");
}

TEST(MemCopySharedObject, EveryExportedRoutineAgainstTheCLibrary) {
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so this tests the
  // copy the program was linked with.
  void *lib = dlopen("liboru.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  std::vector<unsigned char> src(1024), dst(1024), ref(1024);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (unsigned char)(i * 73 + 5);
  for (const Exported &e : kNames) {
    copy_fn f = (copy_fn)dlsym(lib, e.name);
    // Checked before the processor test, so a missing export fails even where the routine cannot
    // run.
    ASSERT_NE(f, nullptr) << e.name;
    if (!supports(e.needs)) continue;
    for (size_t n = 0; n <= 300; ++n)
      for (size_t so : {0, 3, 17}) {
        // Comparing whole buffers against this fill also exposes stray writes before offset 9 or
        // after 9 + n.
        memset(dst.data(), 0xA5, dst.size());
        ref = dst;
        ASSERT_EQ(f(dst.data() + 9, src.data() + so, n), dst.data() + 9) << e.name;
        memcpy(ref.data() + 9, src.data() + so, n);
        ASSERT_EQ(dst, ref) << e.name << " n=" << n;
      }
    if (!e.move) continue;
    for (size_t n : {10, 100, 300})
      for (int disp : {-33, -1, 1, 33}) {
        // Displacements of 33 leave 10-byte regions apart but overlap the longer ones, in both
        // directions. The bytes touched stay within 167 to 532.
        dst = src, ref = src;
        ASSERT_EQ(f(dst.data() + 200 + disp, dst.data() + 200, n), dst.data() + 200 + disp);
        memmove(ref.data() + 200 + disp, ref.data() + 200, n);
        ASSERT_EQ(dst, ref) << e.name << " n=" << n << " disp=" << disp;
      }
  }
  EXPECT_EQ(dlsym(lib, "__zyrel_memcpy"), dlsym(lib, "__zyrel_new_memcpy"));
  dlclose(lib);
}

// The program's malloc is the C library's, so a freshly mapped block is handed out untouched.
TEST(MemCopySharedObject, CallocLeavesMappedBlocksUntouched) {
  // 32 MiB is the ceiling of glibc's adaptive mmap threshold on 64-bit systems, so earlier frees
  // cannot push this request onto the heap.
  const size_t n = 32u << 20, pg = (size_t)sysconf(_SC_PAGESIZE);
  unsigned char *p = (unsigned char *)_zyrel_fast_calloc(n, 1);
  ASSERT_NE(p, nullptr);
  // The next page boundary strictly above p, since the allocator writes its header in the page
  // before: with 4096-byte pages, 0x7010 and 0x7000 both give 0x8000.
  unsigned char *first = (unsigned char *)(((uintptr_t)p + pg) & ~(pg - 1));
  // Rounds down, leaving out a partly covered last page.
  const size_t pages = (p + n - first) / pg;
  std::vector<unsigned char> res(pages);
  ASSERT_EQ(mincore(first, pages * pg, res.data()), 0);
  size_t resident = 0;
  // Only the low bit of each mincore byte reports residency; the others are reserved.
  for (unsigned char r : res) resident += r & 1;
  EXPECT_EQ(resident, 0u);
  free(p);
}

} // namespace
