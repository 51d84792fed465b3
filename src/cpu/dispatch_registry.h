// The registry of dispatchers and their clones, from the same descriptions as the dispatcher
// assembly. Tests, benchmarks and oru-info loop over it; in the library only constant expressions
// read it (a mask that C++ code must agree on with a dispatcher).
//
// Each row holds its clone's address. The references are weak: a program linked with the object
// files reaches every clone, a program linked with the shared object only the exported ones (the
// others read as null there, and `runs` says no).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string_view>

#include "cpu/isa_levels.h"

namespace oru::dispatch {

using Clone = void (*)();

struct Row {
  const char *dispatcher;
  char letter; // 'A' for the generic clone
  uint64_t mask;
  const char *result;
  Clone clone;  // null where the clone is not linked in
  bool selects; // a selector clone: it returns the address of the routine `result` names
};

namespace detail {
#define ORU_DISPATCHER(name, binding)
#define ORU_CLONE(name, letter, mask, result)                                                                          \
  extern "C" void oru_registry_##name##_##letter() __asm__(#name "." #letter) __attribute__((weak));
#define ORU_GENERIC(name, result) ORU_CLONE(name, A, 0, result)
#define ORU_SELECT(name, letter, mask, result, target) ORU_CLONE(name, letter, mask, result)
#define ORU_SELECT_GENERIC(name, result, target) ORU_CLONE(name, A, 0, result)
#include "oru_dispatch_defs.inc"
#undef ORU_CLONE
#undef ORU_GENERIC
#undef ORU_SELECT
#undef ORU_SELECT_GENERIC

#define ORU_CLONE(name, letter, mask, result) {#name, #letter[0], mask, result, &oru_registry_##name##_##letter, false},
#define ORU_GENERIC(name, result) {#name, 'A', 0, result, &oru_registry_##name##_A, false},
#define ORU_SELECT(name, letter, mask, result, target)                                                                 \
  {#name, #letter[0], mask, result, &oru_registry_##name##_##letter, true},
#define ORU_SELECT_GENERIC(name, result, target) {#name, 'A', 0, result, &oru_registry_##name##_A, true},
inline constexpr Row rows_raw[] = {
#include "oru_dispatch_defs.inc"
    {nullptr, 0, 0, nullptr, nullptr, false}};
#undef ORU_DISPATCHER
#undef ORU_CLONE
#undef ORU_GENERIC
#undef ORU_SELECT
#undef ORU_SELECT_GENERIC
} // namespace detail

inline constexpr size_t row_count = sizeof detail::rows_raw / sizeof detail::rows_raw[0] - 1;
inline constexpr const Row *rows = detail::rows_raw;

// The rows of one dispatcher in its test order, the generic clone last; empty for an unknown name.
inline std::span<const Row> rows_of(std::string_view dispatcher) {
  size_t i = 0;
  while (i < row_count && dispatcher != rows[i].dispatcher) ++i;
  size_t n = 0;
  while (i + n < row_count && dispatcher == rows[i + n].dispatcher) ++n;
  return {rows + i, n};
}

// The row of one clone, or null when the dispatcher has no clone of that letter.
inline const Row *find(std::string_view dispatcher, char letter) {
  for (const Row &r : rows_of(dispatcher))
    if (r.letter == letter) return &r;
  return nullptr;
}

// The row a dispatcher takes for a given word 0, or null when the name is unknown.
inline const Row *select(std::string_view dispatcher, uint64_t word0) {
  for (const Row &r : rows_of(dispatcher))
    if (r.letter == 'A' || (r.mask & ~word0) == 0) return &r;
  return nullptr;
}

// Whether the row's clone can be called here: linked in, and its mask wholly present in word 0.
inline bool runs(const Row &r, uint64_t word0) { return r.clone != nullptr && (r.mask & ~word0) == 0; }

// The routine a row stands for, as F: the clone itself, or the routine a selector clone returns.
template <class F> F routine(const Row &r) {
  if (r.clone == nullptr) return nullptr;
  return reinterpret_cast<F>(r.selects ? reinterpret_cast<void *(*)()>(r.clone)() : reinterpret_cast<void *>(r.clone));
}

} // namespace oru::dispatch
