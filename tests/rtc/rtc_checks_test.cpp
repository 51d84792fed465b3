// Run-time check reports: guard words of stack variables (with the register promise of the
// check), narrowing conversions at every boundary, uninitialised use. Failures run in children
// whose streams are pipes; each must abort after exactly its report.
#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "oru/oru.h"
#include "support/child_process.h"
#include "support/regs.h"

namespace {

using oru::test::run_in_child;

// A frame with guarded variables at the given offsets (relative to its middle).
struct Frame {
  // Offsets count from the middle, so variables can lie on both sides of the base as in a real
  // frame. Guards included, a variable must stay within -256 to 255.
  alignas(16) unsigned char bytes[512];
  unsigned char *base() { return bytes + 256; }
  // Fills the four bytes directly below and directly above the variable, with no alignment. A
  // 3-byte variable at 16 has its upper guard at 19 to 22.
  void guard(long offset, long size) {
    memset(base() + offset - 4, 0xCC, 4);
    memset(base() + offset + size, 0xCC, 4);
  }
};

// Comparing the whole of standard error also catches a second report or any extra text after the
// first.
void expect_abort_with(const oru::test::ChildResult &r, const std::string &err) {
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
}

// The same text is expected for every pair of widths, with neither the value nor the widths in it.
const std::string kConversion = "\nConversion Run-Time Check Failure\n\n";

TEST(RtcConversion, Boundaries) {
  struct {
    const char *what;
    // The CALL rows narrow this to the parameter type first, so it must fit that type for the row
    // to test what it says.
    int64_t value;
    // A value passes if it fits the narrow type as either signed or unsigned. For one byte that is
    // -128 to 255, which makes -129 and 256 the first failures.
    bool ok;
    // The 2- and 4-byte sources come back at full width, so -128 gives 0xFFFFFF80 from 4_to_1. The
    // 8-byte sources come back cut to the target, so -128 gives 0x80 from 8_to_1.
    uint64_t result;
    // The lambdas made by CALL capture nothing and so convert to this pointer type, which the
    // 8-byte checks fit directly. CALL goes through the unsigned counterpart of T to keep a
    // negative result from being sign-extended to 64 bits.
    uint64_t (*call)(int64_t);
  } const cases[] = {
#define CALL(f, T) [](int64_t v) -> uint64_t { return (uint64_t)(std::make_unsigned_t<T>)f((T)v); }
      {"2_to_1 255", 255, true, 255, CALL(_RTC_Check_2_to_1, int16_t)},
      {"2_to_1 -128 (0xFF80)", (int16_t)0xFF80, true, 0xFF80, CALL(_RTC_Check_2_to_1, int16_t)},
      {"2_to_1 256", 256, false, 0, CALL(_RTC_Check_2_to_1, int16_t)},
      {"2_to_1 -129", -129, false, 0, CALL(_RTC_Check_2_to_1, int16_t)},
      {"4_to_1 255", 255, true, 255, CALL(_RTC_Check_4_to_1, int32_t)},
      {"4_to_1 -128", -128, true, 0xFFFFFF80, CALL(_RTC_Check_4_to_1, int32_t)},
      {"4_to_1 256", 256, false, 0, CALL(_RTC_Check_4_to_1, int32_t)},
      {"4_to_1 -129", -129, false, 0, CALL(_RTC_Check_4_to_1, int32_t)},
      {"4_to_2 65535", 65535, true, 65535, CALL(_RTC_Check_4_to_2, int32_t)},
      {"4_to_2 -32768", -32768, true, 0xFFFF8000, CALL(_RTC_Check_4_to_2, int32_t)},
      {"4_to_2 65536", 65536, false, 0, CALL(_RTC_Check_4_to_2, int32_t)},
      {"4_to_2 -32769", -32769, false, 0, CALL(_RTC_Check_4_to_2, int32_t)},
      {"8_to_1 -1", -1, true, 0xFF, _RTC_Check_8_to_1},
      {"8_to_1 -128", -128, true, 0x80, _RTC_Check_8_to_1},
      {"8_to_1 255", 255, true, 0xFF, _RTC_Check_8_to_1},
      {"8_to_1 256", 256, false, 0, _RTC_Check_8_to_1},
      {"8_to_1 -129", -129, false, 0, _RTC_Check_8_to_1},
      {"8_to_1 2^32+1", (int64_t)0x100000001, false, 0, _RTC_Check_8_to_1},
      {"8_to_2 -32768", -32768, true, 0x8000, _RTC_Check_8_to_2},
      {"8_to_2 65535", 65535, true, 0xFFFF, _RTC_Check_8_to_2},
      {"8_to_2 65536", 65536, false, 0, _RTC_Check_8_to_2},
      {"8_to_2 -32769", -32769, false, 0, _RTC_Check_8_to_2},
      {"8_to_4 0xFFFFFFFF", 0xFFFFFFFF, true, 0xFFFFFFFF, _RTC_Check_8_to_4},
      {"8_to_4 INT32_MIN", INT32_MIN, true, 0x80000000, _RTC_Check_8_to_4},
      {"8_to_4 2^32", 0x100000000, false, 0, _RTC_Check_8_to_4},
      {"8_to_4 INT32_MIN-1", (int64_t)INT32_MIN - 1, false, 0, _RTC_Check_8_to_4},
      {"8_to_4 INT64_MIN", INT64_MIN, false, 0, _RTC_Check_8_to_4},
#undef CALL
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ok) {
      EXPECT_EQ(c.call(c.value), c.result);
    } else {
      // A failed conversion aborts, so it has to run outside the test process.
      expect_abort_with(run_in_child([&] { c.call(c.value); }), kConversion);
    }
  }
}

