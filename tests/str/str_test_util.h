// Test-side model of the compiler's inline callers of the string routines, the register check
// around every call, the families with what they need, and guarded buffers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/guard_pages.h"
#include "support/machine.h"
#include "support/regs.h"

namespace oru::strtest {

using oru::test::Reg;
using oru::test::Regs;
using enum oru::test::Reg;

// Calls fn through the shim with the given inputs (every other register holds a distinct
// pattern) and checks that all registers but `results` (and those in `may_change`) came back
// unchanged; a mismatch is a test failure naming the routine and the register.
Regs invoke(const char *what, const void *fn, std::initializer_list<std::pair<Reg, uint64_t>> in,
               std::initializer_list<Reg> results, const uint8_t *xmm1 = nullptr,
               std::initializer_list<Reg> may_change = {});

// One family of routines; null where the family has no such routine.
struct Family {
  const char *name;
  bool (*available)();
  bool broadcast_char; // xmm1 must hold the character in all 16 bytes
  const void *strlen, *strend, *strnlen, *strchr, *strrchr, *strcpy, *stpcpy, *strncpy, *stpncpy, *strcat, *strncat,
      *strncmp, *strcspn, *strspn, *strpbrk, *strtok, *strdup, *atoi, *atol, *atoll;
  bool set_regs_free; // the set routines may change rsi and rdi
};
const std::vector<const Family *> &families(); // those this processor can run
using oru::test::emulated;

// The inline callers: each does what generated code does before the call (the first block, the
// block pointer, the registers), calls the routine and finishes as generated code would.
size_t m_strlen(const Family &f, const char *s);
const char *m_strend(const Family &f, const char *s);
size_t m_strnlen(const Family &f, const char *s, size_t max);
const char *m_strchr(const Family &f, const char *s, int c, bool copies = false);
const char *m_strrchr(const Family &f, const char *s, int c, bool copies = false);
char *m_strcpy(const Family &f, char *d, const char *s);
char *m_stpcpy(const Family &f, char *d, const char *s);
char *m_strncpy(const Family &f, char *d, const char *s, size_t n);
char *m_stpncpy(const Family &f, char *d, const char *s, size_t n);
char *m_strcat(const Family &f, char *d, const char *s);
char *m_strncat(const Family &f, char *d, const char *s, size_t n);
int m_strncmp(const Family &f, const char *a, const char *b, size_t n);
size_t m_strcspn(const Family &f, const char *s, const char *set);
size_t m_strspn(const Family &f, const char *s, const char *set);
char *m_strpbrk(const Family &f, const char *s, const char *set);
char *m_strtok(const Family &f, char *s, const char *set);
char *m_strdup(const Family &f, const char *s);
int64_t m_atoi(const Family &f, const void *fn, const char *s);

// The complete copies of the SSSE3 family (rdi, rsi, r8; result in rax).
char *m_ssse3(const void *fn, char *d, const char *s, size_t n = 0);

// One page flush against a trap: tail(n) is the address n bytes before it.
using GuardPage = oru::test::GuardPages;

// Fills [p, p + n) with pseudo-random non-zero bytes (all values 1..255).
void fill_random(char *p, size_t n, uint32_t seed);

} // namespace oru::strtest
