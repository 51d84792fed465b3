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

// Whose processor it is, as far as the library cares: the vendor it gates on, the second vendor
// whose cache leaves it reads, or any other.
enum class Vendor : uint8_t { kOther, kGated, kSecond };

namespace detail {
// A vendor name as leaf 0 spells it: four characters each in EBX, EDX, ECX.
constexpr bool names(const uint32_t r[4], const char (&s)[13]) {
  auto word = [&](int i) {
    return uint32_t(uint8_t(s[i])) | uint32_t(uint8_t(s[i + 1])) << 8 | uint32_t(uint8_t(s[i + 2])) << 16 |
           uint32_t(uint8_t(s[i + 3])) << 24;
  };
  return r[EBX] == word(0) && r[EDX] == word(4) && r[ECX] == word(8);
}
} // namespace detail

// Reads leaf 0 of src into r0 (its EAX is the highest basic leaf) and names the vendor.
template <class Src> Vendor read_vendor(const Src &src, uint32_t r0[4]) {
  src.cpuid(0, 0, r0);
  if (detail::names(r0, "GenuineZyrel")) return Vendor::kGated;
  if (detail::names(r0, "AuthenticAMD")) return Vendor::kSecond;
  return Vendor::kOther;
}

} // namespace oru::cpu
