// The stack cookie: one process-wide secret that protected frames copy on entry and hand back to
// the check before returning. It is settled at load, before any program code runs, and never
// changes afterwards (frames live across any later call).
#include "rtc/stacksecurity.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#include "oru/oru.h"
#include "startup/oru_msg_support.h"

extern "C" {
// Used only when the kernel supplies no random bytes.
ORU_EXPORT uint64_t __zyrel_security_cookie = 0x2B992DDFA23249D6ull;
}

namespace {

// Mixes both halves of the kernel's 16 bytes so the cookie discloses neither (the C library uses
// them for its own guards).
constexpr uint64_t mix(uint64_t lo, uint64_t hi) {
  uint64_t x = lo ^ ((hi << 32) | (hi >> 32)) ^ 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

} // namespace

extern "C" {

void __liboru_security_cookie_setup(void) {
  const auto *random = reinterpret_cast<const unsigned char *>(getauxval(AT_RANDOM));
  if (!random) return;
  uint64_t half[2];
  memcpy(half, random, sizeof half);
  const uint64_t c = mix(half[0], half[1]);
  if (c != 0) __zyrel_security_cookie = c;
}

// Nothing to do: the cookie was settled at load and must not change under live frames.
void __zyrel_security_init_cookie(void) {}

void report_failure(void) { __liboru_print(1, kMsgBufferOverrun, 0); }

void __zyrel_security_check_cookie(uint64_t value) {
  if (value == __zyrel_security_cookie) return;
  report_failure();
  abort();
}

} // extern "C"
