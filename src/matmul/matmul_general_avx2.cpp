// The general kernels in 256-bit arithmetic: __liboru_matmul_general's AVX2-level clone.
#define ORU_MM_ISA avx2
#define ORU_MM_VB 32
#include "matmul/matmul_general_wide.h"

ORU_MM_DEFINE_WIDE_GENERAL(oru_matmul_general_V)
