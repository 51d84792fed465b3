// Feature vectors: computed by the library's own initialisers, or replayed from a report.
#include <string>

#include "cpu/cpu_features.h"
#include "cpu/feature_detect.h"
#include "info.h"

namespace {

// Writes one vector as two entries: its raw words under vkey, then the names of its set features
// under nkey. JSON gets arrays, text gets values separated by blanks.
void vector_fields(oru::info::Writer &w, const char *vkey, const char *nkey, const uint64_t v[2]) {
  using W = oru::info::Writer;
  const bool j = w.json();
  w.raw(vkey, j ? "[" + W::quote(W::hex64(v[0])) + ", " + W::quote(W::hex64(v[1])) + "]"
                : W::hex64(v[0]) + " " + W::hex64(v[1]));
  std::string names = j ? "[" : "";
  for (unsigned i = 1; i < oru::cpu::kFeatureCount; ++i) {
    if (__liboru_get_cpu_feature(v, i) != 1) continue;
    // The JSON list already holds its opening bracket, so its first name is due at size 1, not 0.
    // Two features A and B give ["A", "B"] in JSON and A B in text.
    if (names.size() > (j ? 1u : 0u)) names += j ? ", " : " ";
    names += j ? W::quote(__liboru_get_feature_name(i)) : std::string(__liboru_get_feature_name(i));
  }
  w.raw(nkey, j ? names + "]" : names);
}

} // namespace

void oru_info_features(oru::info::Writer &w, oru::info::Context &ctx) {
  uint32_t r0[4], r1[4];
  const oru::cpu::Vendor vendor = oru::cpu::read_vendor(ctx.src, r0);
  ctx.src.cpuid(1, 0, r1);
  // Leaf 1 ECX[27]. XGETBV raises an invalid-opcode fault when this bit is clear, so both reads of
  // XCR0 below depend on it.
  const bool osxsave = (r1[2] >> 27) & 1;
  uint64_t vx[2], vg[2];
  int stx, stg;
  if (ctx.replay) {
    oru::cpu::Detection d;
    stx = oru::cpu::detect_features(ctx.src, 0, d);
    vx[0] = d.v[0], vx[1] = d.v[1];
    // The second run reuses d, so the words of the first must be copied out before it.
    stg = oru::cpu::detect_features(ctx.src, 1, d);
    vg[0] = d.v[0], vg[1] = d.v[1];
    w.str("dump", ctx.dump_name);
    if (ctx.src.replay->disable_set)
      w.str("isa_disable", ctx.src.replay->disable);
    else
      w.null("isa_disable");
  } else {
    // Both initialisers run before the global vectors are read below.
    stx = __zyrel_cpu_features_init_x();
    stg = __zyrel_cpu_features_init();
    vx[0] = __zyrel_cpu_feature_indicator_x[0], vx[1] = __zyrel_cpu_feature_indicator_x[1];
    vg[0] = __zyrel_cpu_feature_indicator[0], vg[1] = __zyrel_cpu_feature_indicator[1];
  }
  using oru::cpu::Vendor;
  w.str("vendor_class", vendor == Vendor::kGated ? "gated" : vendor == Vendor::kSecond ? "second" : "other");
  w.num("max_basic_leaf", r0[0]);
  w.boolean("osxsave", osxsave);
  if (osxsave && w.json()) {
    w.num("xcr0", ctx.src.xgetbv0());
  } else if (osxsave) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", ctx.src.xgetbv0());
    w.str("xcr0", hex);
  } else {
    w.null("xcr0");
  }
  vector_fields(w, "feature_indicator_x", "features_x", vx);
  vector_fields(w, "feature_indicator", "features", vg);
  if (vendor != oru::cpu::Vendor::kGated) w.note("features: GENERIC_KV32 alone by design: the vendor-gated vector detects only on GenuineZyrel processors; dispatch reads features_x");
  w.num("init_x_status", stx);
  w.num("init_status", stg);
  // Kept for comparison with undisabled0, which oru_info_environment takes from the same word of a
  // detection without the disable list.
  ctx.word0_x = vx[0];
}
