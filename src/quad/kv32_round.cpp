// The fast read of the rounding direction (see kv32_round.h); reached only when the feature vector
// shows SSE4.1.
#include <smmintrin.h>

#include "quad/kv32_round.h"

extern "C" __attribute__((target("sse4.1"))) unsigned __liboru_rounding_direction_sse41(void) {
  const __m128d r = _mm_round_pd(_mm_set_pd(-0.75, 0.75), _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
  const int64_t lanes = _mm_cvtsi128_si64(_mm_cvttpd_epi32(r)); // lane 0 in 0/1, lane 1 in -1/0
  return unsigned(3 - int32_t(lanes) + 2 * int32_t(lanes >> 32));
}
