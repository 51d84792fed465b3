// Every entry point of the four operations, so that tests can run each processor build directly
// and check it against the reference and against the other build.
#pragma once
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "oru_export.h"
#include "quad_oracle.h"

extern "C" {
void addq_abs(void *, const void *, const void *);
void subq_abs(void *, const void *, const void *);
}

namespace oru::quad::test {

using Fn = void (*)(void *, const void *, const void *);

struct Entry {
  Fn fn;
  std::string name;
  uint64_t mask; // word-0 bits the build needs
};

// The sign steering of __addq/__subq in front of build K (the registry's row order) of the
// magnitude routines.
template <bool Sub, int K> void steer(void *r, const void *a, const void *b) {
  static const Fn add_abs = dispatch::routine<Fn>(dispatch::rows_of("addq_abs")[K]);
  static const Fn sub_abs = dispatch::routine<Fn>(dispatch::rows_of("subq_abs")[K]);
  const Bits *x = static_cast<const Bits *>(a), *y = static_cast<const Bits *>(b);
  ((x->hi ^ y->hi) >> 63 != Sub ? sub_abs : add_abs)(r, a, b);
}

inline constexpr int kEntries = 3;

// The public entry first, then each clone of its dispatcher (.L, then .A), called through the
// registry's address; __addq and __subq through the magnitude dispatchers' clones.
inline const Entry *entries(Op op) {
  static const auto make = [](Fn entry, const char *name, const char *dispatcher, Fn steered0, Fn steered1) {
    std::vector<Entry> v = {{entry, name, 0}};
    const auto rows = dispatch::rows_of(dispatcher);
    if (rows.size() + 1 != kEntries) abort();
    for (size_t k = 0; k < rows.size(); ++k) {
      const Fn steered = k == 0 ? steered0 : steered1;
      v.push_back({steered ? steered : dispatch::routine<Fn>(rows[k]),
                   steered ? std::string(name) + " via ." + rows[k].letter : std::string(rows[k].result), rows[k].mask});
    }
    return v;
  };
  static const std::vector<Entry> add = make(__addq, "__addq", "addq_abs", steer<false, 0>, steer<false, 1>);
  static const std::vector<Entry> sub = make(__subq, "__subq", "subq_abs", steer<true, 0>, steer<true, 1>);
  static const std::vector<Entry> mul = make(__mulq, "__mulq", "__mulq", nullptr, nullptr);
  static const std::vector<Entry> div = make(__divq, "__divq", "__divq", nullptr, nullptr);
  switch (op) {
  case Op::kAdd: return add.data();
  case Op::kSub: return sub.data();
  case Op::kMul: return mul.data();
  default: return div.data();
  }
}

// Whether this processor may run an entry (the .L builds need the SSE3 level).
inline bool runnable(const Entry &e) {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return e.fn != nullptr && (e.mask & ~__zyrel_cpu_feature_indicator_x[0]) == 0;
}

inline const char *op_name(Op op) {
  static const char *const n[] = {"+", "-", "*", "/"};
  return n[int(op)];
}
// Test parameters print as the operation, not as its bytes.
inline void PrintTo(Op op, std::ostream *os) { *os << op_name(op); }

// One call with clean flags in direction rc; the flags are read straight after the call.
inline Result run(Fn fn, Bits a, Bits b, unsigned rc) {
  Bits r{0x5A5A5A5A5A5A5A5Aull, 0xA5A5A5A5A5A5A5A5ull};
  set_env(rc);
  fn(&r, &a, &b);
  const unsigned f = flags();
  set_env(kNearest);
  return {r, f};
}

} // namespace oru::quad::test
