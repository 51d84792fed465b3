// A processor source that answers from a recorded CPUID report (the dump format of the shared
// fixtures): "leaf subleaf eax ebx ecx edx" lines in hex, an optional "xcr0 X" line, '#' comments.
// Header-only: used by oru-info and the tests, never by the library.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <utility>

namespace oru::cpu {

struct ReplaySource {
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> regs;
  bool has_xcr0 = false;
  uint32_t xcr0 = 0;
  std::string disable; // ZYREL_ISA_DISABLE as the replayed process would see it
  bool disable_set = false;
  mutable unsigned xgetbv_calls = 0;

  // Leaves whose answer depends on the sub-leaf; the others ignore ECX.
  static bool subleaf_indexed(uint32_t leaf) {
    static constexpr uint32_t k[] = {0x4,  0x7,  0xB,  0xD,  0xF,  0x10, 0x12, 0x14,       0x17,       0x18,      0x1B,
                                     0x1D, 0x1E, 0x1F, 0x20, 0x23, 0x24, 0x28, 0x8000001D, 0x80000020, 0x80000026};
    for (uint32_t l : k)
      if (l == leaf) return true;
    return false;
  }

  bool load(const char *path, std::string *err = nullptr) {
    FILE *f = fopen(path, "r");
    if (!f) {
      if (err) *err = std::string("cannot open ") + path;
      return false;
    }
    char line[512];
    while (fgets(line, sizeof line, f)) {
      if (line[0] == '#' || line[0] == '\n') continue;
      unsigned a[6];
      if (strncmp(line, "xcr0", 4) == 0 && sscanf(line + 4, "%x", &a[0]) == 1) {
        has_xcr0 = true;
        xcr0 = a[0];
      } else if (sscanf(line, "%x %x %x %x %x %x", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6) {
        regs[{a[0], a[1]}] = {a[2], a[3], a[4], a[5]};
      }
    }
    fclose(f);
    return true;
  }

  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    if (!subleaf_indexed(leaf)) subleaf = 0;
    auto it = regs.find({leaf, subleaf});
    for (int i = 0; i < 4; ++i) r[i] = it == regs.end() ? 0 : it->second[i];
  }
  uint32_t xgetbv0() const {
    ++xgetbv_calls;
    return xcr0;
  }
  void isa_disable(char *buf, unsigned size) const {
    memset(buf, 0, size);
    if (disable_set) strncpy(buf, disable.c_str(), size - 1);
  }
};

} // namespace oru::cpu
