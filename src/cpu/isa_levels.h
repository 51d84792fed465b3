/* Named instruction-set levels: the word-0 masks dispatchers and start-up checks test, each built
 * from the feature bits of features.def. Included by C++ and by preprocessed assembly; in both,
 * ORU_BIT(id) is the vector bit of feature id and ORU_LEVEL_* an expression of them. */
#ifndef ORU_CPU_ISA_LEVELS_H
#define ORU_CPU_ISA_LEVELS_H

#ifdef __ASSEMBLER__
#define ORU_FEATURE(index, id, name, bitpos, option, leaf, reg, bit, gate) .set .Loru_bitpos_##id, bitpos
#include "cpu/features.def"
#undef ORU_FEATURE
#define ORU_BIT(id) (1 << .Loru_bitpos_##id)
#else
#include <stdint.h>
namespace oru::cpu {
// Feature index (the argument of the table lookups) and vector bit of every named feature.
enum Feature : unsigned {
#define ORU_FEATURE(index, id, name, bitpos, option, leaf, reg, bit, gate) kFeature_##id = index,
#include "cpu/features.def"
#undef ORU_FEATURE
};
enum Bitpos : unsigned {
#define ORU_FEATURE(index, id, name, bitpos, option, leaf, reg, bit, gate) kBitpos_##id = bitpos,
#include "cpu/features.def"
#undef ORU_FEATURE
};
} // namespace oru::cpu
#define ORU_BIT(id) (uint64_t{1} << oru::cpu::kBitpos_##id)
#endif

/* Each level adds to the one it names first. */
#define ORU_LEVEL_SSE (ORU_BIT(X87) | ORU_BIT(CMOV) | ORU_BIT(MMX) | ORU_BIT(SSE))
#define ORU_LEVEL_SSE2 (ORU_LEVEL_SSE | ORU_BIT(SSE2))
#define ORU_LEVEL_SSE3 (ORU_LEVEL_SSE2 | ORU_BIT(SSE3))
#define ORU_LEVEL_SSSE3 (ORU_LEVEL_SSE3 | ORU_BIT(SSSE3))
#define ORU_LEVEL_SSE41 (ORU_LEVEL_SSSE3 | ORU_BIT(SSE4_1))
#define ORU_LEVEL_MOVBE (ORU_LEVEL_SSSE3 | ORU_BIT(MOVBE))
#define ORU_LEVEL_SSE42 (ORU_LEVEL_SSE41 | ORU_BIT(SSE4_2) | ORU_BIT(POPCNT))
#define ORU_LEVEL_AVX (ORU_LEVEL_SSE42 | ORU_BIT(AVX))
#define ORU_LEVEL_AVX_F16C (ORU_LEVEL_AVX | ORU_BIT(F16C))
#define ORU_LEVEL_AVX2                                                                                     \
  (ORU_LEVEL_AVX_F16C | ORU_BIT(MOVBE) | ORU_BIT(FMA) | ORU_BIT(BMI) | ORU_BIT(LZCNT) | ORU_BIT(AVX2))
#define ORU_LEVEL_AVX2_ADX (ORU_LEVEL_AVX2 | ORU_BIT(ADX))
#define ORU_LEVEL_AVX512                                                                                   \
  (ORU_LEVEL_AVX2 | ORU_BIT(AVX512F) | ORU_BIT(AVX512DQ) | ORU_BIT(AVX512CD) | ORU_BIT(AVX512BW) |         \
   ORU_BIT(AVX512VL) | ORU_BIT(ADX))

#ifndef __ASSEMBLER__
/* The masks as numbers: a change here changes which clone every dispatcher takes. */
static_assert(ORU_LEVEL_SSE == 0x2E);
static_assert(ORU_LEVEL_SSE2 == 0x6E);
static_assert(ORU_LEVEL_SSE3 == 0xEE);
static_assert(ORU_LEVEL_SSSE3 == 0x1EE);
static_assert(ORU_LEVEL_SSE41 == 0x3EE);
static_assert(ORU_LEVEL_MOVBE == 0x9EE);
static_assert(ORU_LEVEL_SSE42 == 0x17EE);
static_assert(ORU_LEVEL_AVX == 0x117EE);
static_assert(ORU_LEVEL_AVX_F16C == 0x197EE);
static_assert(ORU_LEVEL_AVX2 == 0x9D9FEE);
static_assert(ORU_LEVEL_AVX2_ADX == 0x109D9FEE);
static_assert(ORU_LEVEL_AVX512 == 0x64199D9FEE);
#endif

#endif
