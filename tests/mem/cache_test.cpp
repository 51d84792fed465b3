// Cache discovery over synthetic processor reports, the load-time initialiser's result on this
// processor, and the zero-cache report.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <utility>
#include <vector>

#include "cpu/cpuid_source.h"
#include "mem/cache_discovery.h"
#include "mem/fast_mem_ops.h"
#include "support/child_process.h"

namespace {

using oru::mem::CachePath;
using oru::mem::InitResult;
using oru::mem::MemGlobals;

// A hand-made processor: leaf 0 with the chosen vendor, leaf 4 sub-leaves, and leaf 2 answers
// that may differ between executions (to see the order in which they are scanned).
struct FakeCpu {
  // Keyed by (leaf, sub-leaf); each value holds EAX, EBX, ECX, EDX in that order. A leaf that a
  // test leaves out reads as four zeros.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> regs;
  std::vector<std::vector<uint32_t>> leaf2;
  // Mutable because cpuid() is const, yet each leaf 2 execution has to move on to the next answer.
  mutable size_t leaf2_calls = 0;
  mutable std::vector<uint32_t> leaves;

  // The reference to char[13] accepts only a 12-character vendor string with its terminator, so
  // the reads up to vendor[11] stay in bounds.
  explicit FakeCpu(const char (&vendor)[13], uint32_t max_leaf) {
    auto w = [&](int i) {
      return uint32_t(uint8_t(vendor[i])) | uint32_t(uint8_t(vendor[i + 1])) << 8 |
             uint32_t(uint8_t(vendor[i + 2])) << 16 | uint32_t(uint8_t(vendor[i + 3])) << 24;
    };
    // CPUID returns the vendor string in EBX, EDX, ECX order. Stored by register, characters 8 to
    // 11 (ECX) therefore come before characters 4 to 7 (EDX).
    regs[{0, 0}] = {max_leaf, w(0), w(8), w(4)};
  }
  // type 1 data, 2 instruction, 3 unified
  void leaf4(uint32_t sub, uint32_t type, uint32_t level, uint32_t line, uint32_t parts, uint32_t ways, uint32_t sets) {
    // Leaf 4 encodes line size, partitions, ways and sets each as the value minus one, and their
    // product is the size in bytes: 64 · 1 · 12 · 64 = 49152, or 48 KiB.
    regs[{4, sub}] = {type | level << 5, (line - 1) | (parts - 1) << 12 | (ways - 1) << 22, sets - 1, 0};
  }
  void cpuid(uint32_t leaf, uint32_t sub, uint32_t r[4]) const {
    leaves.push_back(leaf);
    if (leaf == 2 && !leaf2.empty()) {
      // Executions past the end of the list repeat the last answer, so a test with one answer can
      // be queried any number of times.
      const auto &v = leaf2[leaf2_calls < leaf2.size() ? leaf2_calls : leaf2.size() - 1];
      ++leaf2_calls;
      for (int i = 0; i < 4; ++i) r[i] = v[i];
      return;
    }
    // Only leaf 4 tells sub-leaves apart; for other leaves the sub-leaf is dropped, which is why
    // tests register them under sub-leaf 0.
    auto it = regs.find({leaf, leaf == 4 ? sub : 0});
    for (int i = 0; i < 4; ++i) r[i] = it == regs.end() ? 0 : it->second[i];
  }
};

constexpr char kGated[13] = "GenuineZyrel";
constexpr char kSecond[13] = "AuthenticAMD";
constexpr char kOther[13] = "SomeoneElse!";

struct Filled {
  // Starts at zero, so a level for which no cache is found compares equal to a record of zeros.
  uint32_t t[4][4] = {};
  CachePath path;
};
Filled fill(const FakeCpu &cpu) {
  Filled f;
  oru::mem::fill_cache_tbl(cpu, f.t, &f.path);
  return f;
}
std::vector<uint32_t> rec(const Filled &f, int level) {
  return {f.t[level][0], f.t[level][1], f.t[level][2], f.t[level][3]};
}

TEST(MemCopyCache, WorkedExample) {
  FakeCpu cpu(kGated, 0x20);
  // EDX bits 26 and 23 are the SSE2 and MMX feature flags, from which the method is chosen.
  cpu.regs[{1, 0}] = {0x906A3, 0, 0, 1u << 26 | 1u << 23};
  cpu.leaf4(0, 1, 1, 64, 1, 12, 64);    // 48 KiB data
  cpu.leaf4(1, 2, 1, 64, 1, 8, 64);     // 32 KiB instruction: skipped
  cpu.leaf4(2, 3, 2, 64, 1, 10, 2048);  // 1280 KiB
  cpu.leaf4(3, 3, 3, 64, 1, 12, 40960); // 30720 KiB
  cpu.leaf4(4, 3, 4, 64, 1, 16, 65536); // level 4: ignored
  Filled f = fill(cpu);
  // Record 0 describes the table itself: 1 for the gated vendor, the highest basic leaf, and in
  // the last column a mark that the table has been filled.
  EXPECT_EQ(rec(f, 0), (std::vector<uint32_t>{1, 0x20, 0, 1}));
  EXPECT_EQ(rec(f, 1), (std::vector<uint32_t>{48, 64, 1, 12}));
  EXPECT_EQ(rec(f, 2), (std::vector<uint32_t>{1280, 64, 1, 10}));
  EXPECT_EQ(rec(f, 3), (std::vector<uint32_t>{30720, 64, 1, 12}));
  EXPECT_TRUE(f.path.leaf4);
  EXPECT_FALSE(f.path.leaf2);
  MemGlobals g;
  ASSERT_EQ(oru::mem::compute_mem_globals(cpu, f.t, g, nullptr), InitResult::computed);
  // The records count KiB and the globals bytes: 30720 · 1024 = 31457280. The data size comes from
  // level 1 in the same way, 48 · 1024 = 49152, and its quarter is 12288.
  EXPECT_EQ(g.largest, 31457280u);
  EXPECT_EQ(g.largest_half, 15728640u);
  EXPECT_EQ(g.data, 49152u);
  EXPECT_EQ(g.data_half, 24576u);
  EXPECT_EQ(g.quarter, 12288u);
  // Six times the data size here. The ratio is not fixed: with the second vendor's values below it
  // is four.
  EXPECT_EQ(g.rep_move, 294912u);
  EXPECT_EQ(g.copy_loop, 8192u);
  EXPECT_EQ(g.set_loop, 2048u);
  EXPECT_EQ(g.method, 2);
}

TEST(MemCopyCache, LargestIsTheGreatestLevelAndMethodFollowsLeaf1) {
  FakeCpu cpu(kGated, 4);
  cpu.leaf4(0, 1, 1, 64, 1, 8, 64);    // 32 KiB
  cpu.leaf4(1, 3, 2, 64, 1, 16, 4096); // 4096 KiB
  cpu.leaf4(2, 3, 3, 64, 1, 16, 2048); // 2048 KiB: smaller than level 2
  const struct {
    // SSE2 gives method 2, MMX alone gives 1, and neither gives 0.
    uint32_t edx;
    int32_t method;
  } rows[] = {{1u << 26 | 1u << 23, 2}, {1u << 23, 1}, {0, 0}};
  for (auto r : rows) {
    cpu.regs[{1, 0}] = {0, 0, 0, r.edx};
    Filled f = fill(cpu);
    MemGlobals g;
    oru::mem::compute_mem_globals(cpu, f.t, g, nullptr);
    EXPECT_EQ(g.largest, 4096u * 1024);
    EXPECT_EQ(g.method, r.method) << std::hex << r.edx;
  }
}

TEST(MemCopyCache, SecondVendorTakesLevel2FromExtendedLeafAndNeverMethod2) {
  FakeCpu cpu(kSecond, 0x10);
  cpu.leaf4(0, 1, 1, 64, 1, 8, 64); // ignored: only the gated vendor's leaves are read
  cpu.regs[{1, 0}] = {0, 0, 0, 1u << 26 | 1u << 23};
  // The highest extended leaf must reach 0x80000006 before that leaf is used; 0x80000008 does,
  // while the 0x80000004 set further down does not.
  cpu.regs[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  // ECX carries the level 2 size in KiB in its upper half and the line size in its low byte: 1024
  // KiB and 64 bytes.
  cpu.regs[{0x80000006, 0}] = {0, 0, 1024u << 16 | 0x40, 0};
  Filled f = fill(cpu);
  // Even the highest leaf stays 0 for this vendor; only the filled mark is set.
  EXPECT_EQ(rec(f, 0), (std::vector<uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(rec(f, 1), (std::vector<uint32_t>{0, 0, 0, 0}));
  MemGlobals g;
  oru::mem::compute_mem_globals(cpu, f.t, g, nullptr);
  EXPECT_EQ(g.method, 1);
  EXPECT_EQ(g.largest, 1024u * 1024);
  EXPECT_EQ(g.largest_half, 512u * 1024);
  EXPECT_EQ(g.data, 16384u);
  EXPECT_EQ(g.quarter, 4096u);
  EXPECT_EQ(g.rep_move, 65536u);
  EXPECT_EQ(g.set_loop, 16384u);
  // Without the extended leaf nothing but the method changes.
  cpu.regs[{0x80000000, 0}] = {0x80000004, 0, 0, 0};
  MemGlobals h;
  oru::mem::compute_mem_globals(cpu, f.t, h, nullptr);
  EXPECT_EQ(h.largest, 131072u);
  EXPECT_EQ(h.method, 1);
}

TEST(MemCopyCache, OtherVendorKeepsInitialValues) {
  FakeCpu cpu(kOther, 0x10);
  cpu.regs[{1, 0}] = {0, 0, 0, 1u << 26 | 1u << 23};
  Filled f = fill(cpu);
  MemGlobals g, initial;
  oru::mem::compute_mem_globals(cpu, f.t, g, nullptr);
  EXPECT_EQ(g.largest, initial.largest);
  EXPECT_EQ(g.data, initial.data);
  // The feature bits above would give the gated vendor method 2, but an unrecognised vendor gets
  // no method from them.
  EXPECT_EQ(g.method, 0);
}

TEST(MemCopyCache, Leaf2DescriptorsInExecutionOrder) {
  // The highest leaf is 2, so leaf 4 is out of reach and the descriptors must supply everything.
  FakeCpu cpu(kGated, 2);
  // Three executions: the first, then the third, then the second are scanned, so the later
  // level-1 descriptor of the scan (0x2C, from the second execution) wins.
  cpu.leaf2 = {{0x00006603, 0, 0, 0}, {0x0000002C, 0, 0, 0}, {0x00000060, 0, 0x80000068, 0x7B}};
  Filled f = fill(cpu);
  // The low byte of the first EAX, 03, is the number of executions to make and not a descriptor.
  EXPECT_EQ(cpu.leaf2_calls, 3u);
  EXPECT_EQ(rec(f, 1), (std::vector<uint32_t>{32, 64, 1, 8}));
  EXPECT_EQ(rec(f, 2), (std::vector<uint32_t>{512, 64, 2, 8})); // 0x7B; 0x68 sits in a bit-31 register
  EXPECT_TRUE(f.path.leaf2);
  EXPECT_FALSE(f.path.leaf4);
}

TEST(MemCopyCache, Leaf2FFClearsAndDescriptor49DependsOnFamily) {
  FakeCpu cpu(kGated, 4); // leaf 4 reports nothing
  cpu.leaf2 = {{0x00FF6601, 0x7B, 0, 0}};
  Filled f = fill(cpu);
  // FF discards both the descriptor scanned before it (66) and the one in the next register (7B).
  for (int l = 1; l <= 3; ++l) EXPECT_EQ(rec(f, l), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(f.path.ff && f.path.leaf4 && f.path.leaf2);
  MemGlobals g;
  // With every level empty the globals keep their initial values. The same table turns from
  // unusable to fatal when the last argument is "1".
  EXPECT_EQ(oru::mem::compute_mem_globals(cpu, f.t, g, nullptr), InitResult::unusable);
  EXPECT_EQ(g.largest, 131072u);
  EXPECT_EQ(oru::mem::compute_mem_globals(cpu, f.t, g, ""), InitResult::unusable);
  EXPECT_EQ(oru::mem::compute_mem_globals(cpu, f.t, g, "1"), InitResult::fatal);

  // Descriptor 49 means level 3 only for family 15, model 6. The low four bits, the stepping, do
  // not matter: F60 and F6F agree. 10F60 has an extended model, which makes it another model, so
  // it goes to level 2.
  const struct {
    uint32_t eax1;
    int level;
  } rows[] = {{0x00000F60, 3}, {0x00010F60, 2}, {0x01000F61 /* extended family */, 2}, {0x00100F61, 3}, {0x00000F50, 2},
              {0x00000660, 2}, {0x00000F6F, 3}};
  for (auto r : rows) {
    FakeCpu c(kGated, 2);
    c.leaf2 = {{0x00490001, 0, 0, 0}};
    c.regs[{1, 0}] = {r.eax1, 0, 0, 0};
    Filled h = fill(c);
    EXPECT_EQ(rec(h, r.level), (std::vector<uint32_t>{4096, 64, 1, 16})) << std::hex << r.eax1;
    // 5 - level names the other candidate, 2 for 3 and 3 for 2, so the cache must not be entered
    // at both levels.
    EXPECT_EQ(rec(h, 5 - r.level), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(h.path.l3_49, r.level == 3);
  }
}

TEST(MemCopyCache, DescriptorTable) {
  // 256 descriptors of two 32-bit words each.
  static_assert(sizeof cpuid2_cache_tbl == 2048);
  int used = 0;
  for (int i = 0; i < 256; ++i)
    if (cpuid2_cache_tbl[i][0] | cpuid2_cache_tbl[i][1]) ++used;
  EXPECT_EQ(used, 76);
  // FF is a marker handled by the scan, not a cache, so its entry must stay empty.
  EXPECT_EQ(cpuid2_cache_tbl[0xFF][0] | cpuid2_cache_tbl[0xFF][1], 0u);
  // The first word packs the level from bit 0, the line size from bit 3, a third field from bit 15
  // and the ways from bit 22. The table says level 2 for 49; the move to level 3 is made during
  // the scan.
  EXPECT_EQ(cpuid2_cache_tbl[0x49][0], 2u | 64u << 3 | 1u << 15 | 16u << 22);
  // The second word is the size in KiB: 24576 is 24 MiB.
  EXPECT_EQ(cpuid2_cache_tbl[0xEC][1], 24576u);
}

// The library's own initialiser has run on this processor (or on the emulated one).
TEST(MemCopyCache, LoadTimeInitialiserSettledTheGlobals) {
  uint32_t t[4][4] = {};
  oru::mem::fill_cache_tbl(oru::cpu::HwSource{}, t);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(__liboru_cache_tbl[r][c], t[r][c]) << r << "," << c;
  MemGlobals g;
  // The same environment variable is passed so that this computation takes the same branch as the
  // one at load time.
  oru::mem::compute_mem_globals(oru::cpu::HwSource{}, t, g, getenv("__ZYREL_LIBORU_DEBUG"));
  EXPECT_EQ(__liboru_largest_cache_size, g.largest);
  EXPECT_EQ(__liboru_largest_cache_size_half, g.largest_half);
  EXPECT_EQ(__liboru_data_cache_size, g.data);
  EXPECT_EQ(__liboru_rep_move_threshold, g.rep_move);
  EXPECT_EQ(__liboru_set_loop_threshold, g.set_loop);
  EXPECT_EQ(__liboru_mem_ops_method, g.method);
  if (__liboru_cache_tbl[0][0] == 1) {
    EXPECT_EQ(__liboru_mem_ops_method, 2); // every model has SSE2
  }
  for (uint32_t level : {0u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(__cacheSize(level), 0u);
  // The result is the table's KiB figure, not bytes.
  for (uint32_t level = 1; level <= 3; ++level) EXPECT_EQ(__cacheSize(level), t[level][0]);
}

TEST(MemCopyCache, CacheSizeFillsTheTableOnFirstUseOnly) {
  // Runs in a child because it wipes the library's own table, which the other tests in this
  // process still read.
  auto r = oru::test::run_in_child([] {
    memset(__liboru_cache_tbl, 0, sizeof __liboru_cache_tbl);
    // Levels outside 1 to 3 must return 0 without triggering the fill, so the mark is still clear
    // after both calls. Exit codes 2 and 3 tell the two failures apart.
    if (__cacheSize(0) != 0 || __cacheSize(4) != 0 || __liboru_cache_tbl[0][3] != 0) exit(2);
    __cacheSize(1);
    exit(__liboru_cache_tbl[0][3] == 1 ? 0 : 3);
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(MemCopyCache, ZeroCacheReport) {
  // The lambda has no exit of its own: the report itself must end the process with status 1.
  auto r = oru::test::run_in_child([] { oru::mem::zero_cache_report(); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\nCache size is incorrectly reported as 0. Please engage your hardware and/or OS support to "
                   "address the problem.\n\n");
  EXPECT_EQ(r.out, "");
}

} // namespace
