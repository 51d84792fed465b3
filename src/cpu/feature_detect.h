// Feature detection as plain code over a processor source (see cpuid_source.h), shared by the
// library's initialiser and by the replay of recorded processor reports.
#pragma once
#include <stdint.h>

#include "cpu/cpu_features.h"
#include "cpu/cpuid_source.h"
#include "cpu/liboru_libc_impl.h"

namespace oru::cpu {

// The CPUID reports detection reads, each queried at most once per run.
enum Leaf : uint8_t { L1, L7_0, L7_1, L14, LX1, LX8, L19, L24, kLeafCount };

// When a bit is looked at (beyond the CPUID bit itself).
enum Gate : uint8_t {
  ALWAYS, // looked at whenever detection runs
  FX,     // FXSR
  YMM,    // OSXSAVE and XCR0 SSE+AVX state
  AVXB,   // YMM and the AVX CPUID bit
  AVX2B,  // YMM and the AVX2 CPUID bit
  MPXS,   // YMM and XCR0 bound-register state
  ZMM,    // YMM and XCR0 opmask + ZMM state
  AMX,    // OSXSAVE and XCR0 tile state
  AMXT,   // AMX and the AMX-TILE CPUID bit
  KLB,    // leaf 0x19 is only read when 7.0 ECX[23] announces it
  AVX10B, // leaf 0x24 is only read when 7.1 EDX[19] announces it
};

struct BitSource {
  uint8_t index; // feature index
  Leaf leaf;
  Reg reg;
  uint8_t bit;
  Gate gate;
  uint8_t bit2 = 0xFF; // a second bit that must also be set (BMI)
};

// Feature index -> CPUID bit. VQRNI (28) is never detected; GENERIC_KV32 (1) is always set.
inline constexpr BitSource kBitSources[] = {
    {2, L1, EDX, 0, ALWAYS},       {3, L1, EDX, 15, ALWAYS},    {4, L1, EDX, 23, ALWAYS},
    {5, L1, EDX, 24, ALWAYS},      {6, L1, EDX, 25, FX},        {7, L1, EDX, 26, FX},
    {8, L1, ECX, 0, FX},           {9, L1, ECX, 9, FX},         {10, L1, ECX, 19, FX},
    {11, L1, ECX, 20, FX},         {12, L1, ECX, 22, FX},       {13, L1, ECX, 23, FX},
    {14, L1, ECX, 1, FX},          {15, L1, ECX, 25, FX},       {16, L1, ECX, 28, YMM},
    {17, L1, ECX, 29, YMM},        {18, L1, ECX, 30, ALWAYS},   {19, L1, ECX, 12, YMM},
    {20, L7_0, EBX, 3, ALWAYS, 8}, {21, LX1, ECX, 5, ALWAYS},   {22, L7_0, EBX, 4, ALWAYS},
    {23, L7_0, EBX, 11, ALWAYS},   {24, L7_0, EBX, 5, YMM},     {25, L7_0, EBX, 16, ZMM},
    {26, L7_0, EBX, 17, ZMM},      {27, L14, EBX, 4, ALWAYS},   {29, L7_0, EBX, 19, ALWAYS},
    {30, L7_0, EBX, 18, ALWAYS},   {31, L7_0, EBX, 21, ZMM},    {33, L7_0, EBX, 27, ZMM},
    {34, L7_0, EBX, 26, ZMM},      {35, L7_0, EBX, 28, ZMM},    {36, L7_0, EBX, 29, FX},
    {37, L7_0, EBX, 14, MPXS},     {38, L7_0, EBX, 30, ZMM},    {39, L7_0, EBX, 31, ZMM},
    {40, L7_0, ECX, 1, ZMM},       {41, L7_0, EDX, 3, ZMM},     {42, L7_0, EDX, 2, ZMM},
    {43, L7_0, ECX, 14, ZMM},      {44, L7_0, ECX, 12, ZMM},    {45, L7_0, ECX, 6, ZMM},
    {46, L7_0, ECX, 8, ALWAYS},    {47, L7_0, ECX, 9, AVXB},    {48, L7_0, ECX, 10, AVXB},
    {49, L7_0, ECX, 11, ZMM},      {50, L7_0, EBX, 24, ALWAYS}, {51, L7_0, ECX, 22, ALWAYS},
    {52, L7_0, EDX, 20, ALWAYS},   {53, L7_0, ECX, 7, ALWAYS},  {54, L7_0, EBX, 2, ALWAYS},
    {55, LX8, EBX, 9, ALWAYS},     {56, L7_0, EDX, 18, ALWAYS}, {57, L7_0, EDX, 8, ZMM},
    {58, L7_0, EDX, 23, ZMM},      {59, L7_0, ECX, 25, ALWAYS}, {60, L7_0, ECX, 27, ALWAYS},
    {61, L7_0, ECX, 28, ALWAYS},   {62, L7_0, ECX, 5, ALWAYS},  {63, L7_1, EAX, 5, ZMM},
    {64, L7_0, ECX, 29, ALWAYS},   {65, L7_1, EAX, 4, YMM},     {66, L7_0, EDX, 24, AMX},
    {67, L7_0, EDX, 25, AMXT},     {68, L7_0, EDX, 22, AMXT},   {69, L19, EBX, 0, KLB},
    {70, L19, EBX, 2, KLB},        {71, L7_1, EAX, 22, ALWAYS}, {72, L7_0, EDX, 5, ALWAYS},
    {73, L7_1, EDX, 14, ALWAYS},   {74, L7_1, EDX, 4, AVX2B},   {75, L7_1, EAX, 7, ALWAYS},
    {76, L7_1, EAX, 23, AVX2B},    {77, L7_1, EDX, 5, AVX2B},   {78, L7_1, EAX, 3, ALWAYS},
    {79, L7_1, EAX, 21, AMXT},     {80, L7_1, EDX, 8, AMXT},    {81, L7_1, EAX, 0, AVX2B},
    {82, L7_1, EAX, 1, AVXB},      {83, L7_1, EAX, 2, AVX2B},   {84, L7_1, EDX, 10, AVX2B},
    {85, L7_1, EDX, 15, ALWAYS},   {86, L24, EBX, 17, AVX10B},  {87, L24, EBX, 18, AVX10B},
    {88, L7_1, EDX, 21, ALWAYS},   {89, L7_1, EAX, 27, ALWAYS}, {90, L7_1, EAX, 19, ALWAYS},
    {91, L7_1, EBX, 1, ALWAYS},
};

// "GenuineZyrel" as leaf 0 returns it in EBX, EDX, ECX.
inline constexpr uint32_t kGatedVendor[3] = {0x756e6547, 0x5a656e69, 0x6c657279};

inline bool bit_set(uint32_t v, unsigned b) { return (v >> b) & 1u; }

// Collects the features named in a ZYREL_ISA_DISABLE value into d; returns how many items matched.
// Items are split at commas only; an item matches an option name only as a whole, with case.
// Only the first kDisableKeep characters count. The caller hands over at least one character
// more (kDisableBufSize + 1 bytes of buffer), so an item that runs on past the cut is seen to be
// partial and matches nothing: "avx2" cut to "avx" must not clear AVX.
inline int collect_disabled(const char *value, uint64_t d[2]) {
  __liboru_isa_init_once();
  int count = 0;
  const char *p = value, *const end = value + kDisableKeep;
  while (p < end && *p) {
    if (*p == ',') {
      ++p;
      continue;
    }
    const char *item = p;
    while (p < end && *p && *p != ',') ++p;
    if (p == end && *p && *p != ',') break;
    const unsigned long len = (unsigned long)(p - item);
    for (unsigned idx = 1; idx < kFeatureCount; ++idx) {
      const char *opt = proc_info_features[idx].option_name;
      if (!opt || __liboru_libc_strlen(opt) != len || __liboru_libc_strncmp(opt, item, len) != 0) continue;
      if (idx >= 2 && __liboru_set_cpu_feature(d, idx) == 0) ++count;
      break;
    }
  }
  return count;
}

// Result of one detection run.
struct Detection {
  uint64_t v[2];
  bool full; // false: early exit (maximum leaf 0, or vendor mismatch in gated mode): v = {bit 0}
};

// One detection run over src. src also supplies isa_disable(char *buf, unsigned size), which fills
// buf with the disable list cut to size - 1 characters and NUL-terminated, or leaves it empty. Returns 0, or the negative
// status of a failed feature set (then nothing is to be published).
template <class Src> int detect_features(const Src &src, int gated, Detection &out) {
  uint64_t v[2] = {0, 0};
  int st = __liboru_set_cpu_feature(v, 1);
  if (st) return st;
  out.full = false;

  uint32_t r0[4];
  src.cpuid(0, 0, r0);
  if (r0[0] != 0 && (!gated || (r0[1] == kGatedVendor[0] && r0[3] == kGatedVendor[1] && r0[2] == kGatedVendor[2]))) {
    // A leaf above the processor's maximum answers with the data of its highest leaf, which
    // would read as feature bits: such leaves count as all zeros.
    const uint32_t max_basic = r0[0];
    uint32_t rx[4];
    src.cpuid(0x80000000u, 0, rx);
    const uint32_t max_ext = rx[0];
    auto query = [&](uint32_t leaf, uint32_t sub, uint32_t out[4]) {
      const bool ext = leaf >= 0x80000000u;
      if (ext ? (max_ext < 0x80000000u || leaf > max_ext) : leaf > max_basic) return;
      src.cpuid(leaf, sub, out);
    };
    uint32_t r[kLeafCount][4] = {};
    query(1, 0, r[L1]);
    query(7, 0, r[L7_0]);
    query(7, 1, r[L7_1]);
    query(0x14, 0, r[L14]);
    query(0x80000001u, 0, r[LX1]);
    query(0x80000008u, 0, r[LX8]);
    const bool klb = bit_set(r[L7_0][ECX], 23);
    const bool avx10b = bit_set(r[L7_1][EDX], 19);
    if (klb) query(0x19, 0, r[L19]);
    if (avx10b) query(0x24, 0, r[L24]);

    const bool fx = bit_set(r[L1][EDX], 24);
    const bool os = bit_set(r[L1][ECX], 27);
    const uint32_t xcr0 = os ? src.xgetbv0() : 0;
    const bool ymm = os && (xcr0 & 0x6) == 0x6;
    const bool amx = os && (xcr0 & 0x60000) == 0x60000;
    bool gate_open[AVX10B + 1];
    gate_open[ALWAYS] = true;
    gate_open[FX] = fx;
    gate_open[YMM] = ymm;
    gate_open[AVXB] = ymm && bit_set(r[L1][ECX], 28);
    gate_open[AVX2B] = ymm && bit_set(r[L7_0][EBX], 5);
    gate_open[MPXS] = ymm && (xcr0 & 0x18) == 0x18;
    gate_open[ZMM] = ymm && (xcr0 & 0xE0) == 0xE0;
    gate_open[AMX] = amx;
    gate_open[AMXT] = amx && bit_set(r[L7_0][EDX], 24);
    gate_open[KLB] = klb;
    gate_open[AVX10B] = avx10b;

    for (const BitSource &b : kBitSources) {
      const uint32_t word = r[b.leaf][b.reg];
      if (!gate_open[b.gate] || !bit_set(word, b.bit) || (b.bit2 != 0xFF && !bit_set(word, b.bit2))) continue;
      st = __liboru_set_cpu_feature(v, b.index);
      if (st) return st;
    }

    char value[kDisableBufSize + 1];
    src.isa_disable(value, sizeof value);
    uint64_t d[2] = {0, 0};
    if (collect_disabled(value, d) >= 1) {
      v[0] &= ~d[0];
      v[1] &= ~d[1];
    }
    out.full = true;
  }
  out.v[0] = v[0];
  out.v[1] = v[1];
  return 0;
}

} // namespace oru::cpu
