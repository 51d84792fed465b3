// The shared binary128 helpers and read-only tables.
#include "quad/kv32_quad.h"

using oru::quad::Bits;
namespace fp = oru::quad::fp;

extern "C" {

unsigned read_rounding_mode(void) { return fp::rounding_mode(); }

void raise_invalid(void) { fp::invalid(); }
void raise_divbyzero(void) { fp::divbyzero(); }
void raise_overflow(void) { fp::overflow(); }
void raise_underflow(void) { fp::underflow(); }
void raise_inexact(void) { fp::inexact(); }

// Each initialiser gives the low word first, so sign and exponent sit in the second number.
const Bits _infsq[2] = {{0, 0x7FFF000000000000ull}, {0, 0xFFFF000000000000ull}};
// Exponent field 0x7FFE, one below infinity's, with all 112 fraction bits set.
const Bits _maxnumq[2] = {{~0ull, 0x7FFEFFFFFFFFFFFFull}, {~0ull, 0xFFFEFFFFFFFFFFFFull}};
const Bits _zerosq[2] = {{0, 0}, {0, 0x8000000000000000ull}};
const Bits QNaNIndefiniteq = {0, 0xFFFF800000000000ull};
// Field 0x3FFF equals the bias 16383, giving 2^0 with a zero fraction.
const Bits __liboru_quad_one = {0, 0x3FFF000000000000ull};
}
