// Which clone each MATMUL entry point runs: r8 takes the blocked clone when x87, CMOV, MMX, SSE and
// SSE2 are all in the feature vector (so not with ZYREL_ISA_DISABLE=sse2), every other type the
// generic clone. Told apart by their results on a shape where the two orders differ.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "cpu/dispatch_registry.h"
#include "harness.h"

namespace {

using namespace mmtest;

uint64_t feature_word0() {
  __zyrel_cpu_features_init_x();
  return __zyrel_cpu_feature_indicator_x[0];
}

template <class T> void entry_takes_expected_clone(uint64_t word0) {
  const Shape s{37, 41, 121};
  for (const Entry &e : TypeInfo<T>::entries) {
    const bool blocked = e.blocked != nullptr && (word0 & ORU_LEVEL_SSE2) == ORU_LEVEL_SSE2;
    const oru::dispatch::Row *row = oru::dispatch::select(e.name, word0);
    ASSERT_NE(nullptr, row) << e.name;
    EXPECT_EQ(blocked ? 'J' : 'A', row->letter) << e.name;
    EXPECT_EQ(std::string(e.name) + (blocked ? ".J" : ".A"), row->result);

    Problem<T> via_entry(s, e.cs, 21), via_clone(s, e.cs, 21);
    via_entry.call_mkn(e.entry);
    via_clone.call_mkn(blocked ? e.blocked : e.generic);
    EXPECT_EQ(0, memcmp(via_entry.C.data(), via_clone.C.data(), via_entry.C.size() * sizeof(T))) << e.name;
    if (e.blocked != nullptr) {
      Problem<T> other(s, e.cs, 21);
      other.call_mkn(blocked ? e.generic : e.blocked);
      EXPECT_NE(0, memcmp(via_entry.C.data(), other.C.data(), other.C.size() * sizeof(T)))
          << e.name << ": this shape does not tell the clones apart";
    }
  }
}

TEST(MatmulDispatch, EntryPointsTakeTheirClone) {
  const uint64_t word0 = feature_word0();
  ASSERT_NE(0u, word0 & 1);
  entry_takes_expected_clone<float>(word0);
  entry_takes_expected_clone<double>(word0);
  entry_takes_expected_clone<Cx<float>>(word0);
  entry_takes_expected_clone<Cx<double>>(word0);
}

// Run only by the registrations with ZYREL_ISA_DISABLE set to sse2, sse or mmx (natively, and sse2
// also on the emulated SSE2 model): that feature is gone from the vector and the r8 entry points
// give the generic clone's bits.
TEST(MatmulDispatch, DISABLED_DisabledFeatureSteersToGeneric) {
  const char *dis = getenv("ZYREL_ISA_DISABLE");
  const std::string item = dis == nullptr ? "" : dis;
  const uint64_t bit = item == "sse2" ? 1u << 6 : item == "sse" ? 1u << 5 : item == "mmx" ? 1u << 3 : 0;
  if (bit == 0) GTEST_SKIP() << "needs ZYREL_ISA_DISABLE=sse2, sse or mmx";
  const uint64_t word0 = feature_word0();
  EXPECT_EQ(0u, word0 & bit);
  for (const Entry &e : TypeInfo<double>::entries) {
    Problem<double> via_entry({37, 41, 121}, e.cs, 4), generic({37, 41, 121}, e.cs, 4);
    via_entry.call_mkn(e.entry);
    generic.call_mkn(e.generic);
    EXPECT_EQ(0, memcmp(via_entry.C.data(), generic.C.data(), generic.C.size() * sizeof(double))) << e.name;
  }
}

} // namespace
