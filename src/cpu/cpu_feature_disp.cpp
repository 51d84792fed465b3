// The feature table, the vector helpers, the exported vectors and the initialisers' C++ side.
#include "cpu/cpu_features.h"

#include <emmintrin.h>

#include "cpu/feature_detect.h"

extern "C" {

// Holds the two feature vectors and the table that turns a feature index into a bit. Detection
// calls the set helper, which fills the table on first use and then ORs bits into a caller's
// two-word vector. Only after detection succeeds does features_init() copy the result into the
// exported vectors, mode choosing which. Dispatchers then read word 0 of the _x vector and run an
// initialiser while it is zero.
ORU_EXPORT uint64_t __zyrel_cpu_feature_indicator[2] __attribute__((aligned(16)));
ORU_EXPORT uint64_t __zyrel_cpu_feature_indicator_x[2] __attribute__((aligned(16)));

isa_feature_info proc_info_features[92];
unsigned char __liboru_isa_info_initialized;

} // extern "C"

namespace {

// Index and bit position are separate numberings, so neither can be computed from the other: AVX
// is index 16 at bit 16, F16C index 17 at bit 15, and CLDEMOTE index 59 at bit 64.
struct FeatureRow {
  unsigned char index;
  const char *name;
  int bitpos;
  const char *option_name;
};

// Every named record, from the feature list. Record 0 is a placeholder and record 32 is empty.
constexpr FeatureRow kFeatureRows[] = {
#define ORU_FEATURE(index, id, name, bitpos, option, leaf, reg, bit, gate) {index, name, bitpos, option},
#include "cpu/features.def"
#undef ORU_FEATURE
};
// Counts rows only; a repeated index that hides a missing one would still pass.
static_assert(sizeof kFeatureRows / sizeof kFeatureRows[0] == 90, "indices 1..91 less the empty 32");

// Stores are volatile so that the order of publication is the order written.
inline void store_word(uint64_t *p, uint64_t v) { *(volatile uint64_t *)p = v; }

// Word 1 first: a reader that sees word 0 non-zero finds word 1 written.
inline void publish(uint64_t *vec, const uint64_t v[2]) {
  store_word(vec + 1, v[1]);
  // Detection starts by setting index 1, which is bit 0, and the disable list cannot clear it, so
  // this store makes word 0 non-zero even when no other feature is found.
  store_word(vec, v[0]);
}

} // namespace

extern "C" {

void __liboru_isa_init_once(void) {
  if (*(volatile unsigned char *)&__liboru_isa_info_initialized) return;
  // Marks records as having no bit before the rows are copied in, so index 32, which has no row,
  // ends at -1 rather than a zero that would read as bit 0.
  for (unsigned i = 1; i < oru::cpu::kFeatureCount; ++i) proc_info_features[i].bitpos = -1;
  for (const FeatureRow &r : kFeatureRows) {
    isa_feature_info &rec = proc_info_features[r.index];
    rec.name = r.name;
    rec.bitpos = r.bitpos;
    rec.option_name = r.option_name;
  }
  // Set last: a caller that sees the flag skips the fill and reads the records straight away.
  __atomic_store_n(&__liboru_isa_info_initialized, 1, __ATOMIC_RELEASE);
}

const char *__liboru_get_feature_name(unsigned index) {
  __liboru_isa_init_once();
  return proc_info_features[index].name;
}

// The index is not checked and must be below 92. Negative results are statuses: -1 for a record
// without a bit, -3 for a position outside the 128-bit vector.
int __liboru_get_feature_bitpos(unsigned index) {
  __liboru_isa_init_once();
  const int b = proc_info_features[index].bitpos;
  if (b >= 0 && b <= 127) return b;
  return b == -1 ? -1 : -3;
}

// Returns 1 or 0, or the negative status, so compare with 1 instead of testing for non-zero.
int __liboru_get_cpu_feature(const uint64_t *vector, unsigned index) {
  const int b = __liboru_get_feature_bitpos(index);
  if (b < 0) return b;
  return (int)((vector[b / 64] >> (b % 64)) & 1u);
}

int __liboru_set_cpu_feature(uint64_t *vector, unsigned index) {
  const int b = __liboru_get_feature_bitpos(index);
  if (b < 0) return b;
  // CLDEMOTE, bit 64, becomes bit 0 of word 1. Other bits are kept, so calls accumulate;
  // collect_disabled() builds its removal mask the same way.
  vector[b / 64] |= uint64_t{1} << (b % 64);
  return 0;
}

// Called from the register-preserving wrapper in cpu_features_init.S.
ORU_PRIVATE int __liboru_features_init_impl(int mode) { return oru::cpu::features_init(mode); }

} // extern "C"

namespace oru::cpu {

namespace {
struct LibSource : HwSource {
  static void isa_disable(char *buf, unsigned size) {
    // Clearing first leaves an empty list when the environment cannot be read, so nothing is
    // disabled.
    __liboru_libc_memset(buf, 0, size);
    __liboru_libc_getenv_from_proc("ZYREL_ISA_DISABLE", buf, size);
  }
};
} // namespace

int features_init(int mode) {
  Detection d;
  const int st = detect_features(LibSource{}, mode, d);
  // A failed run leaves both vectors as they were.
  if (st) return st;
  if (!d.full) {
    // Early exit: bit 0 alone, one aligned 16-byte store into the running mode's vector.
    _mm_store_si128((__m128i *)(mode ? __zyrel_cpu_feature_indicator : __zyrel_cpu_feature_indicator_x),
                    _mm_set_epi64x((long long)d.v[1], (long long)d.v[0]));
    // The other mode's vector stays untouched here.
    return 0;
  }
  // A full gated run fills both vectors, which spares dispatchers their own initialisation; mode 0
  // leaves the gated one alone.
  if (mode) publish(__zyrel_cpu_feature_indicator, d.v);
  publish(__zyrel_cpu_feature_indicator_x, d.v);
  return 0;
}

} // namespace oru::cpu
