// The inline-caller models and the register check (see str_test_util.h).
#include "str_test_util.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef ORU_STR_FUZZ
#include <stdio.h>
// Under the fuzzer a mismatch ends the run with the message.
#define STR_CHECK(cond, msg)                                                                                           \
  do {                                                                                                                 \
    if (!(cond)) {                                                                                                     \
      fprintf(stderr, "%s\n", std::string(msg).c_str());                                                               \
      abort();                                                                                                         \
    }                                                                                                                  \
  } while (0)
#else
#include <gtest/gtest.h>
// Records the failure and carries on, so code after a check must still cope with the condition
// being false.
#define STR_CHECK(cond, msg) EXPECT_TRUE(cond) << std::string(msg)
#endif


// Weak, so the tests link even when a family is absent; its addresses are then null, which the
// available functions look for. The void() type is only a placeholder: the addresses go to invoke,
// which passes arguments in registers.
#define ROUTINES(F)                                                                                                    \
  extern "C" __attribute__((weak)) void __zyrel_##F##_strlen(), __zyrel_##F##_strend(), __zyrel_##F##_strnlen(),       \
      __zyrel_##F##_strchr(), __zyrel_##F##_strrchr(), __zyrel_##F##_strcpy(), __zyrel_##F##_stpcpy(),                 \
      __zyrel_##F##_strncpy(), __zyrel_##F##_stpncpy(), __zyrel_##F##_strcat(), __zyrel_##F##_strncat(),               \
      __zyrel_##F##_strncmp(), __zyrel_##F##_strcspn(), __zyrel_##F##_strspn(), __zyrel_##F##_strpbrk(),               \
      __zyrel_##F##_strtok(), __zyrel_##F##_strdup();
ROUTINES(sse4)
ROUTINES(sse2)
extern "C" __attribute__((weak)) void __zyrel_sse4_atoi(), __zyrel_sse4_atol(), __zyrel_sse4_atoll();