TEST(RtcUninit, Reports) {
  expect_abort_with(run_in_child([] { __zyrel_rtc_uninit_use("counter"); }),
                    "\nRun-Time Check Failure: The variable 'counter' is being used without being initialized\n\n");
  expect_abort_with(run_in_child([] { __zyrel_rtc_uninit_use_src("x", "main.c:12"); }),
                    "\nRun-Time Check Failure: The variable 'x' is being used in main.c:12 without being "
                    "initialized\n\n");
}

TEST(RtcStackVars, PassesAndReportsTheFirstDamage) {
  static Frame frame;
  // The two unnamed entries, one with an empty string and one with a null pointer, must both give
  // the report without a name.
  static __zyrel_rtc_var32 t32[] = {{-64, 8, "alpha"}, {16, 3, ""}, {40, 12, nullptr}};
  static __zyrel_rtc_var64 t64[] = {{-200, 100, "big"}, {100, 1, "tiny"}};
  // Rebuilds every guard and zeroes the rest, so each case starts from an undamaged frame. The
  // tables and the frame are static, which is why the lambda needs no captures.
  auto setup = [] {
    memset(frame.bytes, 0, sizeof frame.bytes);
    for (auto &v : t32) frame.guard(v.offset, v.size);
    for (auto &v : t64) frame.guard(v.offset, v.size);
  };
  const __zyrel_rtc_frame_desc desc = {3, t32, 2, t64};
  setup();
  __zyrel_rtc_CheckStackVars(nullptr, nullptr, &desc, frame.base());

  struct {
    const char *what;
    long damage; // byte offset (relative to the frame base) to overwrite; several in order
    // 9999 stands for no second damage. The two-fault rows show that the report follows table
    // order: the 32-bit table comes before the 64-bit one, and within a table the earlier entry
    // wins, whichever byte was damaged first.
    long damage2;
    const char *report;
  } const cases[] = {
      {"after a named variable", -64 + 8, 9999, "\nBoundary Run-Time Check Failure for variable 'alpha'\n\n"},
      {"before a named variable", -64 - 1, 9999, "\nBoundary Run-Time Check Failure for variable 'alpha'\n\n"},
      {"empty name", 16 + 3, 9999, "\nBoundary Run-Time Check Failure\n\n"},
      {"no name", 40 - 4, 9999, "\nBoundary Run-Time Check Failure\n\n"},
      {"second table", 100 + 1 + 3, 9999, "\nBoundary Run-Time Check Failure for variable 'tiny'\n\n"},
      {"first table before second", -200 - 4, 40 + 12, "\nBoundary Run-Time Check Failure\n\n"},
      {"first damaged entry of the second table", 100 - 2, -200 + 100, "\nBoundary Run-Time Check Failure for "
                                                                       "variable 'big'\n\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = run_in_child([&] {
      setup();
      // The XOR turns a guard byte from 0xCC into 0xDD. The offsets hit first, last and inner
      // bytes of the guards, so a check of only part of the word would be caught.
      frame.base()[c.damage] ^= 0x11;
      if (c.damage2 != 9999) frame.base()[c.damage2] ^= 0x11;
      __zyrel_rtc_CheckStackVars(nullptr, nullptr, &desc, frame.base());
    });
    expect_abort_with(r, c.report);
  }
}

