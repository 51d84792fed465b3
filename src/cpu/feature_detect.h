// Feature detection as plain code over a processor source (see cpuid_source.h), shared by the
// library's initialiser and by the replay of recorded processor reports.
#pragma once
#include <stdint.h>

#include "cpu/cpu_features.h"
#include "cpu/cpuid_source.h"
#include "cpu/liboru_libc_impl.h"

namespace oru::cpu {

// The CPUID reports detection reads, each queried at most once per run. NONE: never detected.
enum Leaf : uint8_t { L1, L7_0, L7_1, L14, LX1, LX8, L19, L24, kLeafCount, NONE = kLeafCount };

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
  BMI2B,  // the BMI2 CPUID bit (7.0 EBX[8]): BMI means both
  kGateCount
};

// The state components of XCR0 the gates need, each wholly enabled.
inline constexpr uint32_t kXcr0Sse = 1u << 1, kXcr0Avx = 1u << 2;
inline constexpr uint32_t kXcr0Ymm = kXcr0Sse | kXcr0Avx;
inline constexpr uint32_t kXcr0Bound = 3u << 3;  // BNDREGS, BNDCSR
inline constexpr uint32_t kXcr0Zmm = 7u << 5;    // opmask, ZMM_Hi256, Hi16_ZMM
inline constexpr uint32_t kXcr0Tile = 3u << 17; // XTILECFG, XTILEDATA
static_assert(kXcr0Ymm == 0x6 && kXcr0Bound == 0x18 && kXcr0Zmm == 0xE0 && kXcr0Tile == 0x60000);

struct BitSource {
  uint8_t index; // feature index
  Leaf leaf;
  Reg reg;
  uint8_t bit;
  Gate gate;
};

// Feature index -> CPUID bit, for every feature detection looks at.
inline constexpr BitSource kBitSources[] = {
#define ORU_FEATURE(index, id, name, bitpos, option, leaf, reg, bit, gate) {index, leaf, reg, bit, gate},
#include "cpu/features.def"
#undef ORU_FEATURE
};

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
  const Vendor vendor = read_vendor(src, r0);
  if (r0[0] != 0 && (!gated || vendor == Vendor::kGated)) {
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
    auto xcr0_has = [&](uint32_t state) { return (xcr0 & state) == state; };
    const bool ymm = os && xcr0_has(kXcr0Ymm);
    const bool amx = os && xcr0_has(kXcr0Tile);
    bool gate_open[kGateCount];
    gate_open[ALWAYS] = true;
    gate_open[FX] = fx;
    gate_open[YMM] = ymm;
    gate_open[AVXB] = ymm && bit_set(r[L1][ECX], 28);
    gate_open[AVX2B] = ymm && bit_set(r[L7_0][EBX], 5);
    gate_open[MPXS] = ymm && xcr0_has(kXcr0Bound);
    gate_open[ZMM] = ymm && xcr0_has(kXcr0Zmm);
    gate_open[AMX] = amx;
    gate_open[AMXT] = amx && bit_set(r[L7_0][EDX], 24);
    gate_open[KLB] = klb;
    gate_open[AVX10B] = avx10b;
    gate_open[BMI2B] = bit_set(r[L7_0][EBX], 8);

    for (const BitSource &b : kBitSources) {
      if (b.leaf == NONE || !gate_open[b.gate] || !bit_set(r[b.leaf][b.reg], b.bit)) continue;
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
