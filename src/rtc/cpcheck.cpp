// Verification of a constant that interprocedural optimisation substituted: compiled code passes
// the assumed and the actual value; a mismatch is reported on standard output and aborts.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <bit>

#include "oru/oru.h"
#include "startup/oru_msg_support.h"

extern "C" {
ORU_PRIVATE char _IPO_Check_CP_buf[64] ORU_ASM_NAME("_IPO_Check_CP.buf");
}

namespace {

constexpr unsigned kKinds = 3; // formal parameter, return value, global variable

// abort() does not flush stdio, and a redirected standard output is fully buffered.
[[noreturn]] void die() {
  fflush(stdout);
  abort();
}

float as_float(uint64_t w) { return std::bit_cast<float>(static_cast<uint32_t>(w)); }
double as_double(uint64_t w) { return std::bit_cast<double>(w); }

bool agree(uint32_t type, uint64_t e0, uint64_t e1, uint64_t a0, uint64_t a1) {
  switch (type) {
  case 0:
  case 1: return e0 == a0;
  case 2: return as_float(e0) == as_float(a0); // numerically: -0 == +0, NaN never
  case 3:
  case 4: return e0 == a0 && e1 == a1;
  default: return as_double(e0) == as_double(a0);
  }
}

} // namespace

extern "C" void _IPO_Check_CP(uint32_t kind, uint32_t type, uint64_t e0, uint64_t e1, uint64_t a0, uint64_t a1) {
  if (type > 5) {
    __liboru_print(0, kMsgCpBadType, 0);
    die();
  }
  if (agree(type, e0, e1, a0, a1)) return;
  // Only the three kinds have a name in the message table.
  const char *name = kind < kKinds ? __liboru_get_msg((int)kind + kMsgCpKindNames, 0) : "UNKNOWN";
  strncpy(_IPO_Check_CP_buf, name, sizeof _IPO_Check_CP_buf - 1);
  _IPO_Check_CP_buf[sizeof _IPO_Check_CP_buf - 1] = '\0';
  __liboru_print(0, kMsgCpHeader, 1, _IPO_Check_CP_buf);
  switch (type) {
  case 0: __liboru_print(0, kMsgCpI32, 2, (unsigned long)e0, (unsigned long)a0); break;
  case 1: __liboru_print(0, kMsgCpSI32, 2, (long)e0, (long)a0); break;
  case 2: __liboru_print(0, kMsgCpF32, 2, (double)as_float(e0), (double)as_float(a0)); break;
  case 3: __liboru_print(0, kMsgCpI64, 4, (unsigned long)e0, (unsigned long)e1, (unsigned long)a0, (unsigned long)a1); break;
  case 4: __liboru_print(0, kMsgCpSI64, 4, (long)e0, (long)e1, (long)a0, (long)a1); break;
  default: __liboru_print(0, kMsgCpF64, 2, as_double(e0), as_double(a0)); break;
  }
  die();
}
