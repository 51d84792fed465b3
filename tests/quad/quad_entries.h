// Every entry point of the four operations, so that tests can run each processor build directly
// and check it against the reference and against the other build.
#pragma once
#include <ostream>

#include "cpu/cpu_features.h"
#include "oru_export.h"
#include "quad_oracle.h"
#include "support/machine.h"

extern "C" {
void addq_abs_L(void *, const void *, const void *) ORU_ASM_NAME("addq_abs.L");
void addq_abs_A(void *, const void *, const void *) ORU_ASM_NAME("addq_abs.A");
void subq_abs_L(void *, const void *, const void *) ORU_ASM_NAME("subq_abs.L");
void subq_abs_A(void *, const void *, const void *) ORU_ASM_NAME("subq_abs.A");
void addq_abs(void *, const void *, const void *);
void subq_abs(void *, const void *, const void *);
void mulq_L(void *, const void *, const void *) ORU_ASM_NAME("__mulq.L");
void mulq_A(void *, const void *, const void *) ORU_ASM_NAME("__mulq.A");
void divq_L(void *, const void *, const void *) ORU_ASM_NAME("__divq.L");
void divq_A(void *, const void *, const void *) ORU_ASM_NAME("__divq.A");
}

namespace oru::quad::test {

using Fn = void (*)(void *, const void *, const void *);

struct Entry {
  Fn fn;
  const char *name;
};

// The sign steering of __addq/__subq in front of one build of the magnitude routines.
template <Fn Same, Fn Differ> void steer(void *r, const void *a, const void *b) {
  const Bits *x = static_cast<const Bits *>(a), *y = static_cast<const Bits *>(b);
  ((x->hi ^ y->hi) >> 63 ? Differ : Same)(r, a, b);
}

// The public entry first, then the .L and .A builds.
inline const Entry *entries(Op op) {
  static const Entry add[] = {{__addq, "__addq"},
                              {steer<addq_abs_L, subq_abs_L>, "__addq via .L"},
                              {steer<addq_abs_A, subq_abs_A>, "__addq via .A"}};
  static const Entry sub[] = {{__subq, "__subq"},
                              {steer<subq_abs_L, addq_abs_L>, "__subq via .L"},
                              {steer<subq_abs_A, addq_abs_A>, "__subq via .A"}};
  static const Entry mul[] = {{__mulq, "__mulq"}, {mulq_L, "__mulq.L"}, {mulq_A, "__mulq.A"}};
  static const Entry div[] = {{__divq, "__divq"}, {divq_L, "__divq.L"}, {divq_A, "__divq.A"}};
  switch (op) {
  case Op::kAdd: return add;
  case Op::kSub: return sub;
  case Op::kMul: return mul;
  default: return div;
  }
}
inline constexpr int kEntries = 3;

// Whether this processor may run entry k (the .L build needs the SSE3 level).
inline bool runnable(int k) { return k != 1 || oru::test::runs(ORU_LEVEL_SSE3); }

inline const char *op_name(Op op) {
  static const char *const n[] = {"+", "-", "*", "/"};
  return n[int(op)];
}
// Test parameters print as the operation, not as its bytes.
inline void PrintTo(Op op, std::ostream *os) { *os << op_name(op); }

// One call with clean flags in direction rc; the flags are read straight after the call.
inline Result run(Fn fn, Bits a, Bits b, unsigned rc) {
  Bits r{0x5A5A5A5A5A5A5A5Aull, 0xA5A5A5A5A5A5A5A5ull};
  mxcsr_begin(rc);
  fn(&r, &a, &b);
  const unsigned f = mxcsr_flags();
  mxcsr_begin(kNearest);
  return {r, f};
}

} // namespace oru::quad::test
