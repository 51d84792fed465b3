// Array reduction helpers: identities, abort rules, and every (type, operation) pair against a
// plain scalar model of its combine over random arrays and strides.
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <quadmath.h>
#include <string.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <complex>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "omp/omp_support.h"

namespace {

using f128 = __float128;
// Works on the SSE control register: it clears the six sticky exception flags and sets rounding to
// nearest, then masks all exceptions so that an invalid operation sets a flag instead of trapping.
inline void clear_flags() { _mm_setcsr((_mm_getcsr() & ~0x603Fu) | 0x1F80u); }
// The flags stay set until cleared, so this gives the union of everything raised since
// clear_flags(). Bit 0 is the invalid operation.
inline unsigned flags() { return _mm_getcsr() & 0x3F; }

template <class T> std::vector<uint8_t> bytes_of(const T &v) {
  std::vector<uint8_t> b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

using namespace oru::omp;

TEST(ReductionInit, Identities) {
  struct Case {
    int type, op;
    std::vector<uint8_t> element;
  } cases[] = {
      {kS8, kMax, {0x80}},
      {kU8, kMin, {0xFF}},
      {kU8, kMax, {0x00}},
      {kS16, kMin, bytes_of<int16_t>(32767)},
      {kS32, kMax, bytes_of<int32_t>(INT32_MIN)},
      {kU64, kMin, bytes_of<uint64_t>(~0ull)},
      {kS64, kBitAnd, bytes_of<int64_t>(-1)},
      {kU32, kMul, bytes_of<uint32_t>(1)},
      {kFloat, kMax, bytes_of<float>(-FLT_MAX)},
      {kDouble, kMax, bytes_of<uint64_t>(0xFFEFFFFFFFFFFFFFull)},
      {kDouble, kEqv, bytes_of<double>(1.0)},
      {kQuad, kMul, bytes_of<f128>(1)},
      {kQuad, kMin, bytes_of<f128>(FLT128_MAX)},
      {kQuad, kMax, bytes_of<f128>(-FLT128_MAX)},
      {kCxFloat, kMax, bytes_of<std::complex<float>>({-FLT_MAX, -FLT_MAX})},
      {kCxDouble, kMin, bytes_of<std::complex<double>>({DBL_MAX, DBL_MAX})},
      {kCxDouble, kMul, bytes_of<std::complex<double>>({1, 0})},
      {kCxQuad, kMul,
       [] {
         auto v = bytes_of<f128>(1);
         v.resize(32, 0);
         return v;
       }()},
  };
  for (const Case &c : cases) {
    const size_t n = 5, w = c.element.size();
    std::vector<uint8_t> dst(n * w + 8, 0x5A);
    __zyrel_reduction_init_array(dst.data(), n, c.op, c.type);
    for (size_t j = 0; j < n; ++j)
      EXPECT_EQ(memcmp(dst.data() + j * w, c.element.data(), w), 0) << "type " << c.type << " op " << c.op;
    for (size_t k = n * w; k < dst.size(); ++k) EXPECT_EQ(dst[k], 0x5A) << "wrote past the end";
  }
  uint8_t untouched = 0x33;
  __zyrel_reduction_init_array(&untouched, 0, kAdd, kU8);
  EXPECT_EQ(untouched, 0x33);
}

TEST(ReductionDeath, InvalidCodesAbort) {
  char buf[64];
  struct Case {
    int type, op;
  } init_aborts[] = {{kFloat, kBitAnd}, {kDouble, kXorToo}, {11, kAdd}, {0, kAdd},  {kTypeCodes, kAdd},
                     {kCxQuad, kMax},   {kQuad, kLogAnd},   {kS32, 0},  {kS32, kOps + 1}, {kCxFloat, kBitOr}};
  for (const Case &c : init_aborts)
    EXPECT_DEATH(__zyrel_reduction_init_array(buf, 1, c.op, c.type), "") << c.type << "/" << c.op;
  Case final_aborts[] = {{kFloat, kOps + 1},    {kFloat, kBitAnd}, {kCxDouble, kXor}, {kQuad, kLogAnd},
                         {kCxQuad, kMax}, {12, kAdd},        {30, kAdd}};
  for (const Case &c : final_aborts)
    EXPECT_DEATH(__zyrel_simd_reduction_final_array(buf, buf, 1, 1, 0, c.op, c.type), "") << c.type << "/" << c.op;
}

TEST(ReductionFinal, OutOfTableOpForIntegersIsIgnored) {
  int32_t d[3] = {1, 2, 3}, s[3] = {4, 5, 6};
  __zyrel_simd_reduction_final_array(d, s, 3, 1, 0, kOps + 1, kS32);
  __zyrel_simd_reduction_final_array(d, s, 3, 1, 0, 0, kS32);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[2], 3);
}

TEST(ReductionFinal, NotableCombines) {
  uint64_t du = 1, su = ~0ull;
  __zyrel_simd_reduction_final_array(&du, &su, 1, 1, 0, kMax, kU64);
  EXPECT_EQ(du, ~0ull); // unsigned maximum
  int64_t ds = 1, ss = -1;
  __zyrel_simd_reduction_final_array(&ds, &ss, 1, 1, 0, kMax, kS64);
  EXPECT_EQ(ds, 1); // signed maximum keeps 1
  float fd = NAN, fs = 1.0f;
  __zyrel_simd_reduction_final_array(&fd, &fs, 1, 1, 0, kMax, kFloat);
  EXPECT_EQ(fd, 1.0f);
  fd = 1.0f, fs = NAN;
  __zyrel_simd_reduction_final_array(&fd, &fs, 1, 1, 0, kMax, kFloat);
  EXPECT_TRUE(isnan(fd));
  double zd = 0.0, zs = -0.0;
  __zyrel_simd_reduction_final_array(&zd, &zs, 1, 1, 0, kMin, kDouble);
  EXPECT_TRUE(signbit(zd)); // both zeros: the source
  std::complex<double> cd(1, 2), cs(3, 4);
  __zyrel_simd_reduction_final_array(&cd, &cs, 1, 1, 0, kMul, kCxDouble);
  EXPECT_EQ(cd, std::complex<double>(-5, 10));
  std::complex<float> cf(1, 2), cfs(3, 4);
  clear_flags();
  __zyrel_simd_reduction_final_array(&cf, &cfs, 1, 1, 0, kMul, kCxFloat);
  EXPECT_EQ(cf, std::complex<float>(-5, 10));
  EXPECT_EQ(flags(), 0u); // the unused lanes raise nothing
  // 1*1 - inf*inf and 1*inf + inf*1 raise nothing: no operation beyond the formula's six.
  std::complex<double> ci(1, INFINITY), cis = ci;
  std::complex<float> cfi(1, INFINITY), cfis = cfi;
  clear_flags();
  __zyrel_simd_reduction_final_array(&ci, &cis, 1, 1, 0, kMul, kCxDouble);
  __zyrel_simd_reduction_final_array(&cfi, &cfis, 1, 1, 0, kMul, kCxFloat);
  EXPECT_EQ(ci, std::complex<double>(-INFINITY, INFINITY));
  EXPECT_EQ(cfi, std::complex<float>(-INFINITY, INFINITY));
  EXPECT_EQ(flags(), 0u);
  struct alignas(16) Q2 {
    f128 re = 0, im = 0;
  } qd{1, 2}, qs{3, 4};
  __zyrel_simd_reduction_final_array(&qd, &qs, 1, 1, 0, kMul, kCxQuad);
  EXPECT_TRUE(qd.re == -5 && qd.im == 10);
  f128 q = 2, qsrc = 2;
  __zyrel_simd_reduction_final_array(&q, &qsrc, 1, 1, 0, kMin, kQuad);
  EXPECT_TRUE(q == 2);
  f128 qnan = nanq(""), two = 2;
  clear_flags();
  __zyrel_simd_reduction_final_array(&qnan, &two, 1, 1, 0, kMax, kQuad);
  EXPECT_TRUE(isnanq(qnan)); // a NaN destination stays, with invalid
  EXPECT_TRUE(flags() & 1);
}

// The complex product loops as this very executable holds them: the subtract and the add of the
// formula must be scalar, or the lanes that hold no element compute inf - inf and raise invalid.
TEST(ReductionCode, ComplexProductSubtractAndAddAreScalar) {
  if (getenv("ORU_EMULATED_MODEL")) GTEST_SKIP() << "the same code is disassembled natively";
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  exe[len] = 0;
  struct Loop {
    const char *symbol, *scalar_sub, *scalar_add;
  } loops[] = {
      {"_ZN12_GLOBAL__N_110final_loopINS_2CxIfEELi2EEEvPvPKvlm", "subss", "addss"},
      {"_ZN12_GLOBAL__N_110final_loopINS_2CxIdEELi2EEEvPvPKvlm", "subsd", "addsd"},
  };
  for (const Loop &l : loops) {
    const std::string cmd = std::string("objdump -d --no-show-raw-insn --disassemble=") + l.symbol + " " + exe;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) GTEST_SKIP() << "objdump cannot be started";
    std::string code;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) code.append(buf, n);
    if (pclose(p) != 0) GTEST_SKIP() << "objdump is not available";
    std::set<std::string> mnemonics; // objdump lines: "  addr:\tmnemonic  operands"
    for (size_t at = code.find(":\t"); at != std::string::npos; at = code.find(":\t", at + 2)) {
      const size_t from = at + 2, to = code.find_first_of(" \n", from);
      std::string m = code.substr(from, to - from);
      if (m[0] == 'v') m.erase(0, 1);
      mnemonics.insert(m);
    }
    EXPECT_TRUE(mnemonics.count(l.scalar_sub) && mnemonics.count(l.scalar_add)) << l.symbol << ":\n" << code;
    for (const char *packed :
         {"addps", "addpd", "subps", "subpd", "haddps", "haddpd", "hsubps", "hsubpd", "addsubps", "addsubpd"})
      EXPECT_EQ(mnemonics.count(packed), 0u) << packed << " in " << l.symbol << ":\n" << code;
  }
}

