// The long-divisor loop of the wide division on any x86-64: a multiply-subtract with one carry
// chain, carried in a 128-bit sum.
#include "int/wide_div.h"

namespace {

[[gnu::always_inline]] inline uint64_t msub(uint32_t *x, const uint32_t *y, size_t limbs, uint64_t q) {
  const oru::wdiv::Limbs xs{x, 2 * limbs}, ys{(uint32_t *)y, 2 * limbs};
  uint64_t carry = 0;
  for (size_t i = 0; i < limbs; ++i) {
    const oru::wdiv::u128 p = (oru::wdiv::u128)q * ys.at(i) + carry;
    const uint64_t w = xs.at(i), lo = (uint64_t)p;
    carry = (uint64_t)(p >> 64) + (w < lo);
    xs.put(i, w - lo);
  }
  return carry;
}

} // namespace

void oru_divmod_long_A(uint32_t *q, uint32_t *u, const uint32_t *a, size_t m, const uint32_t *b, size_t n, size_t words) {
  oru::wdiv::long_divide<msub>(q, u, a, m, b, n, words);
}
