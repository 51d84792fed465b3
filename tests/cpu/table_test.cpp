// The feature table and the index-based vector helpers.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "cpu/cpu_features.h"

namespace {

// Index and bit position are separate numberings: record 17 has bit 15, and record 25 has bit 27.
// The test makes no fill call of its own, so the lookups must work without one.
TEST(FeatureTable, NamesAndBitsOfNotableRecords) {
  struct Row {
    unsigned index;
    const char *name;
    int bit;
  } rows[] = {{1, "GENERIC_KV32", 0}, {16, "AVX", 16},      {17, "F16C", 15},         {25, "AVX512F", 27},
              {26, "AVX512DQ", 24},   {27, "PTWRITE", 25},  {28, "VQRNI", 26},        {58, "AVX512_FP16", 60},
              {59, "CLDEMOTE", 64},   {66, "AMX-TILE", 71}, {87, "AVX_10_1_512", 92}, {91, "PBNDKB", 96}};
  for (const Row &r : rows) {
    EXPECT_STREQ(__liboru_get_feature_name(r.index), r.name) << r.index;
    EXPECT_EQ(__liboru_get_feature_bitpos(r.index), r.bit) << r.index;
  }
  // Records 0 and 32 both lack a name, but their positions differ: 0 answers bit 0, which record 1
  // also holds, while 32 answers -1.
  EXPECT_EQ(__liboru_get_feature_name(0), nullptr);
  EXPECT_EQ(__liboru_get_feature_name(32), nullptr);
  EXPECT_EQ(__liboru_get_feature_bitpos(0), 0);
  EXPECT_EQ(__liboru_get_feature_bitpos(32), -1);
}

TEST(FeatureTable, InvariantsOfTheFilledTable) {
  __liboru_isa_init_once();
  ASSERT_EQ(__liboru_isa_info_initialized, 1);
  std::set<int> bits;
  std::set<std::string> names, options;
  for (unsigned i = 1; i < 92; ++i) {
    const isa_feature_info &r = proc_info_features[i];
    if (i == 32) {
      EXPECT_EQ(r.bitpos, -1);
      continue;
    }
    // This must stop the test, since building a std::string from a null name is undefined.
    ASSERT_NE(r.name, nullptr) << i;
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    // insert reports false for a value already in the set, so two records sharing a bit fail here.
    EXPECT_TRUE(bits.insert(r.bitpos).second) << r.name;
    EXPECT_GE(r.bitpos, 0);
    EXPECT_LE(r.bitpos, 96);
    if (r.option_name) {
      EXPECT_TRUE(options.insert(r.option_name).second) << r.option_name;
      for (const char *p = r.option_name; *p; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z') << r.option_name;
    }
  }
  for (unsigned i : {1u, 2u, 3u, 5u, 28u}) EXPECT_EQ(proc_info_features[i].option_name, nullptr) << i;
  // These positions lie inside the 0 to 96 range but belong to no record.
  for (int free_bit : {31, 57, 58, 59, 61, 62, 63}) EXPECT_EQ(bits.count(free_bit), 0u) << free_bit;
  EXPECT_STREQ(proc_info_features[11].option_name, "sse4");
  EXPECT_STREQ(proc_info_features[10].option_name, "sse4.1");
  EXPECT_STREQ(proc_info_features[14].option_name, "pclmul");
}

TEST(FeatureTable, FillingTwiceWritesNothingNew) {
  __liboru_isa_init_once();
  isa_feature_info copy[92];
  memcpy(copy, proc_info_features, sizeof copy);
  // The marker survives only if the second call leaves the table alone.
  proc_info_features[5].name = "CHANGED"; // a second fill would put it back
  __liboru_isa_init_once();
  EXPECT_STREQ(proc_info_features[5].name, "CHANGED");
  // The table is shared by the whole process, so the real record goes back for later tests.
  proc_info_features[5] = copy[5];
}

TEST(FeatureVector, SetAndGetByIndexUseTheBitPosition) {
  uint64_t v[2] = {0, 0};
  EXPECT_EQ(__liboru_set_cpu_feature(v, 17), 0); // F16C is bit 15
  EXPECT_EQ(v[0], uint64_t{1} << 15);
  EXPECT_EQ(__liboru_set_cpu_feature(v, 91), 0); // PBNDKB is bit 96
  // Bit 96 falls in the second word, at 96 - 64 = 32.
  EXPECT_EQ(v[1], uint64_t{1} << 32);
  EXPECT_EQ(__liboru_get_cpu_feature(v, 17), 1);
  EXPECT_EQ(__liboru_get_cpu_feature(v, 16), 0);
  EXPECT_EQ(__liboru_get_cpu_feature(v, 91), 1);
  // The empty record has no bit: reported, and nothing written.
  EXPECT_EQ(__liboru_set_cpu_feature(v, 32), -1);
  // The getter's -1 is distinct from 0 for a clear bit and 1 for a set one, so its result cannot
  // be used as a plain truth value.
  EXPECT_EQ(__liboru_get_cpu_feature(v, 32), -1);
  EXPECT_EQ(v[0], uint64_t{1} << 15);
  EXPECT_EQ(v[1], uint64_t{1} << 32);
}

TEST(FeatureVector, OutOfRangeBitIsStatusMinusThree) {
  __liboru_isa_init_once();
  const int saved = proc_info_features[40].bitpos;
  uint64_t v[2] = {0, 0};
  // 128 is the first position beyond the two words. -2 shows that only -1 means an empty record;
  // other negative positions count as out of range.
  for (int bad : {128, 1000, -2}) {
    // The helpers look positions up in the live table, so changing the record is enough to reach
    // their range check.
    proc_info_features[40].bitpos = bad;
    EXPECT_EQ(__liboru_get_feature_bitpos(40), -3);
    EXPECT_EQ(__liboru_set_cpu_feature(v, 40), -3);
    EXPECT_EQ(__liboru_get_cpu_feature(v, 40), -3);
  }
  proc_info_features[40].bitpos = saved;
  // One OR covers both words: the refused calls must not have set a bit in either.
  EXPECT_EQ(v[0] | v[1], 0u);
}

} // namespace
