// The fuzzers' reader of their input: big-endian fields of a few bytes, zeros once it runs out.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace oru::fuzz {

struct Input {
  const uint8_t *p;
  size_t n;
  uint32_t take(unsigned bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes && n > 0; ++i, ++p, --n) v = v << 8 | *p;
    return v;
  }
};

} // namespace oru::fuzz
