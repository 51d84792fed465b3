// The hybrid core type: the state decision, the once-only settling, the RDPID-indexed cache and
// the migration retry, over synthetic processors and a scripted RDPID.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "cpu/cpu_test_util.h"
#include "cpu/fast_cpu_core_type.h"
#include "oru/oru.h"

namespace {

namespace ct = oru::cpu::coretype;
using oru::test::CountingSource;

// A hybrid gated-vendor processor with leaf 0x1A reporting core type 0x40.
CountingSource hybrid() {
  CountingSource s;
  s.set(0, 0, 0x20, 0x756e6547, 0x6c657279, 0x5a656e69);
  s.set(7, 0, 0, 0, 1u << 22, 1u << 15);
  s.set(0x1A, 0, 0x40000001, 0, 0, 0);
  return s;
}

// RDPID answering from a script.
struct Rdpid {
  std::vector<uint32_t> ids;
  size_t at = 0;
  uint32_t operator()() { return ids[at++ < ids.size() ? at - 1 : ids.size() - 1]; }
};

TEST(CoreType, State) {
  auto other = hybrid();
  other.set(0, 0, 0x20, 0x68747541, 0x444d4163, 0x69746e65);
  auto swapped = hybrid(); // "GenuineZyrel" in EBX, EDX, ECX order is not what is compared
  swapped.set(0, 0, 0x20, 0x756e6547, 0x5a656e69, 0x6c657279);
  auto leaf19 = hybrid();
  leaf19.regs[{0, 0}][0] = 0x19;
  auto no_rdpid = hybrid();
  no_rdpid.regs[{7, 0}][2] = 0;
  auto not_hybrid = hybrid();
  not_hybrid.regs[{7, 0}][3] = 0;
  struct {
    const char *what;
    CountingSource src;
    uint8_t want;
  } cases[] = {{"hybrid", hybrid(), ct::kAvailable},
               {"other vendor", other, ct::kUnavailable},
               {"vendor as leaf 0 orders it", swapped, ct::kUnavailable},
               {"maximum leaf 0x19", leaf19, ct::kUnavailable},
               {"no RDPID", no_rdpid, ct::kUnavailable},
               {"not hybrid", not_hybrid, ct::kUnavailable}};
  for (auto &c : cases) EXPECT_EQ(ct::state(c.src), c.want) << c.what;
}

TEST(CoreType, SettledOnce) {
  auto s = hybrid();
  unsigned char table[1025] = {};
  EXPECT_EQ(ct::init(s, table), ct::kAvailable);
  const auto asked = s.asked;
  EXPECT_EQ(ct::init(s, table), ct::kAvailable);
  EXPECT_EQ(s.asked, asked) << "no CPUID once the state is known";
  table[1024] = ct::kUnavailable; // a settled state is never recomputed
  EXPECT_EQ(ct::detect(s, Rdpid{{3}}, table), 0);
}

TEST(CoreType, DetectFillsTheEntryOfTheProcessor) {
  auto s = hybrid();
  unsigned char table[1025] = {};
  EXPECT_EQ(ct::detect(s, Rdpid{{5}}, table), 0x40);
  EXPECT_EQ(table[5], 0x40);
  // processor 1029 shares entry 5; the entry is rewritten, never consulted
  s.set(0x1A, 0, 0x20000001, 0, 0, 0);
  EXPECT_EQ(ct::detect(s, Rdpid{{1029}}, table), 0x20);
  EXPECT_EQ(table[5], 0x20);
  EXPECT_EQ((s.asked[{0x1A, 0}]), 2);
  unsigned char zeros[1024] = {};
  table[5] = 0;
  EXPECT_EQ(memcmp(table, zeros, sizeof zeros), 0);
}

TEST(CoreType, MigrationRetry) {
  auto s = hybrid();
  unsigned char table[1025] = {};
  // moved during the first attempt, settled on 9 for the second
  EXPECT_EQ(ct::detect(s, Rdpid{{2, 9, 9, 9}}, table), 0x40);
  EXPECT_EQ(table[9], 0x40);
  EXPECT_EQ(table[2], 0);
  // moved in both attempts: nothing stored
  unsigned char before[1025];
  memcpy(before, table, sizeof table);
  EXPECT_EQ(ct::detect(s, Rdpid{{1, 2, 3, 4}}, table), 0);
  EXPECT_EQ(memcmp(before, table, sizeof table), 0);
}

TEST(CoreType, UnavailableLeavesTheCacheAlone) {
  auto s = hybrid();
  s.regs[{7, 0}][3] = 0;
  unsigned char table[1025] = {};
  EXPECT_EQ(ct::detect(s, Rdpid{{5}}, table), 0);
  EXPECT_EQ(table[1024], ct::kUnavailable);
  EXPECT_EQ((s.asked.count({0x1A, 0})), 0u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(table[i], 0) << i;
}

// The exported entry points on the processor this runs on (the emulator has no RDPID, and this
// machine's vendor is not the gated one, so the state is usually 0xFE; a hybrid part gives 0xFF).
TEST(CoreType, ThisProcessor) {
  __init_cpu_core_type();
  const uint8_t st = __cpu_core_type[1024];
  ASSERT_TRUE(st == ct::kAvailable || st == ct::kUnavailable) << int(st);
  const int t = __detect_cpu_core_type();
  EXPECT_EQ(__detect_cpu_core_type_1n(), t);
  if (st == ct::kUnavailable) {
    EXPECT_EQ(t, 0);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(__cpu_core_type[i], 0) << i;
  }
}

} // namespace
