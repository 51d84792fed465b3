// MXCSR's fields by name, for every unit and test that reads or writes the register.
#pragma once
#include <stdint.h>

namespace oru::mxcsr {

// Exception flags (sticky), bits 0-5; the x87 status word keeps them in the same places.
inline constexpr uint32_t kIE = 1u << 0; // invalid
inline constexpr uint32_t kDE = 1u << 1; // denormal operand
inline constexpr uint32_t kZE = 1u << 2; // divide by zero
inline constexpr uint32_t kOE = 1u << 3; // overflow
inline constexpr uint32_t kUE = 1u << 4; // underflow
inline constexpr uint32_t kPE = 1u << 5; // precision (inexact)
inline constexpr uint32_t kFlags = kIE | kDE | kZE | kOE | kUE | kPE;

inline constexpr uint32_t kDaz = 1u << 6; // denormal operands read as zero

// Exception masks, bits 7-12: each flag's mask sits kMaskShift above it.
inline constexpr int kMaskShift = 7;
inline constexpr uint32_t kIM = kIE << kMaskShift, kDM = kDE << kMaskShift, kZM = kZE << kMaskShift;
inline constexpr uint32_t kOM = kOE << kMaskShift, kUM = kUE << kMaskShift, kPM = kPE << kMaskShift;
inline constexpr uint32_t kMasks = kFlags << kMaskShift;

// Rounding control, bits 13-14: 0 nearest-even, 1 down, 2 up, 3 toward zero.
inline constexpr int kRcShift = 13;
inline constexpr uint32_t kRc = 3u << kRcShift;

inline constexpr uint32_t kFtz = 1u << 15;   // flush tiny results to zero
inline constexpr uint32_t kBit17 = 1u << 17; // the extra control bit some processors admit

// The power-on value: every exception masked, no flag, nearest, no FTZ or DAZ.
inline constexpr uint32_t kDefault = kMasks;

static_assert(kMasks == 0x1F80 && kRc == 0x6000 && kFtz == 0x8000 && kDaz == 0x40);

constexpr unsigned rounding(uint32_t csr) { return (csr & kRc) >> kRcShift; }
constexpr uint32_t with_rounding(uint32_t csr, unsigned rc) { return (csr & ~kRc) | (rc << kRcShift); }

} // namespace oru::mxcsr