TEST(ReductionFinal, StrideRules) {
  int32_t src[16];
  for (int i = 0; i < 16; ++i) src[i] = 100 * i;
  int32_t d[4] = {0, 0, 0, 0};
  __zyrel_simd_reduction_final_array(d, src, 4, 4, 1, kAdd, kS32); // strided: 0, 4, 8, 12
  EXPECT_EQ(d[1], 400);
  EXPECT_EQ(d[3], 1200);
  int32_t e[4] = {0, 0, 0, 0};
  __zyrel_simd_reduction_final_array(e, src, 4, 4, 0, kAdd, kS32); // stride ignored
  EXPECT_EQ(e[3], 300);
  int32_t f[2] = {0, 0};
  __zyrel_simd_reduction_final_array(f, src + 15, 2, -3, 1, kAdd, kS32); // stride is signed
  EXPECT_EQ(f[1], 1200);
  // Complex sources step by whole elements (both parts) for every operation.
  std::complex<double> cs[8], cd[2] = {{0, 0}, {0, 0}};
  for (int i = 0; i < 8; ++i) cs[i] = {double(i), double(10 * i)};
  __zyrel_simd_reduction_final_array(cd, cs, 2, 3, 1, kAdd, kCxDouble);
  EXPECT_EQ(cd[1], std::complex<double>(3, 30));
  std::complex<double> cp[2] = {{1, 0}, {1, 0}};
  __zyrel_simd_reduction_final_array(cp, cs, 2, 3, 1, kMul, kCxDouble);
  EXPECT_EQ(cp[1], std::complex<double>(3, 30));
}

