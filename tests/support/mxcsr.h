// Test support: MXCSR around the call under test. mxcsr_begin sets the rounding direction, clears
// every flag and masks every exception (FTZ and DAZ stay as they are); mxcsr_flags reads what the
// call raised; mxcsr_restore puts the power-on value back. Field names are the library's.
#pragma once
#include <xmmintrin.h>

#include <utility>

#include "fp/mxcsr.h"

namespace oru::test {

using mxcsr::kDE, mxcsr::kIE, mxcsr::kOE, mxcsr::kPE, mxcsr::kUE, mxcsr::kZE;

// rc: 0 nearest-even, 1 down, 2 up, 3 toward zero.
inline void mxcsr_begin(unsigned rc = 0) {
  _mm_setcsr(mxcsr::with_rounding(_mm_getcsr() & ~mxcsr::kFlags, rc) | mxcsr::kMasks);
}
inline unsigned mxcsr_flags() { return _mm_getcsr() & mxcsr::kFlags; }
inline void mxcsr_restore() { _mm_setcsr(mxcsr::kDefault); }

// One call from a clean state in direction rc: its value and the flags it raised.
template <class F> auto with_flags(F f, unsigned rc = 0) {
  mxcsr_begin(rc);
  const auto v = f();
  const unsigned fl = mxcsr_flags();
  mxcsr_restore();
  return std::pair<decltype(v), unsigned>{v, fl};
}

} // namespace oru::test
