// Helpers shared by the binary128 suites: MXCSR flag names and value construction.
#pragma once
#include <stdint.h>

#include "quad/kv32_quad.h"
#include "support/mxcsr.h"

namespace oru::quad::test {

using oru::test::kDE, oru::test::kIE, oru::test::kOE, oru::test::kPE, oru::test::kUE, oru::test::kZE;
using oru::test::mxcsr_begin, oru::test::mxcsr_flags;
inline constexpr unsigned kFlagMask = oru::mxcsr::kFlags;

inline Bits q(uint64_t hi, uint64_t lo) { return Bits{lo, hi}; }
inline bool same(Bits a, Bits b) { return a.hi == b.hi && a.lo == b.lo; }

} // namespace oru::quad::test
