// Minimal runtime helpers: byte loops and raw system calls, nothing from the C library but syscall.
#include "cpu/liboru_libc_impl.h"

#include <unistd.h>

extern "C" {

size_t __liboru_libc_strlen(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int __liboru_libc_strncmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x != y) return x - y;
    if (!x) return 0;
  }
  return 0;
}

void *__liboru_libc_memset(void *dst, int c, size_t n) {
  volatile unsigned char *d = (volatile unsigned char *)dst;
  for (size_t i = 0; i < n; ++i) d[i] = (unsigned char)c;
  return dst;
}

void *memcpy_forward(void *dst, const void *src, size_t n) {
  volatile unsigned char *d = (volatile unsigned char *)dst;
  const unsigned char *s = (const unsigned char *)src;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

long __liboru_libc_open(const char *path, int flags) { return syscall(2, path, flags); }
long __liboru_libc_read(int fd, void *buf, size_t count) { return syscall(0, fd, buf, count); }
long __liboru_libc_close(int fd) { return syscall(3, fd); }

int __liboru_libc_getenv_from_proc(const char *name, char *value, size_t size) {
  value[0] = '\0';
  const long fd = __liboru_libc_open("/proc/self/environ", 0);
  if (fd < 0) return (int)fd;
  oru::cpu::getenv_from_fd((int)fd, name, value, size);
  return (int)__liboru_libc_close((int)fd);
}

} // extern "C"

namespace oru::cpu {

namespace {
constexpr size_t kWindow = 1024;
}

// The environment file is a run of NUL-terminated NAME=VALUE entries. It is scanned through a
// window of kWindow bytes (plus a NUL guard); an entry that does not fit is kept across a refill
// when it might still be the one, and skipped across as many refills as it needs otherwise.
int getenv_from_fd(int fd, const char *name, char *value, size_t size) {
  char win[kWindow + 1];
  __liboru_libc_memset(win, 0, sizeof win);
  const size_t len = __liboru_libc_strlen(name);
  size_t have = 0, pos = 0;
  bool found = false, skipping = false;
  for (;;) {
    // Refill: keep the unconsumed bytes, read behind them.
    const size_t keep = have - pos;
    memcpy_forward(win, win + pos, keep);
    have = keep;
    pos = 0;
    const long n = __liboru_libc_read(fd, win + have, kWindow - have);
    if (n < 0) return (int)n;
    have += (size_t)n;
    win[have] = '\0';
    if (found || have <= len + 1) break;
    for (;;) {
      if (!skipping) {
        if (have - pos < len + 1) break; // partial entry: refill first
        if (__liboru_libc_strncmp(win + pos, name, len) == 0 && win[pos + len] == '=') {
          pos += len + 1;
          found = true;
          break;
        }
        skipping = true;
      }
      while (pos < have && win[pos]) ++pos;
      if (pos == have) break; // entry runs past the window
      ++pos;
      skipping = false;
    }
  }
  if (found) {
    const size_t n = have + 1 < size ? have + 1 : size;
    memcpy_forward(value, win, n);
    value[size - 1] = '\0';
  }
  return 0;
}

} // namespace oru::cpu
