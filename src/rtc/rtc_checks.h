// Run-time check reports for compiled code: guard words around stack variables, lossy narrowing
// conversions, use of uninitialised variables. A failed check reports on standard error and aborts.
#pragma once
#include <stdint.h>

#include "oru_export.h"

extern "C" {
// Reports a damaged guard word of the variable called name (null or "" when it has none).
ORU_PRIVATE [[noreturn]] void __liboru_rtc_stack_var_report(const char *name);
}

namespace oru::rtc {

// A value read as a signed From is representable in to_bytes bytes as a signed or an unsigned
// number.
template <class From, unsigned ToBytes> constexpr bool narrows_cleanly(From v) {
  static_assert(ToBytes < sizeof(From));
  const int64_t s = v;
  constexpr int64_t lo = -(int64_t{1} << (8 * ToBytes - 1));
  constexpr int64_t hi = (int64_t{1} << (8 * ToBytes)) - 1;
  return s >= lo && s <= hi;
}

} // namespace oru::rtc
