// The legacy processor level word and its filler.
#include "cpu/cpu_indicator.h"

#include "oru/oru.h"
#include "oru_export.h"

extern "C" {
ORU_EXPORT uint32_t __zyrel_cpu_indicator;
}

namespace {

// CPUID exists when the ID flag (EFLAGS bit 21) can be flipped. The pushes step over the red zone,
// where the compiler may keep locals of a leaf function.
bool cpuid_present() {
  unsigned long before, after;
  __asm__ volatile("subq $128, %%rsp\n\t"
                   "pushfq\n\t"
                   "popq %0\n\t"
                   "movq %0, %1\n\t"
                   "xorq $0x200000, %1\n\t"
                   "pushq %1\n\t"
                   "popfq\n\t"
                   "pushfq\n\t"
                   "popq %1\n\t"
                   "pushq %0\n\t"
                   "popfq\n\t"
                   "addq $128, %%rsp"
                   : "=&r"(before), "=&r"(after)
                   :
                   : "cc", "memory");
  return ((before ^ after) & 0x200000) != 0;
}

} // namespace

extern "C" ORU_EXPORT void __zyrel_cpu_indicator_init(void) {
  const uint32_t v = cpuid_present() ? oru::cpu::legacy::indicator(oru::cpu::HwSource{}) : oru::cpu::legacy::kGeneric;
  __atomic_store_n(&__zyrel_cpu_indicator, v, __ATOMIC_RELAXED);
}
