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

// Sorts r[lo..hi] by first. A three-way partition around the median of three: sorted input costs
// no quadratic time, and neither do many equal firsts (ranges that share a base). The smaller part
// is sorted by recursion and the larger by the loop, so the depth stays logarithmic.
void sort_ranges(Range *r, int64_t lo, int64_t hi) {
  while (lo < hi) {
    const uint64_t a = r[lo].first, b = r[lo + (hi - lo) / 2].first, c = r[hi].first;
    const uint64_t pivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
    // [lo, lt) below the pivot, [lt, i) equal, (gt, hi] above
    int64_t lt = lo, i = lo, gt = hi;
    while (i <= gt) {
      if (r[i].first < pivot) swap(r[lt++], r[i++]);
      else if (r[i].first > pivot) swap(r[i], r[gt--]);
      else ++i;
    }
    if (lt - lo < hi - gt) {
      sort_ranges(r, lo, lt - 1);
      lo = gt + 1;
    } else {
      sort_ranges(r, gt + 1, hi);
      hi = lt - 1;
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