// ---- every (type, operation) pair against a scalar model ------------------------------------

template <class T> T model_int(int op, T d, T s) {
  switch (op) {
  case kAdd:
    return T(d + s);
  case kMul:
    return T(d * s);
  case kSub:
    return T(d - s);
  case kMax:
    return std::max(d, s);
  case kMin:
    return std::min(d, s);
  case kLogAnd:
    return T(d && s);
  case kLogOr:
    return T(d || s);
  case kBitAnd:
    return T(d & s);
  case kBitOr:
    return T(d | s);
  case kXor:
  case kXorToo:
    return T(d ^ s);
  case kEqv:
    return T(d == s);
  default:
    return T(d != s);
  }
}

// The oracle's arithmetic: one IEEE operation per call, which no compiler can pack with another
// into lanes that hold no element, so its flags are exactly those of the formula. The NaN that
// comes out is the processor's rule, written out: the first operand's if it is one, else the
// second's, quieted.
template <class R> R quiet(R x) {
  using U = std::conditional_t<sizeof(R) == 4, uint32_t, uint64_t>;
  U b;
  memcpy(&b, &x, sizeof b);
  b |= U(1) << (std::numeric_limits<R>::digits - 2);
  memcpy(&x, &b, sizeof b);
  return x;
}
template <class R> R first_nan(R a, R b, R r) {
  if constexpr (std::is_same_v<R, float> || std::is_same_v<R, double>)
    return isnan(a) ? quiet(a) : isnan(b) ? quiet(b) : r;
  return r;
}
template <class R> [[gnu::noipa]] R mul(R a, R b) { return first_nan(a, b, a * b); }
template <class R> [[gnu::noipa]] R sub(R a, R b) { return first_nan(a, b, a - b); }
template <class R> [[gnu::noipa]] R add(R a, R b) { return first_nan(a, b, a + b); }

