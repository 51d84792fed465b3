// The C library's own variants of a function, called by name, as the same-level peer of ours.
// Its multiarch list (a private export its own tests use) hands out every variant with a flag
// that says whether this processor runs it.
#pragma once
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

namespace bench {

struct LibcImpl {
  const char *name;
  void (*fn)();
  bool usable;
};

// Null when the C library lacks the list, the variant, or the processor cannot run it.
template <class Fn> Fn libc_variant(const char *func, const char *variant) {
  using List = size_t (*)(const char *, LibcImpl *, size_t);
  static const List list = (List)dlvsym(RTLD_DEFAULT, "__libc_ifunc_impl_list", "GLIBC_PRIVATE");
  if (!list) return nullptr;
  LibcImpl impls[64];
  const size_t n = list(func, impls, 64);
  for (size_t i = 0; i < n && i < 64; i++)
    if (impls[i].usable && strcmp(impls[i].name, variant) == 0) return (Fn)impls[i].fn;
  return nullptr;
}

} // namespace bench
