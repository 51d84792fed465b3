// libFuzzer harness over the readers of outside data: the .trace decoder, the ELF section-header
// and symbol reader and the /proc/<pid>/maps reader. Byte 0 picks the reader; the rest is its input.
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "tbk/tbk_internal.h"

extern "C" const char tbk__default_unknown[8] = "Unknown";

namespace {
uint64_t take64(const uint8_t *&p, size_t &n) {
  uint64_t v = 0;
  if (n >= 8) {
    memcpy(&v, p, 8);
    p += 8, n -= 8;
  }
  return v;
}
// The readers take a file descriptor: a memory file holding the input.
int mem_fd(const void *data, size_t size) {
  const int fd = memfd_create("fuzz", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != ssize_t(size) || lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
  return fd;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 3;
  const uint8_t *p = data + 1;
  size_t n = size - 1;
  if (which == 0) {
    const uint64_t pc = take64(p, n), base = take64(p, n);
    // An exact-size copy, so that any read past the section is caught.
    std::vector<unsigned char> sec(p, p + n);
    static oru::tbk::PcInfo info;
    oru::tbk::decode_trace_section(sec.data(), sec.size(), pc, base, &info);
    for (const char *f : {info.routine, info.file, info.line})
      if (!memchr(f, 0, oru::tbk::kField)) __builtin_trap();
  } else if (which == 1) {
    const int f = mem_fd(p, n);
    oru::tbk::ElfTrace t;
    oru::tbk::elf_find_trace(f, 0x1000, &t);
    char name[64];
    for (const uint64_t at : {uint64_t(0), uint64_t(n / 3), uint64_t(n / 2)})
      if (oru::tbk::elf_find_symbol(f, at, name, sizeof name) && !memchr(name, 0, sizeof name)) __builtin_trap();
    close(f);
  } else {
    const uint64_t pc = take64(p, n);
    const void *nul = memchr(p, 0, n);
    if (!nul) return 0;
    char module[256];
    oru::tbk::copy_cut(module, (const char *)p, sizeof module);
    const size_t used = (const uint8_t *)nul - p + 1;
    const int f = mem_fd(p + used, n - used);
    char path[8192];
    uint64_t bias;
    if (oru::tbk::maps_find_module(f, module, sizeof module, pc, path, sizeof path, &bias) &&
        !memchr(path, 0, sizeof path))
      __builtin_trap();
    close(f);
  }
  return 0;
}
