// The long-divisor loop of the wide division where the processor has BMI2 and ADX: the
// multiply-subtract runs two carry chains at once. It forms ~x + q * y, the products' high halves
// joining through the overflow flag and the low halves through the carry flag, and stores the
// complement: since ~x + q * y = 2^(64 limbs) - 1 - (x - q * y), the complement of its low limbs
// is x - q * y and its carry limb is exactly what the subtraction borrows above them. The loop
// counts an index up to zero and tests it with jrcxz, which leaves both flags alone.
#include "int/wide_div.h"

namespace {

[[gnu::always_inline]] inline uint64_t msub(uint32_t *x, const uint32_t *y, size_t limbs, uint64_t q) {
  x += 2 * limbs;
  y += 2 * limbs;
  uint64_t i = -limbs, lo, ha, hb, wa, wb;
  // Two limbs a pass; an odd count enters at the second half with the index one lower.
  __asm__ volatile("testb $1, %b[odd]\n\t"
                   "jnz 3f\n\t"
                   "xorl %k[hb], %k[hb]\n\t" // the high half before limb 0, and CF = OF = 0
                   "jmp 1f\n"
                   "3:\n\t"
                   "decq %[i]\n\t"
                   "xorl %k[ha], %k[ha]\n\t"
                   "jmp 4f\n"
                   "1:\n\t"
                   "mulxq (%[y],%[i],8), %[lo], %[ha]\n\t"
                   "movq (%[x],%[i],8), %[wa]\n\t"
                   "notq %[wa]\n\t"
                   "adcxq %[lo], %[wa]\n\t"
                   "adoxq %[hb], %[wa]\n\t"
                   "notq %[wa]\n\t"
                   "movq %[wa], (%[x],%[i],8)\n"
                   "4:\n\t"
                   "mulxq 8(%[y],%[i],8), %[lo], %[hb]\n\t"
                   "movq 8(%[x],%[i],8), %[wb]\n\t"
                   "notq %[wb]\n\t"
                   "adcxq %[lo], %[wb]\n\t"
                   "adoxq %[ha], %[wb]\n\t"
                   "notq %[wb]\n\t"
                   "movq %[wb], 8(%[x],%[i],8)\n\t"
                   "leaq 2(%[i]), %[i]\n\t"
                   "jrcxz 2f\n\t"
                   "jmp 1b\n"
                   "2:\n\t"
                   "movl $0, %k[lo]\n\t"
                   "adcxq %[lo], %[hb]\n\t"
                   "adoxq %[lo], %[hb]"
                   : [i] "+c"(i), [lo] "=&r"(lo), [ha] "=&r"(ha), [hb] "=&r"(hb), [wa] "=&r"(wa), [wb] "=&r"(wb)
                   : [x] "r"(x), [y] "r"(y), [odd] "r"(limbs), "d"(q)
                   : "cc", "memory");
  return hb;
}

} // namespace

void oru_divmod_long_X(uint32_t *q, uint32_t *u, const uint32_t *a, size_t m, const uint32_t *b, size_t n, size_t words) {
  oru::wdiv::long_divide<msub>(q, u, a, m, b, n, words);
}