template <class R> [[gnu::noipa]] R model_real(int op, R d, R s) {
  switch (op) {
  case kAdd:
    return add(d, s);
  case kMul:
    return mul(d, s);
  case kSub:
    return sub(d, s);
  case kMax:
    return (d > s) ? d : s;
  case kMin:
    return (d < s) ? d : s;
  case kLogAnd:
    return R(!(d == 0) && !(s == 0));
  case kLogOr:
    return R(!(d == 0) || !(s == 0));
  case kEqv:
    return R(d == s);
  default:
    return R(!(d == s));
  }
}

// Each pair is checked twice: over whole random arrays (values, and the flags of the whole call),
// and element by element, where every other element is one (no op raises a flag on ones), so the
// flags of the call are those of that element's combine alone, wherever it falls in the loop.
// The combine under test: the exported entry, or one clone of its worker.
using Worker = void (*)(void *, const void *, int32_t, int32_t, int64_t, uint64_t);
Worker g_clone = nullptr;
void final_array(void *d, const void *s, uint64_t n, int32_t stride, int32_t strided, int32_t op, int32_t type) {
  if (g_clone)
    g_clone(d, s, op, type, strided ? stride : 1, n);
  else
    __zyrel_simd_reduction_final_array(d, s, n, stride, strided, op, type);
}

// The emulator picks between two NaN operands by its own rule, not the processor's: there only the
// NaN-ness of a result is compared, not which payload it carries.
template <class T> void forget_nan_payloads(std::vector<T> &v) {
  static const bool emulated = getenv("ORU_EMULATED_MODEL") != nullptr;
  if (!emulated) return;
  auto forget = [](auto *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (isnan(p[i])) p[i] = std::numeric_limits<std::remove_reference_t<decltype(*p)>>::quiet_NaN();
  };
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    forget(v.data(), v.size());
  else if constexpr (std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>)
    forget(reinterpret_cast<typename T::value_type *>(v.data()), 2 * v.size());
}

