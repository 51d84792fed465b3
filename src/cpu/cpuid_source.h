// The processor behind a seam. Detection code is written over a "source" with
//   void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) const;   // eax, ebx, ecx, edx
//   uint32_t xgetbv0() const;                                           // low half of XCR0
// so the library runs it on the real instructions and tests replay recorded reports.
#pragma once
#include <stdint.h>

namespace oru::cpu {

enum Reg : unsigned { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

struct HwSource {
  static void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
    __asm__ volatile("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(subleaf));
  }
  static uint32_t xgetbv0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return lo;
  }
};

} // namespace oru::cpu
