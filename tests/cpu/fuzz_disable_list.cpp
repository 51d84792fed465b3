// Fuzzes the disable list through a full detection: whatever the value, bit 0 stays, nothing is
// added, and exactly the bits of recognised whole items within the kept characters go.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "cpu/cpuid_replay.h"
#include "cpu/feature_detect.h"

namespace {
oru::cpu::ReplaySource processor() {
  oru::cpu::ReplaySource s;
  s.regs[{0, 0}] = {0x1f, 0x756e6547, 0x6c657279, 0x5a656e69};
  s.regs[{1, 0}] = {0, 0, 0x7ffafbffu, 0xbfebfbffu};
  s.regs[{7, 0}] = {0, 0xffffffffu, 0xffffffffu, 0xffffffffu};
  s.regs[{7, 1}] = {0xffffffffu, 0xffffffffu, 0, 0xffffffffu};
  s.has_xcr0 = true;
  s.xcr0 = 0x600ff;
  return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const oru::cpu::ReplaySource base_src = processor();
  static oru::cpu::Detection base;
  static bool have_base = oru::cpu::detect_features(base_src, 0, base) == 0;
  if (!have_base) __builtin_trap();
  oru::cpu::ReplaySource s = base_src;
  // A first byte with the top bit set pads the rest out to near the cut (480 to 543 characters),
  // so that names straddle it far more often than random lengths would make them.
  if (size > 0 && (data[0] & 0x80)) {
    s.disable.assign(480 + (data[0] & 0x3F), 'x');
    s.disable += ',';
    ++data, --size;
  }
  s.disable.append((const char *)data, strnlen((const char *)data, size));
  s.disable_set = true;
  oru::cpu::Detection d;
  if (oru::cpu::detect_features(s, 0, d) != 0) __builtin_trap();
  if (!(d.v[0] & 1)) __builtin_trap();
  if ((d.v[0] & ~base.v[0]) || (d.v[1] & ~base.v[1])) __builtin_trap();
  // The model: the first 511 characters, less an item the cut runs through; split at commas; every
  // whole item that is an option name of index >= 2 clears its bit.
  uint64_t want[2] = {base.v[0], base.v[1]};
  std::string value = s.disable.substr(0, oru::cpu::kDisableKeep);
  if (s.disable.size() > value.size() && s.disable[value.size()] != ',') {
    const size_t comma = value.rfind(',');
    value.erase(comma == std::string::npos ? 0 : comma + 1);
  }
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    const std::string item = value.substr(at, comma - at);
    for (unsigned i = 2; i < oru::cpu::kFeatureCount; ++i) {
      const char *opt = proc_info_features[i].option_name;
      if (opt && !item.empty() && item == opt) {
        const int b = proc_info_features[i].bitpos;
        want[b / 64] &= ~(uint64_t{1} << (b % 64));
      }
    }
    at = comma + 1;
  }
  if (d.v[0] != want[0] || d.v[1] != want[1]) __builtin_trap();
  return 0;
}
