// The display callback and the report driver: exact texts, widths and counts, cut entries, and
// buffers of every awkward size, with frames of the fixture so that every field is known.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/guard_pages.h"
#include "tbk/tbk_internal.h"

extern "C" {
// Declared as arrays so that the bare name is the address itself; the tests pass these addresses
// as frame PCs whose routine, file and line are known.
extern char fx_outer_at[], fx_middle_at[], fx_leaf_segv_at[], fx_leaf_abort_at[];
void fx_outer(void (*fn)(void));
void fx_bad_frame(void (*fn)(void), void *where);
}

namespace {

// Handed to stackwalk_cb by address, so field order and types must match what the callback
// expects. The same object goes to successive calls, which advance used and frame_number.
struct Ctx { // the driver's display context, as the callback reads it
  char *buf;
  // capacity includes the terminating NUL, so at most capacity - 1 characters of text fit.
  uint64_t capacity, used;
  int verbose;
  uint32_t frame_number;
};

// 49 characters, the figure behind the verbose capacities 49 and 50 below.
const std::string kVerboseHeader = "\n\nTraceback symbolic or hex stack dump follows:\n\n";
const std::string kTableHeader =
    "Image              PC                Routine            Line        Source             \n";
// 56 characters, 57 with the terminator; the driver counts in the small-buffer cases are built
// from that 57.
const std::string kOverflow = "\nStack trace buffer overflow; further frames not shown.\n";

std::string self() {
  // readlink adds no terminator; the zeroed array and the size reduced by one supply it.
  char p[4096] = {};
  readlink("/proc/self/exe", p, sizeof p - 1);
  return oru::tbk::last_component(p);
}
std::string hex(const void *pc, bool upper) {
  char b[32];
  snprintf(b, sizeof b, upper ? "%016lX" : "%016lx", (unsigned long)pc);
  return b;
}
std::string pad(std::string s, size_t w) { return s.size() >= w ? s.substr(0, w) : s + std::string(w - s.size(), ' '); }
// Right-aligns short text, but cuts long text on the right as pad does: "18446744073709551611" at
// width 10 becomes "1844674407".
std::string rpad(std::string s, size_t w) {
  return s.size() >= w ? s.substr(0, w) : std::string(w - s.size(), ' ') + s;
}

// The fixed part is 17+2+16+2+17+2+10+2 = 68 characters plus the newline, so a row is 69 plus the
// length of source, which is not padded or cut.
std::string row(const void *pc, const std::string &routine, const std::string &line, const std::string &source) {
  return pad(self(), 17) + "  " + hex(pc, true) + "  " + pad(routine, 17) + "  " + rpad(line, 10) + "  " + source +
         "\n";
}
std::string block(int n, const void *pc, const std::string &routine, const std::string &file, const std::string &line) {
  return "--------- Frame # " + std::to_string(n) +
         " ---------------------------------------\n\nImage:         " + self() + "\nPC:            0x" +
         hex(pc, false) + "\nRoutine name:  " + routine + "\nSource file:   " + file + "\nLine number:   " + line +
         "\n\n";
}

tbk_frame_record rec(const void *pc) { return {(uint64_t)pc, 0, 0}; }

TEST(Display, TableRowsCutTheirFields) {
  std::vector<char> buf(4096, 0);
  Ctx c{buf.data(), 4000, 0, 0, 0};
  auto r1 = rec(fx_leaf_segv_at), r2 = rec(fx_leaf_abort_at);
  ASSERT_EQ(stackwalk_cb(&r1, &c, 0), 0);
  ASSERT_EQ(stackwalk_cb(&r2, &c, 0), 0);
  // A 20-character routine shows 17, a 20-digit line its first 10, a path its last component.
  const std::string want = kTableHeader + row(fx_leaf_segv_at, "LEAF_SEGV_ROUTINE_20", "100042", "leaf.f90") +
                           row(fx_leaf_abort_at, "fx_leaf_abort", "18446744073709551611", "outer.f90");
  EXPECT_EQ(std::string(buf.data()), want);
  EXPECT_EQ(c.used, want.size());
  // The frame number advances in table form too, although the rows do not show it.
  EXPECT_EQ(c.frame_number, 2u);
  EXPECT_EQ(kTableHeader.size(), 88u);
}

TEST(Display, VerboseBlocksNumberFromZero) {
  std::vector<char> buf(4096, 0);
  Ctx c{buf.data(), 4000, 0, 1, 0};
  auto r1 = rec(fx_middle_at), r2 = rec(fx_leaf_segv_at);
  ASSERT_EQ(stackwalk_cb(&r1, &c, 0), 0);
  ASSERT_EQ(stackwalk_cb(&r2, &c, 0), 0);
  // Unlike the table, the verbose form shows the 20-character routine name and the source path
  // uncut.
  const std::string want = kVerboseHeader + block(0, fx_middle_at, "middle", "mid.c", "298") +
                           block(1, fx_leaf_segv_at, "LEAF_SEGV_ROUTINE_20", "/abs/path/leaf.f90", "100042");
  EXPECT_EQ(std::string(buf.data()), want);
  EXPECT_EQ(c.used, want.size());
}

TEST(Display, CountsWithoutABuffer) {
  for (int verbose : {0, 1}) {
    std::vector<char> buf(8192, 0);
    // One context has no buffer and capacity 0, the other has ample room; feeding both the same
    // frames must give the same count, so a null buffer means counting and not overflow.
    Ctx counted{nullptr, 0, 0, verbose, 0}, written{buf.data(), 8000, 0, verbose, 0};
    for (const void *pc : {(const void *)fx_outer_at, (const void *)fx_middle_at, (const void *)fx_leaf_segv_at}) {
      auto r = rec(pc);
      ASSERT_EQ(stackwalk_cb(&r, &counted, 0), 0);
      ASSERT_EQ(stackwalk_cb(&r, &written, 0), 0);
    }
    EXPECT_EQ(counted.used, strlen(buf.data())) << verbose;
    if (!verbose) {
      // 88 for the header, 3 * 69 for the rows and 9 + 5 + 8 for the source names: 317.
      EXPECT_EQ(counted.used, 88u + 3 * 69 + strlen("outer.f90") + strlen("mid.c") + strlen("leaf.f90"));
    }
  }
}

TEST(Display, SkippedFramesAndTheEndOfTheStack) {
  char buf[512] = "untouched";
  Ctx c{buf, 400, 0, 1, 0};
  auto r = rec(fx_outer_at), end = rec(nullptr);
  EXPECT_EQ(stackwalk_cb(&r, &c, 1), 0);
  EXPECT_STREQ(buf, "untouched") << "a skipped frame writes nothing, not even the header";
  EXPECT_EQ(c.used, 0u);
  // A zero PC marks the end of the stack and returns -1. As no earlier call wrote the header, this
  // one still does, so an empty trace has its heading.
  EXPECT_EQ(stackwalk_cb(&end, &c, 0), -1);
  EXPECT_EQ(std::string(buf), kVerboseHeader);
  EXPECT_EQ(c.used, 49u);
}

TEST(Display, FullBufferCutsAndTerminatesWithinCapacity) {
  struct Case {
    int verbose;
    uint64_t capacity;
    std::string want; // what buf holds afterwards
  };
  const std::string first_row = row(fx_outer_at, "OUTER_PROGRAM", "10", "outer.f90");
  // Each capacity is too small by at least the terminator. In the last case the row is 69 + 9 = 78
  // characters, so header and row need 167 bytes; with 166 only the row's newline is lost.
  const std::vector<Case> cases = {
      {0, 88, kTableHeader.substr(0, 87)},
      {0, 1, ""},
      {1, 49, kVerboseHeader.substr(0, 48)},
      {1, 50, kVerboseHeader}, // the header fits; the entry is cut to nothing more
      {0, 88 + 30, kTableHeader + first_row.substr(0, 29)},
      {0, 88 + 69 + 9, kTableHeader + first_row.substr(0, 69 + 9 - 1)}, // one short of room for the terminator
  };
  for (const Case &k : cases) {
    // The '#' filling shows a store past capacity, and also means that the terminator ending the
    // text must come from the callback.
    std::vector<char> buf(k.capacity + 64, '#');
    Ctx c{buf.data(), k.capacity, 0, k.verbose, 0};
    auto r = rec(fx_outer_at);
    EXPECT_EQ(stackwalk_cb(&r, &c, 0), -2) << k.capacity;
    // After a cut, used equals capacity and so counts the terminator; after a complete entry it is
    // the text length alone.
    EXPECT_EQ(c.used, k.capacity);
    EXPECT_EQ(std::string(buf.data()), k.want) << k.capacity;
    for (size_t i = k.capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past capacity " << k.capacity;
  }
  // Capacity 0 (a 58-byte buffer): nothing at all is written.
  char none[4] = {'#', '#', '#', '#'};
  // Pointing into the middle of the array lets the check see a stray store on either side.
  Ctx z{none + 2, 0, 0, 1, 0};
  auto r = rec(fx_outer_at);
  EXPECT_EQ(stackwalk_cb(&r, &z, 0), -2);
  EXPECT_EQ(std::string(none, 4), "####");
}

// --- the driver, over a real walk --------------------------------------------------------------

struct Report {
  // Equal to the text length only for a complete report: an overflow or an interrupted walk also
  // counts terminators, and a null buffer gives the size to allocate.
  uint64_t n;
  std::string text;
};
// The fixture calls back through a plain void (*)(void), so arguments and result travel through
// these variables.
char *report_buf;
uint64_t report_size;
int report_form;
Report report_out;

// Called from the fixture's middle routine: with skip 3 the walk, the driver and this function
// are left out, so the report begins with fx_middle and fx_outer.
__attribute__((noinline, optimize("no-optimize-sibling-calls"))) void report_from_fixture() {
  report_out.n = tbk_string_stack_signal_impl(nullptr, report_buf, report_size, report_form, 1, 3);
  report_out.text = report_buf ? report_buf : "";
  // Keeps a statement after the calls, so that none of them is in tail position.
  asm volatile("" ::: "memory");
}
Report run(char *buf, uint64_t size, int form) {
  report_buf = buf, report_size = size, report_form = form;
  fx_outer(report_from_fixture);
  return report_out;
}

TEST(Report, FixtureFramesInBothForms) {
  std::vector<char> buf(1 << 16, 0);
  Report v = run(buf.data(), buf.size(), 0);
  const std::string want_v = kVerboseHeader + block(0, fx_middle_at, "middle", "mid.c", "298") +
                             block(1, fx_outer_at, "OUTER_PROGRAM", "src/outer.f90", "10");
  // Only the beginning is compared, because the frames that called fx_outer follow and depend on
  // the test runner and the build.
  EXPECT_EQ(v.text.substr(0, want_v.size()), want_v);
  EXPECT_EQ(v.n, v.text.size());
  Report t = run(buf.data(), buf.size(), 1);
  const std::string want_t =
      kTableHeader + row(fx_middle_at, "middle", "298", "mid.c") + row(fx_outer_at, "OUTER_PROGRAM", "10", "outer.f90");
  EXPECT_EQ(t.text.substr(0, want_t.size()), want_t);
  EXPECT_EQ(t.n, t.text.size());
}

TEST(Report, NullBufferGivesTheSizeToAskFor) {
  for (int form : {0, 1}) {
    // The size asked for is the text length plus 59: 58 bytes held back from the capacity and one
    // for the report's terminator.
    const uint64_t need = run(nullptr, 0, form).n;
    std::vector<char> buf(need + 16, 0);
    const Report whole = run(buf.data(), need, form);
    EXPECT_EQ(whole.n, need - 59) << "the report and nothing else";
    EXPECT_EQ(whole.text.size(), need - 59);
    EXPECT_EQ(whole.text.find("overflow"), std::string::npos);
    std::fill(buf.begin(), buf.end(), 0);
    const Report cut = run(buf.data(), need - 1, form);
    // Guards the subtraction below, which would wrap around on a shorter text.
    ASSERT_GE(cut.text.size(), kOverflow.size());
    EXPECT_EQ(cut.text.substr(cut.text.size() - kOverflow.size()), kOverflow);
    // With need - 1 bytes the capacity is need - 59, one short. The count is that full capacity
    // plus the message's 57, hence need - 2.
    EXPECT_EQ(cut.n, need - 2);
    EXPECT_LT(cut.text.size(), need - 1);
  }
}

TEST(Report, InterruptedWalkEndsWithTheErrorText) {
  // The walk faults inside the unwinder at the damaged frame: the frames found before it are
  // shown, then the error text, which an interruption leaves at "No error".
  const oru::test::GuardPages g;
  std::vector<char> buf(1 << 16, 0);
  report_buf = buf.data(), report_size = buf.size(), report_form = 1;
  fx_bad_frame(report_from_fixture, g.trap());
  const std::string &t = report_out.text;
  // Ensures that both substr calls below stay in range and that there is text beyond header and
  // error message.
  ASSERT_GT(t.size(), 88u + 8);
  EXPECT_EQ(t.substr(0, 88), kTableHeader);
  EXPECT_EQ(t.substr(t.size() - 9), "\nNo error") << "after the last row";
  EXPECT_EQ(report_out.n, t.size() + 1) << "the count includes the error text's terminator";
}

TEST(Report, SmallBuffersNeverOverflow) {
  struct Case {
    uint64_t size;
    int form;
    std::string initial, want;
    uint64_t n;
  };
  // Below 58 bytes the message alone is appended to what the buffer holds, cut to fit: size 20
  // with "abc" leaves 16 characters and the terminator. The count stays 57 however much was cut.
  // From 58 up, the count is the capacity plus 57, as in 88 + 57 for the last case.
  const std::vector<Case> cases = {
      {57, 0, "", kOverflow.substr(0, 56), 57},
      {10, 0, "", kOverflow.substr(0, 9), 57},
      {1, 0, "", "", 57},
      {20, 0, "abc", "abc" + kOverflow.substr(0, 16), 57},
      {58, 0, "", kOverflow, 57},                                        // capacity 0
      {59, 0, "", kOverflow, 58},                                        // capacity 1: the header is cut to nothing
      {88 + 58, 1, "", kTableHeader.substr(0, 87) + kOverflow, 88 + 57}, // capacity 88
  };
  for (const Case &c : cases) {
    std::vector<char> buf(c.size + 64, '#');
    // The copy includes the terminator, since the rest of the buffer is '#' and the driver has to
    // find where the initial text ends.
    memcpy(buf.data(), c.initial.c_str(), c.initial.size() + 1);
    const Report r = run(buf.data(), c.size, c.form);
    EXPECT_EQ(r.n, c.n) << c.size;
    EXPECT_EQ(r.text, c.want) << c.size;
    for (size_t i = c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "wrote past " << c.size;
  }
  // A zero-sized buffer receives nothing.
  char zero[2] = {'#', '#'};
  EXPECT_EQ(tbk_string_stack_signal(nullptr, zero, 0, 0, 1), 57u);
  EXPECT_EQ(zero[0], '#');
}

} // namespace
