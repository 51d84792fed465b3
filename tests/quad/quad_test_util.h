// Helpers shared by the binary128 suites: MXCSR flag access and value construction.
#pragma once
#include <stdint.h>
#include <xmmintrin.h>

#include "quad/kv32_quad.h"

namespace oru::quad::test {

inline constexpr unsigned kIE = 0x01, kDE = 0x02, kZE = 0x04, kOE = 0x08, kUE = 0x10, kPE = 0x20;
inline constexpr unsigned kFlagMask = 0x3F;

// Clear the status flags and set the rounding direction; every exception stays masked.
inline void set_env(unsigned rc) { _mm_setcsr((_mm_getcsr() & ~(0x6000u | kFlagMask)) | 0x1F80u | (rc << 13)); }
inline unsigned flags() { return _mm_getcsr() & kFlagMask; }

inline Bits q(uint64_t hi, uint64_t lo) { return Bits{lo, hi}; }
inline bool same(Bits a, Bits b) { return a.hi == b.hi && a.lo == b.lo; }

} // namespace oru::quad::test
