// The feature-based start-up check: a program built for a feature mask refuses to run, with the
// list of what is missing, on a processor (or an operating system) that lacks any of it.
#include <stdint.h>
#include <stdlib.h>

#include "cpu/cpu_features.h"
#include "oru_export.h"
#include "startup/oru_msg_support.h"
#include "startup/proc_init_utils.h"

namespace {

using oru::startup::End;
using oru::startup::fatal_report;

[[noreturn]] void fail(int message) { fatal_report(End::kExit, {message}); }

} // namespace

extern "C" {

ORU_EXPORT void __zyrel_new_feature_proc_init_n(int word, uint64_t required) {
  if (__zyrel_cpu_feature_indicator[0] == 0) {
    if (__zyrel_cpu_features_init() != 0 || __zyrel_cpu_feature_indicator[0] == 0) fail(kMsgBadLibrary);
  }
  if (word != 0 && word != 1) fail(kMsgBadBuild);
  const uint64_t missing = required & ~__zyrel_cpu_feature_indicator[word];
  if (missing == 0) return;

  uint64_t local[2] = {0, 0};
  local[word] = missing;
  char list[oru::startup::kListSize];
  if (!oru::startup::missing_feature_list(local, __liboru_get_msg(kMsgAnd, 0), list)) fail(kMsgBadBuild);
  // Required bits that no feature record names leave the list empty: the program and the library
  // disagree about the vector.
  if (list[0] == '\0') fail(kMsgBadBuild);
  fatal_report(End::kExit, {kMsgMissingFeatures, 1, list});
}

ORU_EXPORT void __zyrel_new_feature_proc_init(int mxcsr_flags, uint64_t required) {
  __zyrel_new_feature_proc_init_n(0, required);
  const int sse = __liboru_get_cpu_feature(__zyrel_cpu_feature_indicator, oru::cpu::kFeature_SSE);
  if (sse < 0) fail(kMsgBadBuild);
  if (sse == 1) __zyrel_proc_init_ftzdazule(0, mxcsr_flags);
}

} // extern "C"
