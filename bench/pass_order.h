// The order of one pass over a set of n operands (n a power of two): index i ^ key, a fresh key
// each pass. A predictor that sees a set replayed in one order learns its outcomes (16384 random
// outcomes are learnt by some processors), which flatters branchy code; a new order every pass
// leaves it nothing to learn, and the accesses stay within the set as before.
#pragma once

namespace oru::bench {

class PassOrder {
public:
  explicit PassOrder(unsigned n) : mask_(n - 1) {}
  // The key of the next pass: every value once in n passes.
  unsigned next() { return key_ = (key_ + 0x9E3779B9u) & mask_; }

private:
  unsigned mask_, key_ = 0;
};

} // namespace oru::bench
