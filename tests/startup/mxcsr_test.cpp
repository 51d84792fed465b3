// The flush-to-zero / denormals-are-zero set-up: which bits are decided, when the FXSAVE probe
// runs, and the order of the writes, over a recording MXCSR; then once on the real register.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <vector>

#include "startup/proc_init_utils.h"

namespace {

using namespace oru::startup;

struct RecordingMxcsr {
  uint32_t mask;
  uint32_t csr = 0x1F80; // the power-on value: every exception masked
  int probes = 0;
  std::vector<uint32_t> writes;
  uint32_t mxcsr_mask() {
    ++probes;
    return mask;
  }
  uint32_t get() const { return csr; }
  void set(uint32_t v) {
    writes.push_back(v);
    csr = v;
  }
};

namespace m = oru::mxcsr;
constexpr uint32_t F = m::kFtz, D = m::kDaz, B17 = m::kBit17, I = m::kDefault;
constexpr uint32_t kQemuMask = 0xFFFF, kAmdMask = 0x2FFFF, kNoDazMask = 0xFFBF;

TEST(Ftzdazule, DecisionsProbesAndWriteOrder) {
  struct {
    int known, flags;
    uint32_t mask;
    int probes;
    std::vector<uint32_t> writes;
  } const cases[] = {
      {0, 0, kQemuMask, 0, {}},
      {0, 1, kQemuMask, 0, {I | F}},                      // FTZ alone never probes
      {6, 1, kQemuMask, 0, {I | F}},                      // a known-6 clone asked for FTZ only
      {0, 2, kQemuMask, 1, {I | D}},                      // DAZ support unknown: probed
      {0, 2, kNoDazMask, 1, {}},                          // ... and refused
      {0, 3, 0, 1, {I | F}},                              // a zero MXCSR_MASK admits neither bit
      {2, 2, 0, 0, {I | D}},                              // DAZ taken as known: no probe
      {2, 3, kNoDazMask, 0, {I | F, I | F | D}},          // FTZ is written before DAZ
      {0, 7, kAmdMask, 1, {I | F, I | F | D, I | F | D | B17}},
      {2, 6, kNoDazMask, 1, {}},                          // the probe decides both bits
      {6, 4, kQemuMask, 1, {}},                           // bit 17 is never loaded unconfirmed
      {6, 4, kAmdMask, 1, {I | B17}},
      {6, 6, kAmdMask, 1, {I | D, I | D | B17}},
      {0, 8, kAmdMask, 0, {}},                            // unknown request bits are ignored
  };
  for (auto &c : cases) {
    RecordingMxcsr env{c.mask, 0x1F80, 0, {}};
    ftzdazule(env, c.known, c.flags);
    EXPECT_EQ(env.probes, c.probes) << "known " << c.known << " flags " << c.flags << " mask " << c.mask;
    EXPECT_EQ(env.writes, c.writes) << "known " << c.known << " flags " << c.flags << " mask " << c.mask;
  }
}

TEST(Ftzdazule, NothingIsCleared) {
  RecordingMxcsr env{kQemuMask, 0x1F80, 0, {}};
  env.csr = 0x1F80 | F | 0x3F; // modes already on, sticky flags raised
  ftzdazule(env, 0, 2);
  EXPECT_EQ(env.csr, 0x1F80u | F | D | 0x3F);
}

TEST(Ftzdazule, RealRegister) {
  alignas(16) unsigned char image[512] = {};
  __asm__ volatile("fxsave %0" : "+m"(image));
  uint32_t mask;
  memcpy(&mask, image + 28, 4);
  const uint32_t before = _mm_getcsr();
  __zyrel_proc_init_ftzdazule(0, 7);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(before);
  EXPECT_EQ(after, before | F | (mask & D) | (mask & B17));
}

} // namespace
