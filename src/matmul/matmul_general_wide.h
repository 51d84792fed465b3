// The general kernels instantiated with registers of ORU_MM_VB bytes, for a unit compiled for
// that width. The unit defines ORU_MM_ISA (its inline namespace) and ORU_MM_VB, then includes this.
#pragma once
#include "matmul/matmul.h"
#include "matmul/matmul_cases.h"

namespace {
constexpr oru::matmul::GeneralKernel kWideGeneral[] = {
#define ORU_MM_WIDE_ENTRY(t, cs) &::oru::matmul::general<ORU_MM_PARAMS(t, cs), ORU_MM_VB>,
    ORU_MATMUL_CASES(ORU_MM_WIDE_ENTRY)
#undef ORU_MM_WIDE_ENTRY
};
} // namespace

#define ORU_MM_DEFINE_WIDE_GENERAL(fn)                                                                                 \
  void fn(ORU_MATMUL_ARGS_MNK, int which) { kWideGeneral[which](a, b, c, m, n, k, lda, ldb, ldc); }
