// The x87 register stack around calls that return a long double: the stack is emptied before the
// call, and after the caller has popped the result it must be empty again with no stack fault, so
// a routine that pushes too much or nothing at all is caught.
#pragma once
#include <stdint.h>

namespace oru::test {

struct X87State {
  uint16_t status, tags;
};

inline void x87_reset() { __asm__ volatile("fninit" ::: "memory"); }

inline X87State x87_state() {
  struct {
    uint16_t cw, r0, sw, r1, tw, r2;
    uint32_t rest[4];
  } env;
  __asm__ volatile("fnstenv %0\n\tfldcw %0" : "=m"(env)::"memory"); // fnstenv masks exceptions; restore
  return {env.sw, env.tw};
}

// Empty stack: every tag 11b; no stack fault (SF, bit 6) and no invalid (IE, bit 0) from a pop of
// an empty register.
inline bool x87_clean(X87State s) { return s.tags == 0xFFFF && (s.status & 0x41) == 0; }

} // namespace oru::test
