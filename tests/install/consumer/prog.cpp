// A C++ program of a package user: MATMUL of 2x2 doubles and an aligned block.
#include <oru/oru.h>
#include <cstdint>
#include <cstdio>

int main() {
  const double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}; // column-major
  double c[4] = {};
  _MATMUL_r8_n_n(a, b, c, 2, 2, 2, 2, 2, 2);
  const double want[4] = {23, 34, 31, 46};
  for (int i = 0; i < 4; i++)
    if (c[i] != want[i]) return 1;
  void *p = _mm_malloc(100, 64);
  if (p == nullptr || reinterpret_cast<std::uintptr_t>(p) % 64 != 0) return 2;
  _mm_free(p);
  std::puts("c++ ok");
  return 0;
}
