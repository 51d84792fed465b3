// The conversions as a program sees them in liboru.so (dynamic symbols, the platform calling
// convention: 128-bit integers in register pairs, long double on the x87 stack, the SSE2 helpers
// in xmm0), compared with what g++ itself computes for the same conversions in round to nearest.
#include <emmintrin.h>
#include <gtest/gtest.h>
#include <string.h>

#include <random>

using u128 = unsigned __int128;

extern "C" {
float __mtof(uint64_t, uint64_t);
double __ntod(uint64_t, uint64_t);
long double __mtol(uint64_t, uint64_t);
void __mtoq(void *, uint64_t, uint64_t);
void __dtoq(void *, double);
double __qtod(const void *);
long double __qtol(const void *);
int64_t __qtoj(const void *, int);
int __ltq(const void *, const void *);
double __cvtu64todp_sse2(__m128i);
void __udivmodei5(uint32_t *, uint32_t *, uint32_t *, uint32_t *, unsigned);
}

namespace {

template <typename T> bool same_bits(T a, T b) { return memcmp(&a, &b, sizeof(T) == 16 ? 10 : sizeof(T)) == 0; }

TEST(SharedObjectConversions, AgreeWithTheCompilersOwn) {
  std::mt19937_64 rng(99);
  for (int i = 0; i < 2000; ++i) {
    const __int128 m = (__int128)((u128(rng()) << 64) | rng()) >> (rng() % 127);
    const uint64_t lo = uint64_t(m), hi = uint64_t(u128(m) >> 64);
    alignas(16) __float128 q;
    __mtoq(&q, lo, hi);
    ASSERT_TRUE(same_bits(q, (__float128)m));
    ASSERT_TRUE(same_bits(__mtof(lo, hi), (float)m));
    ASSERT_TRUE(same_bits(__ntod(lo, hi), (double)(u128)m));
    ASSERT_TRUE(same_bits(__mtol(lo, hi), (long double)m));
    ASSERT_EQ(__qtom(&q), (__int128)q);
    const double d = (double)m * 0x1p-40;
    ASSERT_EQ(__dtom(d), (__int128)d);
    const long double l = (long double)(u128(m) >> 1); // in range of the unsigned target
    ASSERT_EQ(__lton(l), (u128)l);
    alignas(16) __float128 qd;
    __dtoq(&qd, d);
    ASSERT_TRUE(same_bits(qd, (__float128)d));
    const __float128 frac = q * 0x1p-70Q;
    ASSERT_TRUE(same_bits(__qtod(&frac), (double)frac));
    ASSERT_TRUE(same_bits(__qtol(&frac), (long double)frac));
    ASSERT_EQ(__qtoj(&frac, 0), (int64_t)frac);
    ASSERT_EQ(__ltq(&frac, &q), frac < q ? 1 : 0);
    ASSERT_EQ(__cvtu64todp_sse2(_mm_cvtsi64_si128((long long)lo)), (double)lo);
  }
}

TEST(SharedObjectConversions, WideDivision) {
  // 2^256 - 1 divided by 3: every quotient word 0x55555555, remainder 0.
  uint32_t a[8], b[8] = {3}, q[8], r[8];
  memset(a, 0xFF, sizeof a);
  __udivmodei5(q, r, a, b, 8);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(q[k], 0x55555555u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r[k], 0u);
}

} // namespace
