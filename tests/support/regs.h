// The register-contract shim: calls a routine with every general register but RSP and every XMM
// register loaded from a Regs block, then writes them all back, with RSP just before the call and
// just after the return, so a test sees exactly what the routine changed.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace oru::test {

// General registers by hardware number.
enum Reg { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
inline constexpr const char *kRegNames[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                              "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

struct Regs {
  uint64_t gpr[16]; // the RSP slot is neither loaded nor written
  alignas(16) uint8_t xmm[16][16];
  uint64_t rsp_before, rsp_after;
};
static_assert(offsetof(Regs, xmm) == 128 && offsetof(Regs, rsp_before) == 384); // as the shim has it

extern "C" void oru_test_call_regs(const void *fn, Regs *r);

} // namespace oru::test
