// The library as programs see it: linked dynamically, the exported vectors reached the way a
// non-PIE program reaches them (copy relocations), the dispatcher bindings.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include "oru/oru.h"

namespace {

TEST(SharedObject, InitialiserWritesTheVectorTheProgramSees) {
  // This program is linked without PIE, so the two vectors live in its own data (copied at load)
  // and the library must write there, not into a private copy of its own.
  ASSERT_EQ(__zyrel_cpu_features_init_x(), 0);
  EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0] & 1, 1u);
  EXPECT_EQ(__zyrel_cpu_features_init(), 0);
  EXPECT_EQ(__zyrel_cpu_feature_indicator[0] & 1, 1u);
  EXPECT_EQ((uintptr_t)__zyrel_cpu_feature_indicator % 16, 0u);
  EXPECT_EQ((uintptr_t)__zyrel_cpu_feature_indicator_x % 16, 0u);
}

TEST(SharedObject, PrivateNamesAreNotVisible) {
  void *self = dlopen("liboru.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  for (const char *name : {"__liboru_get_feature_bitpos", "proc_info_features", "__zyrel_cpu_features_init_body",
                           "__liboru_libc_getenv_from_proc"})
    EXPECT_EQ(dlsym(self, name), nullptr) << name;
  EXPECT_NE(dlsym(self, "__zyrel_cpu_dispatch_fail"), nullptr);
  dlclose(self);
}

} // namespace