// Fatal-error handlers take a traceback on SIGABRT: the unwinder must get from the failed check
// back to its caller.
unsigned char g_trace_frame[512];
// Not being inlined gives the function its own frame and address, which the handler looks for in
// the traceback.
extern "C" __attribute__((noinline)) void check_from_here(const __zyrel_rtc_frame_desc *desc) {
  __zyrel_rtc_CheckStackVars(nullptr, nullptr, desc, g_trace_frame + 256);
  __asm__ volatile("" ::: "memory"); // keeps the call from becoming a tail jump
}
void trace_on_abort(int) {
  void *pcs[64];
  const int n = backtrace(pcs, 64);
  // The subtraction is unsigned, so addresses below the function wrap to huge values. Only a
  // return address less than 128 bytes past its start counts as a match.
  for (int i = 1; i < n; ++i) // 0 is this handler
    if ((uintptr_t)pcs[i] - reinterpret_cast<uintptr_t>(&check_from_here) < 128) _exit(42);
  // Leaving by _exit matters, because returning from the handler would let abort go on to kill the
  // process and the exit code would be lost.
  _exit(1);
}

TEST(RtcStackVars, FailedCheckUnwindsToItsCaller) {
  static __zyrel_rtc_var32 t32[] = {{0, 8, "alpha"}};
  static const __zyrel_rtc_frame_desc desc = {1, t32, 0, nullptr};
  auto r = run_in_child([] {
    signal(SIGABRT, trace_on_abort);
    // The buffer has static storage and is all zeros, so the first guard comparison already fails.
    check_from_here(&desc); // no guard words at all
  });
  EXPECT_EQ(r.exit_code, 42) << "signal " << r.signal;
  EXPECT_EQ(r.err, "\nBoundary Run-Time Check Failure for variable 'alpha'\n\n");
}

TEST(RtcStackVars, EmptyAndNegativeCountsReadNothing) {
  // Tables that would fault if read.
  auto *bad32 = reinterpret_cast<const __zyrel_rtc_var32 *>(16);
  auto *bad64 = reinterpret_cast<const __zyrel_rtc_var64 *>(16);
  // The negative counts catch a loop that treats the count as unsigned or counts down until it
  // reaches zero.
  for (int32_t n : {0, -1, INT32_MIN}) {
    const __zyrel_rtc_frame_desc desc = {n, bad32, n, bad64};
    // The frame base is null as well, so no guard word can be read either.
    __zyrel_rtc_CheckStackVars(nullptr, nullptr, &desc, nullptr);
  }
}

// The passing check keeps RAX, RDX, RDI, RSI, the callee-saved registers and every XMM register.
TEST(RtcStackVars, RegisterPromise) {
  static Frame frame;
  static __zyrel_rtc_var32 t32[] = {{-32, 16, "a"}, {8, 4, "b"}};
  static __zyrel_rtc_var64 t64[] = {{64, 40, "c"}};
  for (auto &v : t32) frame.guard(v.offset, v.size);
  for (auto &v : t64) frame.guard(v.offset, v.size);
  static const __zyrel_rtc_frame_desc desc = {2, t32, 1, t64};
  using namespace oru::test;
  Regs in = {};
  // RDX and RCX carry the real third and fourth arguments, the descriptor and the frame base. RDI
  // and RSI are the first two, which the other tests pass as null, so here they can hold patterns.
  const std::pair<Reg, uint64_t> pattern[] = {
      {RAX, 0x1111111111111111}, {RDX, (uint64_t)&desc},       {RDI, 0x3333333333333333},
      {RSI, 0x4444444444444444}, {RCX, (uint64_t)frame.base()}, {RBX, 0x6666666666666666},
      {RBP, 0x7777777777777777}, {R12, 0x8888888888888888},     {R13, 0x9999999999999999},
      {R14, 0xAAAAAAAAAAAAAAAA}, {R15, 0xBBBBBBBBBBBBBBBB}};
  for (auto [r, v] : pattern) in.gpr[r] = v;
  // The 256 bytes all differ, with the last one wrapping to 0, so swapped registers or lanes show
  // up as well as lost ones.
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) in.xmm[i][j] = (unsigned char)(i * 16 + j + 1);
  Regs out = in;
  // out goes in holding the input registers and comes back holding their values after the call.
  oru_test_call_regs((const void *)__zyrel_rtc_CheckStackVars, &out);
  // RCX is left out because the check may change it. R8 to R11 are not in the pattern and so are
  // not tested.
  for (auto [r, v] : pattern)
    if (r != RCX) {
      EXPECT_EQ(out.gpr[r], v) << kRegNames[r];
    }
  EXPECT_EQ(out.rsp_after, out.rsp_before);
  // The System V ABI lets a call destroy every XMM register, so this promise is stricter than the
  // ordinary calling convention.
  EXPECT_EQ(memcmp(in.xmm, out.xmm, sizeof in.xmm), 0) << "a vector register changed";
}

} // namespace
