// The minimal runtime helpers the feature initialiser uses instead of the C library (it may run
// before the C library is ready for it, and must call nothing but syscall).
#pragma once
#include <stddef.h>

#include "oru_export.h"

extern "C" {
ORU_PRIVATE size_t __liboru_libc_strlen(const char *s);
ORU_PRIVATE int __liboru_libc_strncmp(const char *a, const char *b, size_t n);
ORU_PRIVATE void *__liboru_libc_memset(void *dst, int c, size_t n);
ORU_PRIVATE void *memcpy_forward(void *dst, const void *src, size_t n);
ORU_PRIVATE long __liboru_libc_open(const char *path, int flags);
ORU_PRIVATE long __liboru_libc_read(int fd, void *buf, size_t count);
ORU_PRIVATE long __liboru_libc_close(int fd);
// Reads NAME from the environment the process started with (/proc/self/environ). VALUE gets the
// first entry's value cut to SIZE-1 bytes, or stays empty. Returns the close status, or the
// negative result of a failed open.
ORU_PRIVATE int __liboru_libc_getenv_from_proc(const char *name, char *value, size_t size);
}

namespace oru::cpu {
// The scanning part of the reader, over an open descriptor (tests feed it crafted streams).
// Returns 0, or the negative result of a failed read.
int getenv_from_fd(int fd, const char *name, char *value, size_t size);
} // namespace oru::cpu
