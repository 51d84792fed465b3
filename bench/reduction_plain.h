// The plain combine loops a compiler emits inline for an array reduction: the peers of the
// reduction benchmark, built once at the baseline and once for this machine. Internal linkage, so
// the two builds never merge.
#pragma once
#include <stddef.h>

#include <complex>

namespace {

template <class T, int Op> inline void plain_loop(T *d, const T *s, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    if constexpr (Op == 1)
      d[j] += s[j];
    else if constexpr (Op == 2) // the formula as written, not the library's C99 product
      d[j] = {d[j].real() * s[j].real() - d[j].imag() * s[j].imag(),
              d[j].real() * s[j].imag() + d[j].imag() * s[j].real()};
    else
      d[j] = d[j] > s[j] ? d[j] : s[j];
  }
}

} // namespace

// Every benchmarked (family, element type, op, type code), expanded by X(family, T, op, type).
#define ORU_REDUCTION_FAMILIES(X)                                                                                      \
  X(redsumf64, double, 1, 10)                                                                                          \
  X(redsumf32, float, 1, 9)                                                                                            \
  X(redmaxf64, double, 4, 10)                                                                                          \
  X(redmaxf32, float, 4, 9)                                                                                            \
  X(redsumi32, int32_t, 1, 6)                                                                                          \
  X(redmulc32, std::complex<float>, 2, 20)                                                                             \
  X(redmulc64, std::complex<double>, 2, 21)

#define ORU_NATIVE_DECL(family, T, Op, Type) void reduction_native_##family(T *d, const T *s, size_t n);
ORU_REDUCTION_FAMILIES(ORU_NATIVE_DECL)
#undef ORU_NATIVE_DECL
// Whether this processor runs what reduction_native.cpp was built for.
bool reduction_native_runs();
