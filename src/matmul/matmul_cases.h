// Maps the type and case codes of the exported names onto the kernel templates' parameters.
#pragma once
#include "matmul/matmul_kernels.h"

#define ORU_MM_ELEM_r4 ::oru::matmul::R4
#define ORU_MM_ELEM_r8 ::oru::matmul::R8
#define ORU_MM_ELEM_c4 ::oru::matmul::C4
#define ORU_MM_ELEM_c8 ::oru::matmul::C8
#define ORU_MM_TA_n_n ::oru::matmul::Tr::n
#define ORU_MM_TB_n_n ::oru::matmul::Tr::n
#define ORU_MM_TA_t_n ::oru::matmul::Tr::t
#define ORU_MM_TB_t_n ::oru::matmul::Tr::n
#define ORU_MM_TA_n_t ::oru::matmul::Tr::n
#define ORU_MM_TB_n_t ::oru::matmul::Tr::t
#define ORU_MM_TA_t_t ::oru::matmul::Tr::t
#define ORU_MM_TB_t_t ::oru::matmul::Tr::t
// Template arguments <element, op(A), op(B)> of one exported case.
#define ORU_MM_PARAMS(t, cs) ORU_MM_ELEM_##t, ORU_MM_TA_##cs, ORU_MM_TB_##cs
