// The legacy one-word processor level: the highest rung of a fixed ladder that the processor
// reaches, on the gated vendor only. Plain code over a processor source (cpuid_source.h) so that
// recorded reports replay it; shares nothing with the feature vector.
#pragma once
#include <stdint.h>

#include "cpu/cpuid_source.h"

namespace oru::cpu::legacy {

enum : uint32_t {
  kGeneric = 0x1,
  kSse3 = 0x800,
  kSsse3 = 0x1000,
  kSse41 = 0x2000,
  kMovbe = 0x4000,
  kSse42Popcnt = 0x8000,
  kAesPclmul = 0x10000,
  kAvx = 0x20000,
  kAvxF16c = 0x40000,
  kAvx2Gen = 0x200000,
  kAdxRdseed = 0x800000,
  kAvx512ErPf = 0x2000000,
  kAvx512DqBwVl = 0x4000000,
  kAvx512New = 0x10000000,
};

// All of the bits in mask are set in v.
constexpr bool all(uint32_t v, uint32_t mask) { return (v & mask) == mask; }
constexpr uint32_t b(unsigned n) { return 1u << n; }

// The level of the processor behind src (which must have CPUID). Every rung tests only its own
// bits; XGETBV runs only with OSXSAVE.
template <class Src> uint32_t indicator(const Src &src) {
  uint32_t r0[4], r1[4];
  if (read_vendor(src, r0) != Vendor::kGated || r0[EAX] == 0) return kGeneric;
  src.cpuid(1, 0, r1);
  const uint32_t ecx1 = r1[ECX];
  const unsigned family = (r1[EAX] >> 8) & 0xF;
  if (family == 15) return (ecx1 & b(0)) ? kSse3 : kGeneric;
  if (family != 6) return kGeneric;

  uint32_t v = kGeneric;
  if (ecx1 & b(0)) v = kSse3;
  if (ecx1 & b(9)) v = kSsse3;
  if (ecx1 & b(22)) v = kMovbe;
  if (ecx1 & b(19)) v = kSse41;
  if (all(ecx1, b(20) | b(23))) v = kSse42Popcnt;
  if (all(ecx1, b(25) | b(1))) v = kAesPclmul;

  if (!(ecx1 & b(27))) return v;
  const uint32_t xcr0 = src.xgetbv0();
  if (!all(xcr0, 0x6) || !(ecx1 & b(28))) return v;

  v = (ecx1 & b(29)) ? kAvxF16c : kAvx;
  uint32_t r7[4], rx1[4];
  src.cpuid(7, 0, r7);
  src.cpuid(0x80000001u, 0, rx1);
  const uint32_t ebx7 = r7[EBX], ecx7 = r7[ECX];
  if (all(ebx7, b(3) | b(5) | b(8)) && (rx1[ECX] & b(5)) && (ecx1 & b(12)) && all(ebx7, b(4) | b(11)))
    v = kAvx2Gen;
  if (all(ebx7, b(19) | b(18))) v = kAdxRdseed;

  if (!all(xcr0, 0xE0)) return v;
  if (all(ebx7, b(16) | b(27) | b(28) | b(26))) v = kAvx512ErPf;
  if (all(ebx7, b(16) | b(17) | b(30) | b(31))) v = kAvx512DqBwVl;
  if (all(ecx7, b(6) | b(8) | b(9) | b(10) | b(11) | b(12))) v = kAvx512New;
  return v;
}

} // namespace oru::cpu::legacy
