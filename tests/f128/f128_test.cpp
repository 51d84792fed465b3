// liboru-f128.so against libgcc: every routine, bits and MXCSR flags, in the four rounding
// directions with FTZ/DAZ clear and set, over random operands of every class (zeros, subnormals,
// normals of all sizes and of nearby magnitudes, infinities, quiet and signalling NaNs with
// payloads). This program's own __float128 operations are libgcc's; the companion is opened with
// dlopen so its names do not replace them here.
#include <dlfcn.h>
#include <fenv.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <xmmintrin.h>

#include <random>
#include <sstream>

#include "f128_names.h"

#ifndef ORU_F128_SCALE
#define ORU_F128_SCALE 1
#endif

namespace {

using f128 = __float128;

void *companion() {
  static void *h = dlopen(ORU_F128_PATH, RTLD_NOW | RTLD_LOCAL);
  return h;
}
template <class F> F sym(const char *name) {
  void *p = dlsym(companion(), name);
  EXPECT_NE(p, nullptr) << name;
  return (F)p;
}

struct Bits {
  uint64_t lo, hi;
  bool operator==(const Bits &) const = default;
};
template <class T> Bits bits_of(T x) {
  Bits b{0, 0};
  memcpy(&b, &x, sizeof(T));
  return b;
}
Bits bits_of(long double x) { // only the 80 bits that hold the value
  Bits b{0, 0};
  memcpy(&b, &x, 10);
  return b;
}

f128 make(uint64_t hi, uint64_t lo) {
  f128 x;
  const Bits b{lo, hi};
  memcpy(&x, &b, 16);
  return x;
}

// A random binary128 of a random class.
f128 random_q(std::mt19937_64 &rng) {
  const uint64_t sign = rng() << 63, lo = rng(), hi = rng() & ((1ull << 48) - 1);
  switch (rng() % 10) {
  case 0: return make(sign, 0);                                          // zero
  case 1: return make(sign | (hi >> (rng() % 48)), lo >> (rng() % 64)); // subnormal
  case 2: return make(sign | 0x7FFF000000000000ull, 0);                  // infinity
  case 3: return make(sign | 0x7FFF800000000000ull | hi, lo);            // quiet NaN
  case 4: return make(sign | 0x7FFF000000000000ull | (hi >> 1) | 1, lo); // signalling NaN
  case 5: {                                                              // near the integer ranges
    const uint64_t e = 16383 + rng() % 130;
    return make(sign | e << 48 | hi, lo);
  }
  case 6: { // a small exponent: results near the subnormal range
    const uint64_t e = 1 + rng() % 200;
    return make(sign | e << 48 | hi, lo);
  }
  default: {
    const uint64_t e = 1 + rng() % 0x7FFE;
    return make(sign | e << 48 | hi, lo);
  }
  }
}
// b close to a (for cancellation and equality) half of the time.
f128 partner(std::mt19937_64 &rng, f128 a) {
  if (rng() % 2) return random_q(rng);
  Bits b;
  memcpy(&b, &a, 16);
  switch (rng() % 3) {
  case 0: break;
  case 1: b.hi ^= 1ull << 63; break;
  default: b.lo += rng() % 5 - 2; break;
  }
  return make(b.hi, b.lo);
}

// The IEEE flags; libgcc also raises the denormal-operand flag, which is not one of them.
constexpr unsigned kAllFlags = 0x3D;
// Runs f with the given rounding direction and FTZ/DAZ, all exceptions masked; the flags it
// raised, in MXCSR or in the x87 status word (where libgcc raises overflow and underflow).
template <class F> unsigned flags_of(unsigned rc, bool ftz_daz, F f) {
  __asm__ volatile("fnclex");
  _mm_setcsr(0x1F80u | rc << 13 | (ftz_daz ? 0x8040u : 0));
  f();
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=m"(sw));
  const unsigned r = (_mm_getcsr() | sw) & kAllFlags;
  _mm_setcsr(0x1F80u);
  return r;
}

// One routine against libgcc on `count` random operand pairs in every mode.
template <class R, class... A, class Oracle, class Gen>
void compare(const char *name, Oracle oracle, Gen gen, int count, bool with_ftz_daz = true) {
  auto ours = sym<R (*)(A...)>(name);
  ASSERT_NE(ours, nullptr);
  std::mt19937_64 rng(std::hash<std::string>{}(name));
  int failures = 0;
  for (int i = 0; i < count && failures < 10; ++i) {
    const auto args = gen(rng);
    for (unsigned rc = 0; rc < 4; ++rc)
      for (bool fd : {false, true}) {
        if (fd && !with_ftz_daz) continue;
        R want{}, got{};
        const unsigned fw = flags_of(rc, fd, [&] { want = std::apply(oracle, args); });
        const unsigned fg = flags_of(rc, fd, [&] { got = std::apply(ours, args); });
        if (!(bits_of(want) == bits_of(got)) || fw != fg) {
          ++failures;
          ADD_FAILURE() << name << " rc " << rc << " ftz/daz " << fd << ": flags " << fg << " want " << fw
                        << std::hex << " bits " << bits_of(got).hi << ":" << bits_of(got).lo << " want "
                        << bits_of(want).hi << ":" << bits_of(want).lo << " args"
                        << std::apply([](auto... x) {
                             std::ostringstream o;
                             o << std::hex;
                             ((o << " " << bits_of(x).hi << ":" << bits_of(x).lo), ...);
                             return o.str();
                           }, args);
        }
      }
  }
}

constexpr int kCount = 40000 * ORU_F128_SCALE;

auto q2 = [](std::mt19937_64 &rng) {
  const f128 a = random_q(rng);
  return std::tuple<f128, f128>{a, partner(rng, a)};
};
auto q1 = [](std::mt19937_64 &rng) { return std::tuple<f128>{random_q(rng)}; };


TEST(F128, Arithmetic) {
  compare<f128, f128, f128>("__addtf3", __addtf3, q2, kCount);
  compare<f128, f128, f128>("__subtf3", __subtf3, q2, kCount);
  compare<f128, f128, f128>("__multf3", __multf3, q2, kCount);
  compare<f128, f128, f128>("__divtf3", __divtf3, q2, kCount);
  compare<f128, f128>("__negtf2", __negtf2, q1, kCount / 10);
}

// Sums and differences at the ends of the range, where random operands seldom land: overflow in
// each direction and sign, and results on either side of the smallest normal magnitude. Every
// pair of the table in all four sign combinations.
TEST(F128, AddSubRangeEnds) {
  const Bits edge[] = {
      {~0ull, 0x7FFEFFFFFFFFFFFFull},    // the largest finite magnitude
      {~0ull - 1, 0x7FFEFFFFFFFFFFFFull}, // one unit below it
      {0, 0x7FFE000000000000ull},        // the largest power of two
      {1, 0x7F8E000000000000ull},        // 112 places below: only the round word sees it
      {0, 0x0001000000000000ull},        // the smallest normal magnitude
      {1, 0x0001000000000000ull},
      {~0ull, 0x0000FFFFFFFFFFFFull},    // the largest subnormal
  };
  constexpr int n = sizeof edge / sizeof *edge;
  int k = 0;
  auto pairs = [&](std::mt19937_64 &) {
    const int i = k % n, j = k / n % n, signs = k / (n * n) % 4;
    ++k;
    const uint64_t sa = uint64_t(signs & 1) << 63, sb = uint64_t(signs >> 1) << 63;
    return std::tuple<f128, f128>{make(edge[i].hi | sa, edge[i].lo), make(edge[j].hi | sb, edge[j].lo)};
  };
  compare<f128, f128, f128>("__addtf3", __addtf3, pairs, 4 * n * n);
  k = 0;
  compare<f128, f128, f128>("__subtf3", __subtf3, pairs, 4 * n * n);
}

TEST(F128, Comparisons) {
  compare<long, f128, f128>("__eqtf2", __eqtf2, q2, kCount);
  compare<long, f128, f128>("__netf2", __netf2, q2, kCount);
  compare<long, f128, f128>("__lttf2", __lttf2, q2, kCount);
  compare<long, f128, f128>("__letf2", __letf2, q2, kCount);
  compare<long, f128, f128>("__gttf2", __gttf2, q2, kCount);
  compare<long, f128, f128>("__getf2", __getf2, q2, kCount);
  compare<long, f128, f128>("__unordtf2", __unordtf2, q2, kCount);
}

TEST(F128, Narrowing) {
  compare<float, f128>("__trunctfsf2", __trunctfsf2, q1, kCount);
  compare<double, f128>("__trunctfdf2", __trunctfdf2, q1, kCount);
  compare<long double, f128>("__trunctfxf2", __trunctfxf2, q1, kCount);
  compare<int, f128>("__fixtfsi", __fixtfsi, q1, kCount);
  compare<long, f128>("__fixtfdi", __fixtfdi, q1, kCount);
  compare<__int128, f128>("__fixtfti", __fixtfti, q1, kCount);
  compare<unsigned, f128>("__fixunstfsi", __fixunstfsi, q1, kCount);
  compare<unsigned long, f128>("__fixunstfdi", __fixunstfdi, q1, kCount);
  compare<unsigned __int128, f128>("__fixunstfti", __fixunstfti, q1, kCount);
}

// The integer ranges' edges, where random fractions rarely land: 2^k and -2^k for k = 31, 32, 63,
// 64, each alone and with small and large fractions added and taken away.
TEST(F128, IntegerEdges) {
  static const std::vector<f128> edges = [] {
    std::vector<f128> v;
    f128 p = 1;
    for (int k = 1; k <= 64; ++k) {
      p *= 2;
      if (k != 31 && k != 32 && k != 63 && k != 64) continue;
      for (f128 d : {f128(-1), f128(-0.5), f128(-0x1p-60), f128(0), f128(0x1p-60), f128(0.5), f128(1)})
        for (f128 x : {p + d, -(p + d)}) v.push_back(x);
    }
    for (f128 d : {f128(-1), f128(-0.75), f128(-0x1p-70), f128(0x1p-70)}) v.push_back(d);
    return v;
  }();
  auto edge = [](std::mt19937_64 &rng) { return std::tuple<f128>{edges[rng() % edges.size()]}; };
  const int n = int(4 * edges.size());
  compare<int, f128>("__fixtfsi", __fixtfsi, edge, n);
  compare<long, f128>("__fixtfdi", __fixtfdi, edge, n);
  compare<unsigned, f128>("__fixunstfsi", __fixunstfsi, edge, n);
  compare<unsigned long, f128>("__fixunstfdi", __fixunstfdi, edge, n);
}

// Random bits of a type, with its leading bits cleared by a random amount (all magnitudes).
template <class T> T random_int(std::mt19937_64 &rng) {
  unsigned __int128 x = (unsigned __int128)rng() << 64 | rng();
  x >>= rng() % 128;
  if (rng() % 2) x = ~x;
  T r;
  memcpy(&r, &x, sizeof r);
  return r;
}

TEST(F128, Widening) {
  auto f = [](std::mt19937_64 &rng) {
    const uint32_t b = uint32_t(rng()) >> (rng() % 2 ? 0 : rng() % 32);
    float x;
    memcpy(&x, &b, 4);
    return std::tuple<float>{x};
  };
  auto d = [](std::mt19937_64 &rng) {
    const uint64_t b = rng() >> (rng() % 2 ? 0 : rng() % 64);
    double x;
    memcpy(&x, &b, 8);
    return std::tuple<double>{x};
  };
  auto x = [](std::mt19937_64 &rng) {
    // Canonical 80-bit values: the integer bit set unless the exponent field is zero.
    uint64_t m = rng() >> (rng() % 64);
    const uint16_t se = uint16_t(rng() % 8 == 0 ? (rng() & 0x8000) | 0x7FFF : rng() % 8 == 0 ? rng() & 0x8000 : rng());
    if (se & 0x7FFF) m |= 1ull << 63;
    else m &= ~(1ull << 63);
    long double v = 0;
    memcpy(&v, &m, 8);
    memcpy((char *)&v + 8, &se, 2);
    return std::tuple<long double>{v};
  };
  compare<f128, float>("__extendsftf2", __extendsftf2, f, kCount);
  compare<f128, double>("__extenddftf2", __extenddftf2, d, kCount);
  compare<f128, long double>("__extendxftf2", __extendxftf2, x, kCount);
  auto i32 = [](std::mt19937_64 &rng) { return std::tuple<int>{random_int<int>(rng)}; };
  auto u32 = [](std::mt19937_64 &rng) { return std::tuple<unsigned>{random_int<unsigned>(rng)}; };
  auto i64 = [](std::mt19937_64 &rng) { return std::tuple<long>{random_int<long>(rng)}; };
  auto u64 = [](std::mt19937_64 &rng) { return std::tuple<unsigned long>{random_int<unsigned long>(rng)}; };
  auto i128 = [](std::mt19937_64 &rng) { return std::tuple<__int128>{random_int<__int128>(rng)}; };
  auto u128 = [](std::mt19937_64 &rng) { return std::tuple<unsigned __int128>{random_int<unsigned __int128>(rng)}; };
  compare<f128, int>("__floatsitf", __floatsitf, i32, kCount / 10);
  compare<f128, unsigned>("__floatunsitf", __floatunsitf, u32, kCount / 10);
  compare<f128, long>("__floatditf", __floatditf, i64, kCount / 10);
  compare<f128, unsigned long>("__floatunditf", __floatunditf, u64, kCount / 10);
  compare<f128, __int128>("__floattitf", __floattitf, i128, kCount);
  compare<f128, unsigned __int128>("__floatuntitf", __floatuntitf, u128, kCount);
}

// An unmasked exception stops the program with SIGFPE inside the routine, as with libgcc.
TEST(F128, UnmaskedTrapsSignal) {
  const f128 snan = make(0x7FFF000000000001ull, 0), one = 1, zero = 0;
  const f128 big = make(0x7FFEFFFFFFFFFFFFull, ~0ull), tiny = make(0, 1);
  using Q2 = f128 (*)(f128, f128);
  struct Case {
    const char *name;
    Q2 oracle;
    f128 a, b;
    int except;
  } cases[] = {
      {"__addtf3", __addtf3, snan, one, FE_INVALID},    {"__multf3", __multf3, big, big, FE_OVERFLOW},
      {"__divtf3", __divtf3, one, zero, FE_DIVBYZERO},   {"__multf3", __multf3, tiny, tiny, FE_UNDERFLOW},
      {"__subtf3", __subtf3, one, tiny, FE_INEXACT},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case &c : cases) {
    const Q2 ours = sym<Q2>(c.name);
    for (Q2 f : {c.oracle, ours}) {
      auto run = [&] {
        feenableexcept(c.except);
        volatile f128 r = f(c.a, c.b);
        (void)r;
        _exit(0);
      };
      EXPECT_EXIT(run(), testing::KilledBySignal(SIGFPE), "") << c.name << (f == ours ? " ours" : " libgcc");
    }
  }
  auto eq = sym<long (*)(f128, f128)>("__eqtf2");
  EXPECT_EXIT((feenableexcept(FE_INVALID), eq(snan, one), _exit(0)), testing::KilledBySignal(SIGFPE), "");
  auto fix = sym<int (*)(f128)>("__fixtfsi");
  EXPECT_EXIT((feenableexcept(FE_INVALID), fix(big), _exit(0)), testing::KilledBySignal(SIGFPE), "");
}

} // namespace
