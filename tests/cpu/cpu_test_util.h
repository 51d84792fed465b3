// Helpers shared by the processor-identification tests.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cpu/cpuid_replay.h"
#include "cpu/feature_detect.h"

namespace oru::test {

// A replayed processor that also counts how often each (leaf, sub-leaf) was asked for.
struct CountingSource : cpu::ReplaySource {
  mutable std::map<std::pair<uint32_t, uint32_t>, int> asked;
  void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) const {
    ++asked[{leaf, subleaf}];
    cpu::ReplaySource::cpuid(leaf, subleaf, r);
  }
  void set(uint32_t leaf, uint32_t sub, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    regs[{leaf, sub}] = {a, b, c, d};
  }
  void set_bit(uint32_t leaf, uint32_t sub, unsigned reg, unsigned bit) { regs[{leaf, sub}][reg] |= 1u << bit; }
};

inline bool has_bit(const uint64_t v[2], unsigned bit) { return (v[bit / 64] >> (bit % 64)) & 1; }

// The any-vendor vector of a child started with exactly ENV.
std::pair<uint64_t, uint64_t> child_vector(const std::vector<std::string> &env);

} // namespace oru::test