// 71 elements: whole vectors of every width, the unrolled loop of the widest, and a ragged end.
template <class T, class Gen, class Model>
void check_pairs(int type, std::initializer_list<int> ops, Gen gen, Model model) {
  std::mt19937_64 rng(type);
  for (int op : ops)
    for (int stride : {1, 4, 0}) {
      const size_t n = 71, step = stride ? stride : 1;
      std::vector<T> d(n), s(n * 4), want(n);
      for (auto &v : d) v = gen(rng);
      for (auto &v : s) v = gen(rng);
      clear_flags();
      __asm__ volatile("" ::: "memory");
      for (size_t j = 0; j < n; ++j) want[j] = model(op, d[j], s[j * step]);
      __asm__ volatile("" : : "m"(want[0]) : "memory");
      const unsigned model_flags = flags();
      // The destination 0, 16, 32 or 48 bytes past a 64-byte boundary (by op), so the lane loops
      // start on, and before, a vector boundary.
      const size_t shift = sizeof(T) <= 16 ? 16 * (op % 4) / sizeof(T) : 0;
      T *buf = (T *)aligned_alloc(64, ((n + shift) * sizeof(T) + 63) / 64 * 64);
      ASSERT_NE(buf, nullptr);
      memcpy((void *)(buf + shift), d.data(), n * sizeof(T));
      clear_flags();
      final_array(buf + shift, s.data(), n, stride ? stride : 9, stride != 0, op, type);
      const unsigned our_flags = flags();
      std::vector<T> got = d;
      memcpy((void *)got.data(), buf + shift, n * sizeof(T));
      free(buf);
      forget_nan_payloads(got);
      forget_nan_payloads(want);
      ASSERT_EQ(memcmp(got.data(), want.data(), n * sizeof(T)), 0)
          << "type " << type << " op " << op << " stride " << stride;
      ASSERT_EQ(our_flags, model_flags) << "type " << type << " op " << op << " stride " << stride;
      for (size_t j = 0; j < n; ++j) {
        std::vector<T> dj(n, T{1}), sj(n * 4, T{1});
        dj[j] = d[j];
        sj[j * step] = s[j * step];
        clear_flags();
        __asm__ volatile("" ::: "memory");
        const T one = model(op, d[j], s[j * step]);
        __asm__ volatile("" : : "m"(one) : "memory");
        const unsigned alone = flags();
        clear_flags();
        final_array(dj.data(), sj.data(), n, stride ? stride : 9, stride != 0, op, type);
        ASSERT_EQ(flags(), alone) << "type " << type << " op " << op << " stride " << stride << " element " << j;
      }
    }
}

template <class T> void check_int(int type) {
  check_pairs<T>(
      type, {kAdd, kMul, kSub, kMax, kMin, kLogAnd, kLogOr, kBitAnd, kBitOr, kXor, kXorToo, kEqv, kNeqv},
      [](std::mt19937_64 &r) { return (r() & 3) == 0   ? T(0)
                                      : (r() & 7) == 0 ? T(1)
                                                       : T(r()); }, model_int<T>);
}

template <class R> R random_real(std::mt19937_64 &r) {
  switch (r() % 10) {
  case 0:
    return R(0);
  case 1:
    return -R(0);
  case 2: { // a quiet NaN of either sign with a payload, so the one that propagates shows
    R x = std::numeric_limits<R>::quiet_NaN();
    using U = std::conditional_t<sizeof(R) == 4, uint32_t, uint64_t>;
    U b;
    memcpy(&b, &x, sizeof b);
    b |= U(r() & 0xFFFF) | (r() & 1 ? U(1) << (sizeof(R) * 8 - 1) : 0);
    memcpy(&x, &b, sizeof b);
    return x;
  }
  case 3:
    return R(1);
  case 4:
    return std::numeric_limits<R>::infinity();
  case 5:
    return -std::numeric_limits<R>::infinity();
  default:
    return R((int64_t)(r() >> 20)) / R(1 << 20) * ((r() & 1) ? 1 : -1);
  }
}