namespace oru::strtest {
namespace {

// The order must match the pointer members of Family, from strlen to strdup. All have the same
// type, so a swapped pair would compile and call the wrong routine.
#define TABLE(F)                                                                                                       \
  (const void *)__zyrel_##F##_strlen, (const void *)__zyrel_##F##_strend, (const void *)__zyrel_##F##_strnlen,         \
      (const void *)__zyrel_##F##_strchr, (const void *)__zyrel_##F##_strrchr, (const void *)__zyrel_##F##_strcpy,     \
      (const void *)__zyrel_##F##_stpcpy, (const void *)__zyrel_##F##_strncpy, (const void *)__zyrel_##F##_stpncpy,    \
      (const void *)__zyrel_##F##_strcat, (const void *)__zyrel_##F##_strncat, (const void *)__zyrel_##F##_strncmp,    \
      (const void *)__zyrel_##F##_strcspn, (const void *)__zyrel_##F##_strspn, (const void *)__zyrel_##F##_strpbrk,    \
      (const void *)__zyrel_##F##_strtok, (const void *)__zyrel_##F##_strdup

// Takes the character in the low byte of xmm1 only, and its set routines must preserve rsi and
// rdi.
const Family kSse4 = {"sse4",
                      [] { return __builtin_cpu_supports("sse4.2") && __zyrel_sse4_strlen; },
                      false,
                      TABLE(sse4),
                      (const void *)__zyrel_sse4_atoi,
                      (const void *)__zyrel_sse4_atol,
                      (const void *)__zyrel_sse4_atoll,
                      false};
// Needs no processor check, since SSE2 belongs to every x86-64. It has no atoi group, and its set
// routines may change rsi and rdi.
const Family kSse2 = {
    "sse2", [] { return __zyrel_sse2_strlen != nullptr; }, true, TABLE(sse2), nullptr, nullptr, nullptr, true};

// The index sits in bits 40 to 47, above the product, so each register gets its own value: i = 2
// gives 0xa5c302000369d035. None is a canonical address, so using an unset register as a pointer
// faults.
uint64_t canary(unsigned i) { return 0xa5c3'0000'0000'0000ull | uint64_t(i) << 40 | 0x1234567ull * (i + 1); }

// Rounds down to a 16-byte boundary: 0x100d becomes 0x1000.
const char *block_of(const char *s) { return reinterpret_cast<const char *>(uintptr_t(s) & ~uintptr_t(15)); }

uint64_t u(const void *p) { return uint64_t(uintptr_t(p)); }

} // namespace

// Built on the first call and kept, with sse4 ahead of sse2 when both can run.
const std::vector<const Family *> &families() {
  static const std::vector<const Family *> v = [] {
    std::vector<const Family *> r;
    for (const Family *f : {&kSse4, &kSse2})
      if (f->available()) r.push_back(f);
    return r;
  }();
  return v;
}

// Fills every register with a pattern, overlays the inputs, calls fn and compares the state before
// and after. Inputs are checked as well: a routine that changes an argument register fails unless
// that register is listed in results or may_change.
Regs invoke(const char *what, const void *fn, std::initializer_list<std::pair<Reg, uint64_t>> in,
               std::initializer_list<Reg> results, const uint8_t *xmm1, std::initializer_list<Reg> may_change) {
  Regs before;
  for (unsigned i = 0; i < 16; i++) {
    before.gpr[i] = canary(i);
    for (unsigned b = 0; b < 16; b++) before.xmm[i][b] = uint8_t(0x3c + 17 * i + 5 * b);
  }
  for (auto [r, v] : in) before.gpr[r] = v;
  if (xmm1) memcpy(before.xmm[1], xmm1, 16);
  Regs after = before;
  oru::test::oru_test_call_regs(fn, &after);
  // RSP is exempt because its slot began as a pattern, not as a stack address.
  auto exempt = [&](unsigned r) {
    for (Reg x : results)
      if (x == r) return true;
    for (Reg x : may_change)
      if (x == r) return true;
    return r == RSP;
  };
  for (unsigned i = 0; i < 16; i++)
    if (!exempt(i)) {
      STR_CHECK(before.gpr[i] == after.gpr[i], std::string(what) + " changed " + oru::test::kRegNames[i]);
    }
  // No exemptions here: even xmm1, which may carry the character, must come back unchanged.
  for (unsigned i = 0; i < 16; i++)
    STR_CHECK(memcmp(before.xmm[i], after.xmm[i], 16) == 0, std::string(what) + " changed xmm" + std::to_string(i));
  return after;
}

// Scans the rest of the first block itself, so the routine is called only when that block has no
// terminator from s on. With s at 0x100d it looks at three bytes, then passes 0x1000 as the block
// and s for computing the length.
size_t m_strlen(const Family &f, const char *s) {
  const char *blk = block_of(s);
  for (const char *p = s; p < blk + 16; p++)
    if (!*p) return size_t(p - s);
  return invoke("strlen", f.strlen, {{RAX, u(blk)}, {RDX, u(s)}}, {RAX}).gpr[RAX];
}

const char *m_strend(const Family &f, const char *s) {
  const char *blk = block_of(s);
  for (const char *p = s; p < blk + 16; p++)
    if (!*p) return p;
  return (const char *)invoke("strend", f.strend, {{RAX, u(blk)}}, {RAX}).gpr[RAX];
}

size_t m_strnlen(const Family &f, const char *s, size_t max) {
  const char *blk = block_of(s);
  for (const char *p = s; p < blk + 16; p++) {
    // Tested before the byte is read, so s[max] is never touched.
    if (size_t(p - s) == max) return max;
    if (!*p) return size_t(p - s);
  }
  // Catches a limit exactly at the block's end: with s at offset 13 and max 3, the loop stops
  // after three bytes without reaching its own test for max.
  if (max <= size_t(blk + 16 - s)) return max;
  return invoke("strnlen", f.strnlen, {{RAX, u(blk)}, {RCX, u(s + max)}, {RDX, max}}, {RAX}).gpr[RAX];
}

// Fills all 16 bytes when the family needs it or the caller asks through copies; otherwise only
// the first byte is set and the rest are zero.
static void char_operand(const Family &f, int c, bool copies, uint8_t x[16]) {
  memset(x, 0, 16);
  if (f.broadcast_char || copies)
    memset(x, c, 16);
  else
    x[0] = uint8_t(c);
}

const char *m_strchr(const Family &f, const char *s, int c, bool copies) {
  const char *blk = block_of(s);
  for (const char *p = s; p < blk + 16; p++) {
    // Compared before the terminator test, so searching for 0 finds the terminator.
    if (*p == char(c)) return p;
    if (!*p) return nullptr;
  }
  uint8_t x[16];
  char_operand(f, c, copies, x);
  return (const char *)invoke("strchr", f.strchr, {{RAX, u(blk)}}, {RAX}, x).gpr[RAX];
}

const char *m_strrchr(const Family &f, const char *s, int c, bool copies) {
  const char *blk = block_of(s), *last = nullptr;
  for (const char *p = s; p < blk + 16; p++) {
    if (*p == char(c)) last = p;
    if (!*p) return last;
  }
  uint8_t x[16];
  char_operand(f, c, copies, x);
  // The last match in the first block goes in through RAX, the result register, because it remains
  // the answer if later blocks have none.
  return (const char *)invoke("strrchr", f.strrchr, {{RDX, u(blk)}, {RAX, u(last)}}, {RAX}, x).gpr[RAX];
}

// The copies want a 4-byte aligned source: the caller moves single bytes until it is.
char *m_strcpy(const Family &f, char *d, const char *s) {
  // The routine has no result register, and d moves during alignment, so the start is kept here.
  char *d0 = d;
  for (; uintptr_t(s) & 3; s++, d++)
    if (!(*d = *s)) return d0;
  invoke("strcpy", f.strcpy, {{RCX, u(s)}, {RDX, u(d)}}, {});
  return d0;
}

// Up to three bytes are moved first. Source and destination use other registers than for strcpy:
// here RAX takes the destination and RDX the source.
char *m_stpcpy(const Family &f, char *d, const char *s) {
  for (; uintptr_t(s) & 3; s++, d++)
    if (!(*d = *s)) return d;
  return (char *)invoke("stpcpy", f.stpcpy, {{RAX, u(d)}, {RDX, u(s)}}, {RAX}).gpr[RAX];
}

// Both bounded copies: the caller fills r8 zeros from rax after the call.
static char *bounded(const Family &f, bool stp, char *d, const char *s, size_t n) {
  for (; n && (uintptr_t(s) & 3); s++, d++, n--)
    if (!(*d = *s)) {
      // n still counts the terminator just stored, so this rewrites it and pads the rest.
      memset(d, 0, n);
      return d;
    }
  // The routine is never called with a count of zero.
  if (!n) return d;
  Regs r =
      invoke(stp ? "stpncpy" : "strncpy", stp ? f.stpncpy : f.strncpy, {{RAX, u(d)}, {RDX, u(s)}, {R8, n}}, {RAX, R8});
  char *pos = (char *)r.gpr[RAX];
  // RAX is where copying stopped and R8 what is left, so together they must reach d + n: "abc"
  // with n = 8 gives d + 3 and 5.
  STR_CHECK(u(d + n) == u(pos) + r.gpr[R8], "position and remaining count disagree");
  // Repeated because the check may not stop the run, and a wrong count would clear memory outside
  // the buffer.
  if (u(d + n) == u(pos) + r.gpr[R8]) memset(pos, 0, r.gpr[R8]);
  return pos;
}
char *m_strncpy(const Family &f, char *d, const char *s, size_t n) {
  // The returned position is dropped; strncpy returns the start.
  bounded(f, false, d, s, n);
  return d;
}
char *m_stpncpy(const Family &f, char *d, const char *s, size_t n) { return bounded(f, true, d, s, n); }

// The empty result list means that RAX and RDX, too, must survive the call.
char *m_strcat(const Family &f, char *d, const char *s) {
  invoke("strcat", f.strcat, {{RAX, u(d)}, {RDX, u(s)}}, {});
  return d;
}
char *m_strncat(const Family &f, char *d, const char *s, size_t n) {
  invoke("strncat", f.strncat, {{RAX, u(d)}, {RDX, u(s)}, {R8, n}}, {});
  return d;
}
int m_strncmp(const Family &f, const char *a, const char *b, size_t n) {
  // Keeps the low 32 bits of RAX, sign included.
  return int(invoke("strncmp", f.strncmp, {{RAX, u(a)}, {RCX, u(b)}, {RDX, n}}, {RAX}).gpr[RAX]);
}

// Shared by strcspn, strspn and strpbrk: string in RCX, set in RDX, with no work done before the
// call. The result is a length or an address, depending on the routine.
static uint64_t set_call(const Family &f, const char *what, const void *fn, const void *s, const char *set) {
  if (f.set_regs_free) return invoke(what, fn, {{RCX, u(s)}, {RDX, u(set)}}, {RAX}, nullptr, {RSI, RDI}).gpr[RAX];
  return invoke(what, fn, {{RCX, u(s)}, {RDX, u(set)}}, {RAX}).gpr[RAX];
}
size_t m_strcspn(const Family &f, const char *s, const char *set) { return set_call(f, "strcspn", f.strcspn, s, set); }
size_t m_strspn(const Family &f, const char *s, const char *set) { return set_call(f, "strspn", f.strspn, s, set); }
char *m_strpbrk(const Family &f, const char *s, const char *set) {
  return (char *)set_call(f, "strpbrk", f.strpbrk, s, set);
}
// A null s, which continues the previous string, is passed on as 0. RSI and RDI may change in
// either family.
char *m_strtok(const Family &f, char *s, const char *set) {
  return (char *)invoke("strtok", f.strtok, {{RCX, u(s)}, {RDX, u(set)}}, {RAX}, nullptr, {RSI, RDI}).gpr[RAX];
}
char *m_strdup(const Family &f, const char *s) {
  return (char *)invoke("strdup", f.strdup, {{RCX, u(s)}}, {RAX}).gpr[RAX];
}
// The caller picks fn, so atol and atoll can use this model too; failures are reported as "atoi"
// for all of them.
int64_t m_atoi(const Family &, const void *fn, const char *s) {
  return int64_t(invoke("atoi", fn, {{RCX, u(s)}}, {RAX}).gpr[RAX]);
}
// R8 is loaded even for the unbounded copies, with the default 0. RDI, RSI and R8 must come back
// unchanged.
char *m_ssse3(const void *fn, char *d, const char *s, size_t n) {
  return (char *)invoke("ssse3 copy", fn, {{RDI, u(d)}, {RSI, u(s)}, {R8, n}}, {RAX}).gpr[RAX];
}

void fill_random(char *p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; i++) {
    // The low bits of such a generator repeat quickly, so the byte is taken from bit 16 up. The
    // remainder is 0 to 254, and adding 1 rules out a zero; seed 0 yields 1 as its first byte.
    seed = seed * 1103515245u + 12345u;
    p[i] = char(1 + (seed >> 16) % 255);
  }
}

} // namespace oru::strtest
