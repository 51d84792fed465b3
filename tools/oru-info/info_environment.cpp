// The environment variables that change what the library chooses, as the library reads them,
// and what ZYREL_ISA_DISABLE took away.
#include <string>

#include "cpu/cpu_features.h"
#include "cpu/feature_detect.h"
#include "info.h"

void oru_info_environment(oru::info::Writer &w, oru::info::Context &ctx) {
  using W = oru::info::Writer;
  namespace c = oru::cpu;
  char value[c::kDisableBufSize + 1];
  bool set;
  if (ctx.replay) {
    set = ctx.src.replay->disable_set;
    ctx.src.isa_disable(value, sizeof value);
  } else {
    set = oru::info::read_env("ZYREL_ISA_DISABLE", value, sizeof value);
  }
  uint64_t d[2] = {0, 0};
  c::collect_disabled(value, d);
  std::string names = "[", text;
  for (unsigned i = 2; i < c::kFeatureCount; ++i) {
    if (__liboru_get_cpu_feature(d, i) != 1) continue;
    names += (names.size() > 1 ? ", " : "") + W::quote(__liboru_get_feature_name(i));
    text += (text.empty() ? "" : " ") + std::string(__liboru_get_feature_name(i));
  }

  // The word detection finds without the list, so the dispatch section can tell a feature the
  // list took away from one the processor lacks.
  c::Detection full;
  if (ctx.replay) {
    c::ReplaySource plain = *ctx.src.replay;
    plain.disable_set = false;
    plain.disable.clear();
    oru::info::Source s;
    s.replay = &plain;
    c::detect_features(s, 0, full);
  } else {
    oru::info::Source s;
    s.no_disable = true;
    c::detect_features(s, 0, full);
  }
  ctx.undisabled0 = full.v[0];

  char debug[256];
  const bool debug_set = !ctx.replay && oru::info::read_env("__ZYREL_LIBORU_DEBUG", debug, sizeof debug);

  w.begin("environment");
  if (w.json()) {
    if (set)
      w.str("ZYREL_ISA_DISABLE", value);
    else
      w.null("ZYREL_ISA_DISABLE");
    w.raw("disabled_features", names + "]");
    if (debug_set)
      w.str("__ZYREL_LIBORU_DEBUG", debug);
    else
      w.null("__ZYREL_LIBORU_DEBUG");
  } else {
    w.raw("ZYREL_ISA_DISABLE", set ? "\"" + W::printable(value) + "\"" : "unset");
    if (set) w.str("disables", text.empty() ? "nothing (no item names a feature)" : text);
    w.raw("__ZYREL_LIBORU_DEBUG", debug_set ? "\"" + W::printable(debug) + "\"" : "unset");
    w.note("with __ZYREL_LIBORU_DEBUG non-empty, a processor that reports no cache ends the program at load");
  }
  w.end();
}
