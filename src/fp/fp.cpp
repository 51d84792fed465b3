// The floating-point control and status API over the calling thread's MXCSR and x87 unit.
#include "fp/fp.h"

#include "oru/oru.h"

namespace {

namespace f = oru::fp;

inline uint32_t get_mxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
inline void set_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }
inline uint16_t get_x87_cw() {
  uint16_t v;
  __asm__ volatile("fnstcw %0" : "=m"(v));
  return v;
}
inline void set_x87_cw(uint16_t v) { __asm__ volatile("fldcw %0" : : "m"(v)); }
// Leaves a pending unmasked x87 exception undelivered, unlike the fstsw in _status87.
inline uint16_t get_x87_sw_nowait() {
  uint16_t v;
  __asm__ volatile("fnstsw %0" : "=m"(v));
  return v;
}

// Both units lose their exception flags.
inline void clear_both() {
  __asm__ volatile("fnclex");
  // Masks, rounding, FTZ and DAZ go back as they were read.
  set_mxcsr(get_mxcsr() & ~oru::mxcsr::kFlags);
}

// Each unit's new word starts from its current one, so a zero mask only reads. The result
// describes the state after the change: value and mask 0x300 set 0x6000 in MXCSR and 0xC00 in the
// x87 word, and read back as 0x300.
template <bool k87> uint32_t control(uint32_t value, uint32_t mask) {
  const uint32_t csr = f::apply_to_mxcsr(get_mxcsr(), value, mask, k87);
  set_mxcsr(csr);
  const uint16_t cw = f::apply_to_x87(get_x87_cw(), value, mask, k87);
  set_x87_cw(cw);
  return f::control_word(csr, cw, k87);
}

} // namespace

extern "C" {

unsigned int _statusfp(void) { return f::status_from_flags(get_mxcsr()); }

unsigned int _status87(void) {
  uint16_t sw;
  __asm__ volatile("fstsw %0" : "=m"(sw)); // waits for a pending unmasked exception first
  return f::status_from_flags(sw);
}

// Returns MXCSR's flags, read before the clear; the x87 flags are lost unreported.
unsigned int _clearfp(void) {
  const uint32_t s = f::status_from_flags(get_mxcsr());
  clear_both();
  return s;
}

// Here the x87 flags are returned and MXCSR's are lost.
unsigned int _clear87(void) {
  const uint32_t s = f::status_from_flags(get_x87_sw_nowait());
  clear_both();
  return s;
}

unsigned int _controlfp(unsigned int new_value, unsigned int mask) { return control<false>(new_value, mask); }
unsigned int _control87(unsigned int new_value, unsigned int mask) { return control<true>(new_value, mask); }

// fnsave reinitialises the x87 unit after storing it, so the previous control word and register
// stack are gone until restore_fp_state reloads them. MXCSR is not saved.
void save_fp_state(void *area108) { __asm__ volatile("fnsave %0" : "=m"(*static_cast<char(*)[108]>(area108))); }
void restore_fp_state(const void *area108) {
  __asm__ volatile("frstor %0" : : "m"(*static_cast<const char(*)[108]>(area108)));
}
void get_fp_statusword(uint16_t *word) { *word = get_x87_sw_nowait(); }
void get_fp_controlword(uint16_t *word) { *word = get_x87_cw(); }
void set_fp_controlword(const uint16_t *word) { set_x87_cw(*word); }

} // extern "C"
