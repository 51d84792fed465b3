// Test support: the machine the test runs on. Under an emulated processor model (the emulated
// runs name it in ORU_EMULATED_MODEL) everything is 10-80x slower, so sweeps shrink there, and
// what the emulator does not model is skipped; routines beyond this processor's level are skipped.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include "cpu/cpu_features.h"

namespace oru::test {

// The emulated model's name, "" on a real processor.
inline const char *emulated_model() {
  const char *m = getenv("ORU_EMULATED_MODEL");
  return m ? m : "";
}
inline bool emulated() { return getenv("ORU_EMULATED_MODEL") != nullptr; }

// Feature word 0 as the library's dispatchers see it.
inline uint64_t feature_word() {
  if (__zyrel_cpu_feature_indicator_x[0] == 0) __zyrel_cpu_features_init_x();
  return __zyrel_cpu_feature_indicator_x[0];
}
// Whether this processor has every feature of MASK (an ORU_LEVEL_* or ORU_BIT(...) value).
inline bool runs(uint64_t mask) { return (feature_word() & mask) == mask; }

} // namespace oru::test
