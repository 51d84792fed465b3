// Aligned allocation over the C library's malloc: the raw pointer is kept in the 8 bytes just
// below the block handed out.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "oru/oru.h"

extern "C" {

void *_mm_malloc(size_t size, size_t alignment) {
  size_t total;
  if (__builtin_add_overflow(size, 8, &total) || __builtin_add_overflow(total, alignment, &total)) return nullptr;
  void *raw = malloc(total);
  if (!raw) return nullptr;
  const uintptr_t a = alignment < 9 ? 8 : alignment;
  // At least 8 bytes above raw and at most raw + 7 + a, so both the kept pointer and the block
  // stay inside what malloc gave, whatever the alignment value.
  const uintptr_t result = ((uintptr_t)raw + 7 + a) & (0 - a);
  memcpy(reinterpret_cast<void *>(result - 8), &raw, sizeof raw);
  return reinterpret_cast<void *>(result);
}

void _mm_free(void *ptr) {
  if (!ptr) return;
  void *raw;
  memcpy(&raw, static_cast<char *>(ptr) - 8, sizeof raw);
  free(raw);
}

} // extern "C"
