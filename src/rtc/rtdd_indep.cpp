// The run-time data-dependence test: do any two of a loop's address ranges overlap?
#include <stdint.h>

#include "oru/oru.h"
#include "oru_export.h"

namespace {

struct Range {
  uint64_t first, last; // last is inclusive
};

inline void swap(Range &a, Range &b) {
  const Range t = a;
  a = b;
  b = t;
}

// Sorts r[lo..hi] by first. Lomuto partition around the median of three (so sorted input costs no
// quadratic time); the smaller part is sorted by recursion and the larger by the loop, so the
// depth stays logarithmic whatever the input.
void sort_ranges(Range *r, int64_t lo, int64_t hi) {
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (r[mid].first < r[lo].first) swap(r[mid], r[lo]);
    if (r[hi].first < r[lo].first) swap(r[hi], r[lo]);
    if (r[mid].first < r[hi].first) swap(r[mid], r[hi]); // the median now sits at hi
    const uint64_t pivot = r[hi].first;
    int64_t i = lo;
    for (int64_t j = lo; j < hi; ++j)
      if (r[j].first < pivot) swap(r[j], r[i++]);
    swap(r[i], r[hi]);
    if (i - lo < hi - i) {
      sort_ranges(r, lo, i - 1);
      lo = i + 1;
    } else {
      sort_ranges(r, i + 1, hi);
      hi = i - 1;
    }
  }
}

} // namespace

extern "C" {

ORU_PRIVATE void quicksort(Range *ranges, int32_t lo, int32_t hi) { sort_ranges(ranges, lo, hi); }

int __zyrel_rtdd_indep(void *ranges, uint32_t count) {
  Range *r = static_cast<Range *>(ranges);
  if (count < 2) return 0;
  sort_ranges(r, 0, (int64_t)count - 1);
  for (uint32_t i = 0; i + 1 < count; ++i)
    if (!(r[i].last < r[i + 1].first)) return 1;
  return 0;
}

} // extern "C"
