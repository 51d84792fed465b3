// Start-up support shared by the feature-based and the processor-code checks: the MXCSR set-up
// (flush-to-zero, denormals-are-zero, bit 17) and the list of missing features.
#pragma once
#include <stdint.h>
#include <xmmintrin.h>

#include "fp/mxcsr.h"
#include "oru_export.h"

extern "C" {
// Sets the MXCSR bits requested in mxcsr_flags (1 FTZ, 2 DAZ, 4 bit 17); known tells which of
// DAZ (2) and bit 17 (4) the caller already knows the processor supports.
ORU_PRIVATE void __zyrel_proc_init_ftzdazule(int known, int mxcsr_flags);
}

namespace oru::startup {

constexpr unsigned kListSize = 1024; // the missing-feature list, NUL included

// The real MXCSR. mxcsr_mask() is the FXSAVE probe: the MXCSR_MASK field of a zeroed image.
struct HwMxcsr {
  static uint32_t mxcsr_mask() {
    alignas(16) unsigned char image[512] = {};
    __asm__ volatile("fxsave %0" : "+m"(image));
    uint32_t mask;
    __builtin_memcpy(&mask, image + 28, sizeof mask);
    return mask;
  }
  static uint32_t get() { return _mm_getcsr(); }
  static void set(uint32_t v) { _mm_setcsr(v); }
};

// The decision and the three read-modify-writes (FTZ, then DAZ, then bit 17; nothing is cleared),
// over an MXCSR environment so that tests can see every probe and every write.
template <class Env> void ftzdazule(Env &env, int known, int mxcsr_flags) {
  const bool want_daz = mxcsr_flags & 2, want_17 = mxcsr_flags & 4;
  const bool probe = (want_daz && !(known & 2)) || (want_17 && !(known & 4));
  bool daz = want_daz, b17 = false;
  // Bit 17 is reserved on most processors and loading it there faults, so whatever the caller
  // believes, it is only set when this processor's MXCSR_MASK admits it.
  if (probe || want_17) {
    const uint32_t mask = env.mxcsr_mask();
    if (probe) daz = want_daz && (mask & mxcsr::kDaz);
    b17 = want_17 && (mask & mxcsr::kBit17);
  }
  if (mxcsr_flags & 1) env.set(env.get() | mxcsr::kFtz);
  if (daz) env.set(env.get() | mxcsr::kDaz);
  if (b17) env.set(env.get() | mxcsr::kBit17);
}

// Writes the display names of the features set in missing[2], in feature-index order, as
// "A", "A<sep>B", "A, B<sep>C", ... into buf (kListSize bytes). A list that would pass 1023
// characters ends at the last name that fits, still joined by sep. Returns false when a listed
// feature has no display name.
bool missing_feature_list(const uint64_t missing[2], const char *sep, char *buf);

} // namespace oru::startup
