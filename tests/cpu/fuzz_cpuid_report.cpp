// Fuzzes the reader of recorded CPUID reports and everything oru-info computes from a report it
// takes. An odd first byte builds a well-formed report from the input's fields (the reader must
// take it exactly, unless a (leaf, sub-leaf) pair or the xcr0 line repeats); otherwise the input
// is the report's text. Whatever is taken must read back the same when written out again, and the
// whole oru-info report over it must run clean.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

#include "../../tools/oru-info/info.h"
#include "cpu/cpuid_replay.h"
#include "fuzz_common/fuzz_input.h"

namespace {

using oru::cpu::ReplaySource;
using Regs = decltype(ReplaySource::regs);

// Leaves that detection, the legacy indicator, the core type and cache discovery read.
constexpr uint32_t kLeaves[] = {0x0,  0x1,  0x2,        0x4,        0x7,        0xB,        0xD,        0x14,
                                0x19, 0x1A, 0x1F,       0x24,       0x80000000, 0x80000001, 0x80000006, 0x80000008,
                                0x3,  0x6,  0x8000001D, 0x80000005, 0x10,       0x12,       0x18,       0x20};

std::string line(uint32_t leaf, uint32_t sub, const std::array<uint32_t, 4> &r) {
  char b[64];
  snprintf(b, sizeof b, "%08x %08x %08x %08x %08x %08x\n", leaf, sub, r[0], r[1], r[2], r[3]);
  return b;
}

std::string write_out(const ReplaySource &s) {
  std::string t = "# written back\n";
  for (const auto &[key, r] : s.regs) t += line(key.first, key.second, r);
  if (s.has_xcr0) t += "xcr0 " + line(s.xcr0, 0, {}).substr(0, 8) + "\n";
  return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FILE *sink = fopen("/dev/null", "w");
  oru::fuzz::Input in{data, size};
  const uint32_t mode = in.take(1);
  std::string text;
  bool want_ok = true;
  Regs want;
  bool want_xcr0 = false;
  uint32_t want_xcr0_value = 0;
  if (mode & 1) {
    const unsigned rows = in.take(1) % 32;
    for (unsigned i = 0; i <= rows; ++i) {
      const uint32_t leaf = i == 0 ? 0 : kLeaves[in.take(1) % (sizeof kLeaves / sizeof kLeaves[0])];
      const uint32_t sub = ReplaySource::subleaf_indexed(leaf) ? in.take(1) % 4 : 0;
      std::array<uint32_t, 4> r;
      for (uint32_t &x : r) x = in.take(4);
      if (!want.try_emplace({leaf, sub}, r).second) want_ok = false;
      text += line(leaf, sub, r);
      if (in.take(1) % 8 == 0) text += "# comment\n\n";
    }
    for (unsigned n = (mode >> 1) % 4; n > 1; --n) {
      if (want_xcr0) want_ok = false;
      want_xcr0 = true;
      want_xcr0_value = in.take(4);
      text += "xcr0 " + line(want_xcr0_value, 0, {}).substr(0, 8) + "\n";
    }
  } else {
    text.assign((const char *)in.p, in.n);
  }

  static ReplaySource s;
  std::string err;
  const bool ok = s.parse(text, "report", &err);
  if (!ok && err.compare(0, 7, "report:") != 0) __builtin_trap();
  if (mode & 1) {
    if (ok != want_ok) __builtin_trap();
    if (ok && (s.regs != want || s.has_xcr0 != want_xcr0 || s.xcr0 != want_xcr0_value)) __builtin_trap();
  }
  if (!ok) return 0;

  ReplaySource back;
  if (!back.parse(write_out(s), "back", &err) || back.regs != s.regs || back.has_xcr0 != s.has_xcr0 ||
      back.xcr0 != s.xcr0)
    __builtin_trap();

  s.disable_set = (mode & 8) != 0;
  s.disable = s.disable_set ? "avx2,sse4.1,avx512f" : "";
  oru::info::Context ctx;
  ctx.src.replay = &s;
  ctx.replay = true;
  ctx.dump_name = "report";
  oru::info::Writer w((mode & 16) != 0, sink);
  oru::info::report(w, ctx);
  if (!(ctx.word0_x & 1)) __builtin_trap();
  return 0;
}
