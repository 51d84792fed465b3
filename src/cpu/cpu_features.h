// Processor identification: the feature table, the vector helpers and the initialiser's worker.
#pragma once
#include <stdint.h>

#include "cpu/isa_levels.h"
#include "oru/oru.h"
#include "oru_export.h"

extern "C" {

// One record of the feature table, indexed by feature index 0..91.
struct isa_feature_info {
  const char *name;        // display name, upper case; null for records 0 and 32
  int32_t bitpos;          // bit in the feature vector, or -1
  const char *option_name; // name accepted in ZYREL_ISA_DISABLE, or null
};

ORU_PRIVATE extern isa_feature_info proc_info_features[92];
ORU_PRIVATE extern unsigned char __liboru_isa_info_initialized;

ORU_PRIVATE void __liboru_isa_init_once(void);
ORU_PRIVATE const char *__liboru_get_feature_name(unsigned index);
ORU_PRIVATE int __liboru_get_feature_bitpos(unsigned index);
ORU_PRIVATE int __liboru_get_cpu_feature(const uint64_t *vector, unsigned index);
ORU_PRIVATE int __liboru_set_cpu_feature(uint64_t *vector, unsigned index);

// Worker behind both initialisers: mode 1 = vendor-gated, 0 = any vendor. Keeps every register
// but RAX (it is the assembly wrapper around oru::cpu::features_init()).
ORU_PRIVATE int __zyrel_cpu_features_init_body(int mode);
}

namespace oru::cpu {

constexpr unsigned kFeatureCount = 92; // indices 0..91
constexpr unsigned kDisableBufSize = 512;
constexpr unsigned kDisableKeep = kDisableBufSize - 1; // characters of ZYREL_ISA_DISABLE that count

// The plain C++ work of one initialisation on the real processor; publishes and returns the status.
int features_init(int mode);

} // namespace oru::cpu
