// MXCSR set-up of the start-up checks, and the missing-feature list of their reports.
#include "startup/proc_init_utils.h"

#include <string.h>

#include "cpu/cpu_features.h"

namespace oru::startup {

namespace {

// Appends s to the NUL-terminated text in buf[kListSize], keeping the terminator.
void append(char *buf, size_t &len, const char *s) {
  while (*s && len < kListSize - 1) buf[len++] = *s++;
  buf[len] = '\0';
}

} // namespace

bool missing_feature_list(const uint64_t missing[2], const char *sep, char *buf) {
  constexpr char kComma[] = ", ";
  const size_t sep_len = strlen(sep);
  size_t len = 0;
  buf[0] = '\0';
  const char *pending = nullptr;
  for (unsigned idx = 1; idx < cpu::kFeatureCount; ++idx) {
    if (__liboru_get_feature_bitpos(idx) < 0 || __liboru_get_cpu_feature(missing, idx) != 1) continue;
    const char *name = __liboru_get_feature_name(idx);
    if (!name || !*name) return false;
    if (len == 0) {
      append(buf, len, name);
    } else if (!pending) {
      pending = name;
    } else if (len + 2 + strlen(pending) + sep_len + strlen(name) > kListSize - 1) {
      break; // this name and the later ones do not fit: close the list with the pending one
    } else {
      append(buf, len, kComma);
      append(buf, len, pending);
      pending = name;
    }
  }
  if (pending) {
    append(buf, len, sep);
    append(buf, len, pending);
  }
  return true;
}

} // namespace oru::startup

extern "C" void __zyrel_proc_init_ftzdazule(int known, int mxcsr_flags) {
  oru::startup::HwMxcsr env;
  oru::startup::ftzdazule(env, known, mxcsr_flags);
}
