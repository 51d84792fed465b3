// _zyrel_fast_calloc: a zeroed block from malloc, without clearing blocks the C library's
// allocator has just mapped from the system (those pages arrive zero-filled).
#include <stdlib.h>

#include "mem/fast_mem_ops.h"

extern "C" void *__libc_malloc(size_t);

namespace {

// The header word before a block belongs to the C library's allocator only if malloc is the
// C library's: a program that replaces malloc leaves arbitrary bits there. Decided once;
// racing first callers compute the same answer.
int libc_allocator = -1;

bool header_is_libc() {
  int v = __atomic_load_n(&libc_allocator, __ATOMIC_RELAXED);
  if (v < 0) {
    void *(*volatile m)(size_t) = &malloc;
    v = m == &__libc_malloc;
    __atomic_store_n(&libc_allocator, v, __ATOMIC_RELAXED);
  }
  return v;
}

} // namespace

extern "C" void *_zyrel_fast_calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  void *p = malloc(bytes);
  if (!p) return nullptr;
  // Bit 1 of the size field before the block marks a directly mapped block.
  const unsigned char *hdr = (const unsigned char *)p - 8;
  __asm__("" : "+r"(hdr)); // the allocator's header, outside the object malloc returned
  if (header_is_libc() && (*hdr & 2)) return p;
  return _zyrel_fast_memset(p, 0, bytes);
}
