// The plain combine loops as -O3 -march=native compiles them (CMake sets the options).
#include <stdint.h>

#include "reduction_loop.h"

void oru_red_native_redsumf64(double *d, const double *s, size_t n) { plain_combine<double, 1>(d, s, n); }
void oru_red_native_redmaxf32(float *d, const float *s, size_t n) { plain_combine<float, 4>(d, s, n); }
void oru_red_native_redsumi32(int32_t *d, const int32_t *s, size_t n) { plain_combine<int32_t, 1>(d, s, n); }
