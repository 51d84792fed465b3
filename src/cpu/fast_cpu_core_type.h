// The hybrid core type: whether per-logical-processor detection is available (the state byte)
// and the core type of the logical processor a thread runs on, cached by RDPID value. Plain code
// over a processor source and an RDPID reader, so recorded reports and migrations can be replayed.
#pragma once
#include <stdint.h>

#include "cpu/cpuid_source.h"

namespace oru::cpu::coretype {

constexpr unsigned kEntries = 1024;
constexpr unsigned kStateByte = 1024;
constexpr uint8_t kUnknown = 0, kUnavailable = 0xFE, kAvailable = 0xFF;

// The state for the processor behind src: available only with leaf 0x1A, the gated vendor, RDPID
// and the hybrid flag.
template <class Src> uint8_t state(const Src &src) {
  uint32_t r[4];
  if (read_vendor(src, r) != Vendor::kGated || r[EAX] < 0x1A) return kUnavailable;
  src.cpuid(7, 0, r);
  return ((r[ECX] >> 22) & 1) && ((r[EDX] >> 15) & 1) ? kAvailable : kUnavailable;
}

// Settles the state byte of table (1025 bytes) if it is still unknown; returns it.
template <class Src> uint8_t init(const Src &src, unsigned char *table) {
  uint8_t s = __atomic_load_n(&table[kStateByte], __ATOMIC_RELAXED);
  if (s == kUnknown) {
    s = state(src);
    __atomic_store_n(&table[kStateByte], s, __ATOMIC_RELAXED);
  }
  return s;
}

// The core type of the current logical processor, stored in its entry, or 0 when detection is
// unavailable or the thread moved between processors in both attempts. rdpid() reads the
// processor id.
template <class Src, class Rdpid> int detect(const Src &src, Rdpid &&rdpid, unsigned char *table) {
  if (init(src, table) != kAvailable) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t id = rdpid();
    uint32_t r[4];
    src.cpuid(0x1A, 0, r);
    if (rdpid() != id) continue;
    const uint8_t type = (uint8_t)(r[EAX] >> 24);
    __atomic_store_n(&table[id & (kEntries - 1)], type, __ATOMIC_RELAXED);
    return type;
  }
  return 0;
}

} // namespace oru::cpu::coretype
