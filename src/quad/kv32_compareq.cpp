// Binary128 comparisons. The equality tests are quiet (nothing raised, not even for a signalling
// NaN); the ordered tests and the three-way compare raise invalid for any NaN, quiet or not, and
// then answer 0 (so an unordered pair and an equal pair look alike to __compareq's caller).
// Ordering works on the encodings: with NaNs excluded, the sign-magnitude bit patterns order like
// the values, infinities included, once the two zeros are made equal.
#include "quad/kv32_compareq.h"

using namespace oru::quad;

namespace {

enum class Order { kLess, kEqual, kGreater, kUnordered };

// Quiet equality: equal bit patterns, or two zeros of any sign. Two NaNs are never equal, even
// with identical bits.
inline bool equal(const void *pa, const void *pb) {
  const Bits a = load(pa);
  if (is_nan(a)) return false;
  const Bits b = load(pb);
  if (is_nan(b)) return false;
  if (a.lo != b.lo) return false;
  return a.hi == b.hi || (((a.hi | b.hi) & ~kSign) | a.lo) == 0;
}

// Signalling ordering: raises invalid for any NaN (and does not read b when a is one).
inline Order order(const void *pa, const void *pb) {
  const Bits a = load(pa);
  if (is_nan(a)) {
    raise_invalid();
    return Order::kUnordered;
  }
  const Bits b = load(pb);
  if (is_nan(b)) {
    raise_invalid();
    return Order::kUnordered;
  }
  const unsigned __int128 ma = ((unsigned __int128)(a.hi & ~kSign) << 64) | a.lo;
  const unsigned __int128 mb = ((unsigned __int128)(b.hi & ~kSign) << 64) | b.lo;
  if ((ma | mb) == 0) return Order::kEqual; // +0 = -0
  const bool na = a.hi >> 63, nb = b.hi >> 63;
  if (na != nb) return na ? Order::kLess : Order::kGreater;
  if (ma == mb) return Order::kEqual;
  // Equal signs: the larger magnitude is the larger value when positive, the smaller when not.
  return (ma > mb) != na ? Order::kGreater : Order::kLess;
}

} // namespace

int __eqq(const void *a, const void *b) { return equal(a, b); }
int __neq(const void *a, const void *b) { return !equal(a, b); }
int __ltq(const void *a, const void *b) { return order(a, b) == Order::kLess; }
int __leq(const void *a, const void *b) {
  const Order o = order(a, b);
  return o == Order::kLess || o == Order::kEqual;
}
int __gtq(const void *a, const void *b) { return order(a, b) == Order::kGreater; }
int __geq(const void *a, const void *b) {
  const Order o = order(a, b);
  return o == Order::kGreater || o == Order::kEqual;
}
int __compareq(const void *a, const void *b) {
  switch (order(a, b)) {
  case Order::kLess: return -1;
  case Order::kGreater: return 1;
  default: return 0;
  }
}
int compareq(const void *a, const void *b) { return __compareq(a, b); }
