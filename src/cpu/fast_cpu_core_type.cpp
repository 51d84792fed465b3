// The exported core-type cache and its three entry points.
#include "cpu/fast_cpu_core_type.h"

#include "oru/oru.h"
#include "oru_export.h"

extern "C" {
ORU_EXPORT unsigned char __cpu_core_type[1025];
}

namespace {

namespace ct = oru::cpu::coretype;

// Only reached with the state available, which requires the RDPID bit.
inline uint32_t hw_rdpid() {
  uint64_t id;
  __asm__ volatile("rdpid %0" : "=r"(id));
  return (uint32_t)id;
}

} // namespace

extern "C" {

ORU_EXPORT void __init_cpu_core_type(void) { ct::init(oru::cpu::HwSource{}, __cpu_core_type); }

ORU_EXPORT int __detect_cpu_core_type(void) { return ct::detect(oru::cpu::HwSource{}, hw_rdpid, __cpu_core_type); }

ORU_EXPORT int __detect_cpu_core_type_1n(void) __attribute__((alias("__detect_cpu_core_type")));

} // extern "C"
