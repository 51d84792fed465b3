// The general kernels in 512-bit arithmetic: __liboru_matmul_general's AVX-512-level clone.
#define ORU_MM_ISA avx512
#define ORU_MM_VB 64
#include "matmul/matmul_general_wide.h"

ORU_MM_DEFINE_WIDE_GENERAL(oru_matmul_general_a)
