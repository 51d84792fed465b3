// The plain loop a compiler emits inline for an array reduction's final combine: the peer of the
// reduction benchmarks, built once at the library's baseline and once for this machine.
#pragma once
#include <stddef.h>

template <class T, int Op> inline void plain_combine(T *d, const T *s, size_t n) {
  for (size_t j = 0; j < n; ++j) {
    if constexpr (Op == 1)
      d[j] += s[j];
    else
      d[j] = d[j] > s[j] ? d[j] : s[j];
  }
}
