// The portable control and status words over MXCSR and the x87 unit: the encodings, written once
// as tables and pure mappings so that tests can check them bit by bit.
#pragma once
#include <stdint.h>

#include "fp/mxcsr.h"

namespace oru::fp {

// One exception: its portable bit (status and control alike), its MXCSR and x87 flag bits, and its
// MXCSR and x87 mask bits.
struct Exception {
  uint32_t portable;
  uint32_t flag;      // MXCSR bits 0-5 and x87 status bits 0-5 share this layout
  uint32_t mxcsr_mask;
  uint16_t x87_mask;
};
constexpr uint32_t kDenormalPortable = 0x80000;
inline constexpr Exception kExceptions[] = {
    {0x01, mxcsr::kPE, mxcsr::kPM, 0x20}, // inexact
    {0x02, mxcsr::kUE, mxcsr::kUM, 0x10}, // underflow
    {0x04, mxcsr::kOE, mxcsr::kOM, 0x08}, // overflow
    {0x08, mxcsr::kZE, mxcsr::kZM, 0x04}, // divide by zero
    {0x10, mxcsr::kIE, mxcsr::kIM, 0x01}, // invalid
    {kDenormalPortable, mxcsr::kDE, mxcsr::kDM, 0x02},
};

constexpr uint32_t kRounding = 0x300, kPrecision = 0x30000, kDenormalHandling = 0x3000000;
constexpr uint32_t kDenormalFtzDaz = 0x1000000, kDenormalDaz = 0x2000000, kDenormalFtz = 0x3000000;
constexpr uint32_t kPrecision64 = 0x00000, kPrecision53 = 0x10000, kPrecision24 = 0x20000;
constexpr uint16_t kX87Rc = 0xC00, kX87Pc = 0x300;

// Hardware exception flags (MXCSR or x87 status word) as a portable status word.
constexpr uint32_t status_from_flags(uint32_t hw) {
  uint32_t s = 0;
  for (const Exception &e : kExceptions)
    if (hw & e.flag) s |= e.portable;
  return s;
}

// A field is selected when the mask has all of its bits.
constexpr bool selected(uint32_t mask, uint32_t field) { return (mask & field) == field; }

// The control word's effect on MXCSR; with_dm is false for _controlfp, which never touches DM.
constexpr uint32_t apply_to_mxcsr(uint32_t csr, uint32_t value, uint32_t mask, bool with_dm) {
  if (selected(mask, kDenormalHandling)) {
    csr &= ~(mxcsr::kFtz | mxcsr::kDaz);
    switch (value & kDenormalHandling) {
    case kDenormalFtzDaz: csr |= mxcsr::kFtz | mxcsr::kDaz; break;
    case kDenormalDaz: csr |= mxcsr::kDaz; break;
    case kDenormalFtz: csr |= mxcsr::kFtz; break;
    default: break;
    }
  }
  for (const Exception &e : kExceptions) {
    if (!(mask & e.portable) || (e.portable == kDenormalPortable && !with_dm)) continue;
    csr = (value & e.portable) ? (csr | e.mxcsr_mask) : (csr & ~e.mxcsr_mask);
  }
  if (selected(mask, kRounding)) csr = (csr & ~mxcsr::kRc) | ((value & kRounding) << 5);
  return csr;
}

constexpr uint16_t apply_to_x87(uint16_t cw, uint32_t value, uint32_t mask, bool with_dm) {
  for (const Exception &e : kExceptions) {
    if (!(mask & e.portable) || (e.portable == kDenormalPortable && !with_dm)) continue;
    cw = (value & e.portable) ? (cw | e.x87_mask) : (cw & ~e.x87_mask);
  }
  if (selected(mask, kRounding)) cw = (uint16_t)((cw & ~kX87Rc) | ((value & kRounding) << 2));
  if (selected(mask, kPrecision)) {
    switch (value & kPrecision) {
    case kPrecision24: cw = (uint16_t)(cw & ~kX87Pc); break;
    case kPrecision53: cw = (uint16_t)((cw & ~kX87Pc) | 0x200); break;
    case kPrecision64: cw = (uint16_t)(cw | kX87Pc); break;
    default: break; // 0x30000 is no precision
    }
  }
  return cw;
}

// The portable control word of the two hardware words; from_x87 picks the unit the masks and the
// rounding are read from (_control87) instead of MXCSR (_controlfp).
constexpr uint32_t control_word(uint32_t csr, uint16_t cw, bool from_x87) {
  uint32_t p = 0;
  for (const Exception &e : kExceptions)
    if (from_x87 ? (cw & e.x87_mask) : (csr & e.mxcsr_mask)) p |= e.portable;
  p |= from_x87 ? ((cw & kX87Rc) >> 2) : ((csr & mxcsr::kRc) >> 5);
  switch (cw & kX87Pc) {
  case 0x000: p |= kPrecision24; break;
  case 0x200: p |= kPrecision53; break;
  default: p |= kPrecision64; break; // 11, and the reserved 01
  }
  const bool ftz = csr & mxcsr::kFtz, daz = csr & mxcsr::kDaz;
  if (ftz && daz) p |= kDenormalFtzDaz;
  else if (ftz) p |= kDenormalFtz;
  else if (daz) p |= kDenormalDaz;
  return p;
}

} // namespace oru::fp
