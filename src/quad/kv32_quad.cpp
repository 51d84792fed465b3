// The shared binary128 helpers and read-only tables.
#include "quad/kv32_quad.h"

#include <xmmintrin.h>

using oru::quad::Bits;

namespace {

// Bit patterns of the doubles the helpers operate on.
inline double from_bits(uint64_t u) { return __builtin_bit_cast(double, u); }
constexpr uint64_t kDblMax = 0x7FEFFFFFFFFFFFFFull;
constexpr uint64_t kDblMin = 0x0010000000000000ull;
constexpr uint64_t kDblOne = 0x3FF0000000000000ull;

// One double operation whose inputs and output are volatile, so it cannot be folded or dropped.
template <char Op> inline void sse_op(uint64_t x, uint64_t y) {
  volatile double vx = from_bits(x), vy = from_bits(y);
  volatile double r;
  if constexpr (Op == '+') r = vx + vy;
  if constexpr (Op == '*') r = vx * vy;
  if constexpr (Op == '/') r = vx / vy;
  (void)r;
}

} // namespace

extern "C" {

unsigned read_rounding_mode(void) { return (_mm_getcsr() >> 13) & 3u; }

void raise_invalid(void) { sse_op<'/'>(0, 0); }
void raise_divbyzero(void) { sse_op<'/'>(kDblOne, 0); }
void raise_overflow(void) { sse_op<'*'>(kDblMax, kDblMax); }
void raise_underflow(void) { sse_op<'*'>(kDblMin, kDblMin); }
void raise_inexact(void) { sse_op<'+'>(kDblOne, kDblMin); }

const Bits _infsq[2] = {{0, 0x7FFF000000000000ull}, {0, 0xFFFF000000000000ull}};
const Bits _maxnumq[2] = {{~0ull, 0x7FFEFFFFFFFFFFFFull}, {~0ull, 0xFFFEFFFFFFFFFFFFull}};
const Bits _zerosq[2] = {{0, 0}, {0, 0x8000000000000000ull}};
const Bits QNaNIndefiniteq = {0, 0xFFFF800000000000ull};
const Bits __liboru_quad_one = {0, 0x3FFF000000000000ull};
}
