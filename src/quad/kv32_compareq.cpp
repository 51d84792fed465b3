// Binary128 comparisons. The equality tests are quiet (nothing raised, not even for a signalling
// NaN); the ordered tests and the three-way compare raise invalid for any NaN, quiet or not, and
// then answer 0 (so an unordered pair and an equal pair look alike to __compareq's caller).
#include "quad/kv32_compareq.h"

using namespace oru::quad;

namespace {

enum class Order { kLess, kEqual, kGreater, kUnordered }; // the first three: 1 + three_way

// Quiet equality: equal bit patterns, or two zeros of any sign. Two NaNs are never equal, even
// with identical bits.
inline bool equal(const void *pa, const void *pb) {
  const Bits a = load(pa);
  if (is_nan(a)) return false;
  const Bits b = load(pb);
  return !is_nan(b) && same_value(a, b);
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
  return Order(1 + three_way(a, b));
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
  const Order o = order(a, b);
  return o == Order::kUnordered ? 0 : int(o) - 1;
}
int compareq(const void *a, const void *b) { return __compareq(a, b); }
