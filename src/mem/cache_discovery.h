// Cache discovery and the copy thresholds, written over a processor source (cpu/cpuid_source.h)
// so the load-time initialiser and the replay of recorded reports run the same code.
#pragma once
#include <stdint.h>

#include "cpu/cpuid_source.h"

namespace oru::mem {

using CacheTbl = uint32_t[4][4];

// Which sources the filler consulted, in order (for oru-info).
struct CachePath {
  // The filler only ever sets these flags and never clears them, so they describe one run only if
  // the caller passes a fresh object.
  bool leaf4 = false, leaf2 = false, ff = false, l3_49 = false;
};

// Sizes and size thresholds in bytes. The initial values are results in their own right:
// compute_mem_globals leaves them standing wherever the processor reports nothing it can use.
struct MemGlobals {
  uint64_t largest = 131072, largest_half = 65536, data = 16384, data_half = 8192, quarter = 4096;
  uint64_t copy_loop = 8192, rep_move = 65536, set_loop = 16384;
  int32_t method = 0;
};

// Leaf-2 descriptor records: word 0 = level | line << 3 | sectors << 15 | ways << 22, word 1 = KiB.
constexpr uint32_t desc(uint32_t level, uint32_t ways, uint32_t line, uint32_t sectors) {
  // The fields stay apart only while level is below 8, line below 4096 and sectors below 128;
  // fill_cache_tbl unpacks them with matching shifts and masks, so change both together.
  return level | line << 3 | sectors << 15 | ways << 22;
}

struct Leaf2Desc {
  uint8_t code;
  uint32_t geometry, kib;
};

// The published descriptors of data and unified caches, grouped by geometry.
inline constexpr Leaf2Desc kLeaf2[] = {
    {0x0A, desc(1, 2, 32, 1), 8},      {0x0C, desc(1, 4, 32, 1), 16},     {0x10, desc(1, 4, 32, 1), 16},
    {0x0D, desc(1, 4, 64, 1), 16},     {0x66, desc(1, 4, 64, 2), 8},      {0x67, desc(1, 4, 64, 2), 16},
    {0x68, desc(1, 4, 64, 2), 32},     {0x69, desc(1, 4, 64, 2), 64},     {0x0E, desc(1, 6, 64, 1), 24},
    {0x2C, desc(1, 8, 64, 1), 32},     {0x60, desc(1, 8, 64, 1), 16},     {0x62, desc(1, 8, 64, 1), 32},
    {0x1D, desc(2, 2, 64, 1), 128},    {0x3B, desc(2, 2, 64, 1), 128},    {0x7F, desc(2, 2, 64, 1), 512},
    {0x41, desc(2, 4, 32, 1), 128},    {0x42, desc(2, 4, 32, 1), 256},    {0x43, desc(2, 4, 32, 1), 512},
    {0x44, desc(2, 4, 32, 1), 1024},   {0x45, desc(2, 4, 32, 1), 2048},   {0x39, desc(2, 4, 64, 1), 128},
    {0x3C, desc(2, 4, 64, 1), 256},    {0x3E, desc(2, 4, 64, 1), 512},    {0x3F, desc(2, 4, 64, 1), 256},
    {0x78, desc(2, 4, 64, 1), 1024},   {0x86, desc(2, 4, 64, 1), 512},    {0x1A, desc(2, 6, 64, 1), 96},
    {0x3A, desc(2, 6, 64, 1), 192},    {0x3D, desc(2, 6, 64, 1), 384},    {0x81, desc(2, 8, 32, 1), 128},
    {0x82, desc(2, 8, 32, 1), 256},    {0x83, desc(2, 8, 32, 1), 512},    {0x84, desc(2, 8, 32, 1), 1024},
    {0x85, desc(2, 8, 32, 1), 2048},   {0x21, desc(2, 8, 64, 1), 256},    {0x80, desc(2, 8, 64, 1), 512},
    {0x87, desc(2, 8, 64, 1), 1024},   {0x79, desc(2, 8, 64, 2), 128},    {0x7A, desc(2, 8, 64, 2), 256},
    {0x7B, desc(2, 8, 64, 2), 512},    {0x7C, desc(2, 8, 64, 2), 1024},   {0x7D, desc(2, 8, 64, 2), 2048},
    {0x48, desc(2, 12, 64, 1), 3072},  {0x7E, desc(2, 12, 128, 1), 256},  {0x24, desc(2, 16, 64, 1), 1024},
    {0x49, desc(2, 16, 64, 1), 4096},  {0x4E, desc(2, 24, 64, 1), 6144},  {0x46, desc(3, 4, 64, 1), 4096},
    {0x88, desc(3, 4, 64, 1), 2048},   {0x89, desc(3, 4, 64, 1), 4096},   {0x8A, desc(3, 4, 64, 1), 8192},
    {0xD0, desc(3, 4, 64, 1), 512},    {0xD1, desc(3, 4, 64, 1), 1024},   {0xD2, desc(3, 4, 64, 1), 2048},
    {0x22, desc(3, 4, 64, 2), 512},    {0x47, desc(3, 8, 64, 1), 8192},   {0xD6, desc(3, 8, 64, 1), 1024},
    {0xD7, desc(3, 8, 64, 1), 2048},   {0xD8, desc(3, 8, 64, 1), 4096},   {0x23, desc(3, 8, 64, 2), 1024},
    {0x25, desc(3, 8, 64, 2), 2048},   {0x29, desc(3, 8, 64, 2), 4096},   {0x4A, desc(3, 12, 64, 1), 6144},
    {0x4C, desc(3, 12, 64, 1), 12288}, {0xDC, desc(3, 12, 64, 1), 2048},  {0xDD, desc(3, 12, 64, 1), 4096},
    {0xDE, desc(3, 12, 64, 1), 8192},  {0x8D, desc(3, 12, 128, 1), 3072}, {0x4B, desc(3, 16, 64, 1), 8192},
    {0x4D, desc(3, 16, 64, 1), 16384}, {0xE2, desc(3, 16, 64, 1), 2048},  {0xE3, desc(3, 16, 64, 1), 4096},
    {0xE4, desc(3, 16, 64, 1), 8192},  {0xEA, desc(3, 24, 64, 1), 12288}, {0xEB, desc(3, 24, 64, 1), 18432},
    {0xEC, desc(3, 24, 64, 1), 24576},
};
// This counts rows only. A repeated code would still pass, and its later row would win in
// make_leaf2_table.
static_assert(sizeof kLeaf2 / sizeof kLeaf2[0] == 76);

struct Leaf2Table {
  uint32_t rec[256][2];
};
// Turns the list into a table indexed directly by descriptor byte. Codes without a row stay zero,
// and level 0 is what the leaf-2 scan takes as "skip".
constexpr Leaf2Table make_leaf2_table() {
  Leaf2Table t{};
  for (const Leaf2Desc &d : kLeaf2) t.rec[d.code][0] = d.geometry, t.rec[d.code][1] = d.kib;
  return t;
}
inline constexpr Leaf2Table kLeaf2Table = make_leaf2_table();

template <class Src> void fill_cache_tbl(const Src &src, CacheTbl t, CachePath *path = nullptr) {
  CachePath local;
  CachePath &p = path ? *path : local;
  uint32_t r[4];
  if (oru::cpu::read_vendor(src, r) == oru::cpu::Vendor::kGated) t[0][0] = 1, t[0][1] = r[0];
  const uint32_t max_leaf = t[0][1];

  if (max_leaf >= 4) {
    p.leaf4 = true;
    for (uint32_t sub = 0; sub < 8; ++sub) {
      src.cpuid(4, sub, r);
      const uint32_t type = r[0] & 0x1F;
      if (type == 0) break;
      const uint32_t level = (r[0] >> 5) & 7;
      if ((type != 1 && type != 3) || level < 1 || level > 3) continue;
      const uint32_t line = (r[1] & 0xFFF) + 1, parts = ((r[1] >> 12) & 0x3FF) + 1, ways = (r[1] >> 22) + 1;
      t[level][0] = (r[2] + 1) * line * ways * parts / 1024;
      t[level][1] = line, t[level][2] = parts, t[level][3] = ways;
    }
  }

  if (t[1][0] == 0 && max_leaf >= 2) {
    p.leaf2 = true;
    uint32_t regs[16];
    src.cpuid(2, 0, regs);
    uint32_t count = regs[0] & 0xFF;
    if (count > 4) count = 4;
    // The first execution's registers first, then the further ones, the last execution's first.
    for (uint32_t e = 1; e < count; ++e) src.cpuid(2, 0, &regs[4 * (count - e)]);
    for (uint32_t i = 0; i < 4 * count; ++i) {
      if (regs[i] >> 31) continue;
      for (int b = 0; b < 4; ++b) {
        const uint8_t code = uint8_t(regs[i] >> (8 * b));
        if (code == 0xFF) {
          p.ff = true;
          for (int l = 1; l <= 3; ++l) t[l][0] = t[l][1] = t[l][2] = t[l][3] = 0;
          goto scanned;
        }
        const uint32_t geo = kLeaf2Table.rec[code][0];
        uint32_t level = geo & 7;
        if (level == 0) continue;
        if (level == 2 && code == 0x49) {
          uint32_t r1[4];
          src.cpuid(1, 0, r1);
          const uint32_t model = ((r1[0] >> 12) & 0xF0) | ((r1[0] >> 4) & 0xF);
          if ((r1[0] & 0x0F000F00) == 0x00000F00 && model == 6) level = 3, p.l3_49 = true;
        }
        t[level][0] = kLeaf2Table.rec[code][1];
        t[level][1] = (geo >> 3) & 0xFFF;
        t[level][2] = (geo >> 15) & 0x7F;
        t[level][3] = geo >> 22;
      }
    }
  scanned:;
  }
  t[0][3] = 1;
}

enum class InitResult { computed, unusable, fatal };

// The load-time initialiser's work over a filled table. `debug` is __ZYREL_LIBORU_DEBUG (or
// null); `fatal` means the caller must print the zero-cache report and end the process.
template <class Src>
InitResult compute_mem_globals(const Src &src, const CacheTbl t, MemGlobals &g, const char *debug) {
  uint32_t r[4];
  InitResult res = InitResult::computed;
  if (t[0][0] == 1) {
    int32_t method = 0;
    if (t[0][1] != 0) {
      src.cpuid(1, 0, r);
      method = (r[3] >> 26) & 1 ? 2 : (r[3] >> 23) & 1 ? 1 : 0;
    }
    if (t[1][0] == 0) {
      if (debug && *debug) return InitResult::fatal;
      res = InitResult::unusable;
    } else {
      const uint64_t s1 = t[1][0], s2 = t[2][0], s3 = t[3][0];
      uint64_t largest = s1 > s2 ? s1 : s2;
      if (s3 > largest) largest = s3;
      g.largest = largest * 1024, g.largest_half = largest * 512;
      g.data = s1 * 1024, g.data_half = s1 * 512, g.quarter = s1 * 256;
      g.copy_loop = 8192, g.rep_move = 6 * s1 * 1024, g.set_loop = 2048;
    }
    g.method = method;
    return res;
  }
  int32_t method = 0;
  if (oru::cpu::read_vendor(src, r) == oru::cpu::Vendor::kSecond) {
    src.cpuid(1, 0, r);
    method = (r[3] >> 23) & 1 ? 1 : 0;
    src.cpuid(0x80000000, 0, r);
    if (r[0] >= 0x80000006) {
      src.cpuid(0x80000006, 0, r);
      const uint64_t l2 = r[2] >> 16;
      g.largest = l2 * 1024, g.largest_half = l2 * 512, g.quarter = g.data / 4;
    }
  }
  g.method = method;
  return res;
}

// Blank line, message 61, blank line on standard error, then exit(1).
[[noreturn]] void zero_cache_report();
// Stores computed values into the size globals and the method word.
void publish(const MemGlobals &g);

} // namespace oru::mem
