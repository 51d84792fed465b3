// The registry of dispatchers and their variants, from the same descriptions as the dispatcher
// assembly. Tests, benchmarks and oru-info loop over it; nothing in the library needs it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "cpu/isa_levels.h"

namespace oru::dispatch {

struct Row {
  const char *dispatcher;
  char letter; // 'A' for the generic clone
  uint64_t mask;
  const char *result;
  const char *binding; // of the dispatcher
};

namespace detail {
#define ORU_DISPATCHER(name, binding)
#define ORU_CLONE(name, letter, mask, result) {#name, #letter[0], mask, result, nullptr},
#define ORU_GENERIC(name, result) {#name, 'A', 0, result, nullptr},
#define ORU_SELECT(name, letter, mask, result, target) ORU_CLONE(name, letter, mask, result)
#define ORU_SELECT_GENERIC(name, result, target) ORU_GENERIC(name, result)
inline constexpr Row rows_raw[] = {
#include "oru_dispatch_defs.inc"
    {nullptr, 0, 0, nullptr, nullptr}};
#undef ORU_DISPATCHER
#undef ORU_CLONE
#undef ORU_GENERIC
#undef ORU_SELECT
#undef ORU_SELECT_GENERIC
} // namespace detail

inline constexpr size_t row_count = sizeof detail::rows_raw / sizeof detail::rows_raw[0] - 1;
inline constexpr const Row *rows = detail::rows_raw;

// The row a dispatcher takes for a given word 0, or null when the name is unknown.
inline const Row *select(std::string_view dispatcher, uint64_t word0) {
  for (size_t i = 0; i < row_count; ++i) {
    const Row &r = rows[i];
    if (dispatcher != r.dispatcher) continue;
    if (r.letter == 'A' || (r.mask & ~word0) == 0) return &r;
  }
  return nullptr;
}

} // namespace oru::dispatch