void check_real_and_complex() {
  const std::initializer_list<int> real_ops = {kAdd, kMul, kSub, kMax, kMin, kLogAnd, kLogOr, kEqv, kNeqv};
  check_pairs<float>(kFloat, real_ops, random_real<float>, model_real<float>);
  check_pairs<double>(kDouble, real_ops, random_real<double>, model_real<double>);
  auto cx_model = [](auto zero) {
    return [](int op, auto d, auto s) {
      using R = decltype(zero);
      if (op == kMul)
        return decltype(d){sub(mul(d.real(), s.real()), mul(d.imag(), s.imag())),
                           add(mul(d.real(), s.imag()), mul(d.imag(), s.real()))};
      return decltype(d){model_real<R>(op, d.real(), s.real()), model_real<R>(op, d.imag(), s.imag())};
    };
  };
  check_pairs<std::complex<float>>(
      kCxFloat, real_ops,
      [](std::mt19937_64 &r) { return std::complex<float>(random_real<float>(r), random_real<float>(r)); },
      cx_model(0.0f));
  check_pairs<std::complex<double>>(
      kCxDouble, real_ops,
      [](std::mt19937_64 &r) { return std::complex<double>(random_real<double>(r), random_real<double>(r)); },
      cx_model(0.0));
}

void check_integers() {
  check_int<uint8_t>(kU8);
  check_int<int8_t>(kS8);
  check_int<uint16_t>(kU16);
  check_int<int16_t>(kS16);
  check_int<uint32_t>(kU32);
  check_int<int32_t>(kS32);
  check_int<uint64_t>(kU64);
  check_int<int64_t>(kS64);
}

TEST(ReductionFinal, EveryIntegerPair) { check_integers(); }
TEST(ReductionFinal, EveryRealAndComplexPair) { check_real_and_complex(); }

// Each clone of the worker that this processor can run, against the same models: the generic
// SSE2 loops, 256-bit and 512-bit lanes give the same bits and the same flags, element by element.
// (CTest reruns the suite with avx512f and with avx2 disabled, so the entry takes each clone too.)
TEST(ReductionClones, EveryCloneMatchesTheModels) {
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  std::string skipped;
  for (const oru::dispatch::Row &cl : oru::dispatch::rows_of("reduction_final_strided")) {
    if (!oru::dispatch::runs(cl, word0)) {
      skipped += std::string(" .") + cl.letter;
      continue;
    }
    SCOPED_TRACE(std::string("clone .") + cl.letter);
    g_clone = oru::dispatch::routine<Worker>(cl);
    check_integers();
    check_real_and_complex();
    g_clone = nullptr;
  }
  if (!skipped.empty()) GTEST_SKIP() << "this processor (or the disable list) lacks the level of" << skipped;
}

TEST(ReductionFinal, EveryBinary128Pair) {
  auto gen = [](std::mt19937_64 &r) -> f128 {
    switch (r() % 10) {
    case 0:
      return nanq("");
    case 1:
      return HUGE_VALQ;
    case 2:
      return -HUGE_VALQ;
    }
    return (f128)(int64_t)(r() >> 8) / 4096;
  };
  // libgcc's binary128 is the model of the arithmetic; max/min replace d by s when d <= s (d >= s).
  check_pairs<f128>(kQuad, {kAdd, kMul, kSub, kMax, kMin}, gen, [](int op, f128 d, f128 s) -> f128 {
    switch (op) {
    case kAdd:
      return d + s;
    case kMul:
      return d * s;
    case kSub:
      return d - s;
    case kMax:
      return d <= s ? s : d;
    default:
      return d >= s ? s : d;
    }
  });
  struct alignas(16) Q2 {
    f128 re = 0, im = 0;
  };
  check_pairs<Q2>(
      kCxQuad, {kAdd, kMul, kSub},
      [&](std::mt19937_64 &r) {
        return Q2{gen(r), gen(r)};
      },
      [](int op, Q2 d, Q2 s) {
        if (op == kAdd) return Q2{d.re + s.re, d.im + s.im};
        if (op == kSub) return Q2{d.re - s.re, d.im - s.im};
        return Q2{sub(mul(d.re, s.re), mul(d.im, s.im)), add(mul(d.re, s.im), mul(d.im, s.re))};
      });
}

} // namespace
