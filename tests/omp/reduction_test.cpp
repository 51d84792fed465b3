// Array reduction helpers: identities, abort rules, and every (type, operation) pair against known
// answers (binary128: against libgcc) over arrays, strides and alignments.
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
#include "support/machine.h"
#include "support/mxcsr.h"

namespace {

using f128 = __float128;
using oru::test::kDE, oru::test::kIE, oru::test::kOE, oru::test::kPE, oru::test::kUE, oru::test::mxcsr_begin,
    oru::test::mxcsr_flags;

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
  } init_aborts[] = {{kFloat, kBitAnd}, {kDouble, kXorToo}, {11, kAdd}, {0, kAdd},  {27, kAdd},
                     {kCxQuad, kMax},   {kQuad, kLogAnd},   {kS32, 0},  {kS32, 14}, {kCxFloat, kBitOr}};
  for (const Case &c : init_aborts)
    EXPECT_DEATH(__zyrel_reduction_init_array(buf, 1, c.op, c.type), "") << c.type << "/" << c.op;
  Case final_aborts[] = {{kFloat, 14},    {kFloat, kBitAnd}, {kCxDouble, kXor}, {kQuad, kLogAnd},
                         {kCxQuad, kMax}, {12, kAdd},        {30, kAdd}};
  for (const Case &c : final_aborts)
    EXPECT_DEATH(__zyrel_simd_reduction_final_array(buf, buf, 1, 1, 0, c.op, c.type), "") << c.type << "/" << c.op;
}

TEST(ReductionFinal, OutOfTableOpForIntegersIsIgnored) {
  int32_t d[3] = {1, 2, 3}, s[3] = {4, 5, 6};
  __zyrel_simd_reduction_final_array(d, s, 3, 1, 0, 14, kS32);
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
  mxcsr_begin();
  __zyrel_simd_reduction_final_array(&cf, &cfs, 1, 1, 0, kMul, kCxFloat);
  EXPECT_EQ(cf, std::complex<float>(-5, 10));
  EXPECT_EQ(mxcsr_flags(), 0u); // the unused lanes raise nothing
  // 1*1 - inf*inf and 1*inf + inf*1 raise nothing: no operation beyond the formula's six.
  std::complex<double> ci(1, INFINITY), cis = ci;
  std::complex<float> cfi(1, INFINITY), cfis = cfi;
  mxcsr_begin();
  __zyrel_simd_reduction_final_array(&ci, &cis, 1, 1, 0, kMul, kCxDouble);
  __zyrel_simd_reduction_final_array(&cfi, &cfis, 1, 1, 0, kMul, kCxFloat);
  EXPECT_EQ(ci, std::complex<double>(-INFINITY, INFINITY));
  EXPECT_EQ(cfi, std::complex<float>(-INFINITY, INFINITY));
  EXPECT_EQ(mxcsr_flags(), 0u);
  struct alignas(16) Q2 {
    f128 re = 0, im = 0;
  } qd{1, 2}, qs{3, 4};
  __zyrel_simd_reduction_final_array(&qd, &qs, 1, 1, 0, kMul, kCxQuad);
  EXPECT_TRUE(qd.re == -5 && qd.im == 10);
  f128 q = 2, qsrc = 2;
  __zyrel_simd_reduction_final_array(&q, &qsrc, 1, 1, 0, kMin, kQuad);
  EXPECT_TRUE(q == 2);
  f128 qnan = nanq(""), two = 2;
  mxcsr_begin();
  __zyrel_simd_reduction_final_array(&qnan, &two, 1, 1, 0, kMax, kQuad);
  EXPECT_TRUE(isnanq(qnan)); // a NaN destination stays, with invalid
  EXPECT_TRUE(mxcsr_flags() & 1);
}

// The complex product loops as this very executable holds them: the subtract and the add of the
// formula must be scalar, or the lanes that hold no element compute inf - inf and raise invalid.
TEST(ReductionCode, ComplexProductSubtractAndAddAreScalar) {
  if (oru::test::emulated()) GTEST_SKIP() << "the same code is disassembled natively";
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

// ---- every (type, operation) pair against known answers ---------------------------------------

// One combine with its known result and the MXCSR flags it raises.
template <class T> struct Case {
  T d, s, want;
  unsigned flags = 0;
};
template <class T> using Table = std::vector<Case<T>>;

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
  static const bool emulated = oru::test::emulated();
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

// The cases fill 71 elements (whole vectors of every width, the unrolled loop of the widest, and a
// ragged end), rotated per stride so each lands in other lanes. Checked twice: the whole array
// (values, and the flags of the whole call), and each case alone among ones (no op raises a flag
// on ones), so its flags are those of its own combine wherever it falls in the loop.
template <class T> void check_pairs(int type, int op, const Table<T> &cases) {
  ASSERT_FALSE(cases.empty());
  // The emulator never raises denormal: there that flag is left out of the comparison.
  const unsigned seen = oru::test::emulated() ? ~kDE : ~0u;
  for (int stride : {1, 4, 0}) {
    const size_t n = 71, step = stride ? stride : 1;
    std::vector<T> d(n), s(n * 4, T{1}), want(n);
    unsigned all_flags = 0;
    for (size_t j = 0; j < n; ++j) {
      const Case<T> &c = cases[(j + size_t(stride)) % cases.size()];
      d[j] = c.d, s[j * step] = c.s, want[j] = c.want, all_flags |= c.flags;
    }
    // The destination 0, 16, 32 or 48 bytes past a 64-byte boundary (by op), so the lane loops
    // start on, and before, a vector boundary.
    const size_t shift = sizeof(T) <= 16 ? 16 * (op % 4) / sizeof(T) : 0;
    T *buf = (T *)aligned_alloc(64, ((n + shift) * sizeof(T) + 63) / 64 * 64);
    ASSERT_NE(buf, nullptr);
    memcpy((void *)(buf + shift), d.data(), n * sizeof(T));
    mxcsr_begin();
    final_array(buf + shift, s.data(), n, stride ? stride : 9, stride != 0, op, type);
    const unsigned our_flags = mxcsr_flags() & seen;
    std::vector<T> got = d;
    memcpy((void *)got.data(), buf + shift, n * sizeof(T));
    free(buf);
    forget_nan_payloads(got);
    forget_nan_payloads(want);
    for (size_t j = 0; j < n; ++j)
      ASSERT_EQ(memcmp(&got[j], &want[j], sizeof(T)), 0)
          << "type " << type << " op " << op << " stride " << stride << " element " << j;
    ASSERT_EQ(our_flags, all_flags & seen) << "type " << type << " op " << op << " stride " << stride;
    for (size_t j = 0; j < cases.size() && j < n; ++j) {
      std::vector<T> dj(n, T{1}), sj(n * 4, T{1});
      dj[j] = d[j];
      sj[j * step] = s[j * step];
      mxcsr_begin();
      final_array(dj.data(), sj.data(), n, stride ? stride : 9, stride != 0, op, type);
      ASSERT_EQ(mxcsr_flags() & seen, cases[(j + size_t(stride)) % cases.size()].flags & seen)
          << "type " << type << " op " << op << " stride " << stride << " element " << j;
    }
  }
}

template <class T> void check_int(int type) {
  constexpr bool is_signed = std::is_signed_v<T>;
  const T m1 = T(-1), top = std::numeric_limits<T>::max(), bottom = std::numeric_limits<T>::min();
  const std::pair<int, Table<T>> tables[] = {
      {kAdd, {{5, 7, 12}, {m1, 1, 0}, {top, 1, bottom}, {0, 0, 0}}},
      {kMul, {{6, 7, 42}, {m1, m1, 1}, {top, 2, T(-2)}, {9, 0, 0}}},
      {kSub, {{3, 5, T(-2)}, {bottom, 1, top}, {7, 7, 0}}},
      {kMax, {{3, 9, 9}, {9, 3, 9}, {m1, 1, is_signed ? T(1) : m1}, {bottom, top, top}}},
      {kMin, {{3, 9, 3}, {9, 3, 3}, {m1, 1, is_signed ? m1 : T(1)}, {bottom, top, bottom}}},
      {kLogAnd, {{2, 4, 1}, {0, 5, 0}, {5, 0, 0}, {m1, bottom == 0 ? top : bottom, 1}}},
      {kLogOr, {{0, 0, 0}, {0, 9, 1}, {m1, 0, 1}, {2, 4, 1}}},
      {kBitAnd, {{6, 3, 2}, {m1, 0x5A, 0x5A}, {0x0F, 0x70, 0}}},
      {kBitOr, {{6, 3, 7}, {0, 0x5A, 0x5A}, {m1, 1, m1}}},
      {kXor, {{6, 3, 5}, {m1, 0x0F, T(~T(0x0F))}, {0x5A, 0x5A, 0}}},
      {kXorToo, {{6, 3, 5}, {m1, 0x0F, T(~T(0x0F))}, {0x5A, 0x5A, 0}}},
      {kEqv, {{4, 4, 1}, {4, 5, 0}, {0, 0, 1}, {m1, top, is_signed ? T(0) : T(1)}}},
      {kNeqv, {{4, 4, 0}, {4, 5, 1}, {0, 0, 0}, {m1, top, is_signed ? T(1) : T(0)}}},
  };
  for (const auto &[op, cases] : tables) check_pairs<T>(type, op, cases);
}

// A quiet NaN of the given sign and payload, so the one that propagates shows.
template <class R> R nan_with(uint32_t payload, bool negative = false) {
  using U = std::conditional_t<sizeof(R) == 4, uint32_t, uint64_t>;
  R x = std::numeric_limits<R>::quiet_NaN();
  U b;
  memcpy(&b, &x, sizeof b);
  b |= U(payload) | (negative ? U(1) << (sizeof(R) * 8 - 1) : 0);
  memcpy(&x, &b, sizeof b);
  return x;
}

// The real cases per op. Arithmetic NaNs: the first operand's if it is one, else the second's;
// invalid operations give the default NaN (negative, no payload). max and min are (d > s ? d : s)
// and (d < s ? d : s), and signal invalid on any NaN; the logical ops compare quietly. A
// subnormal operand signals denormal in arithmetic and comparison alike.
template <class R> std::vector<std::pair<int, Table<R>>> real_tables() {
  const R inf = std::numeric_limits<R>::infinity(), big = std::numeric_limits<R>::max();
  const R tiny = std::numeric_limits<R>::denorm_min(), dflt = -std::numeric_limits<R>::quiet_NaN();
  const R na = nan_with<R>(0x123), nb = nan_with<R>(0x456, true), tail = R(1) / R(1ull << 60);
  return {
      {kAdd,
       {{1.5, 2.25, 3.75},
        {1, tail, 1, kPE},
        {inf, -inf, dflt, kIE},
        {big, big, inf, kOE | kPE},
        {na, 1, na},
        {1, nb, nb},
        {na, nb, na},
        {-0.0, -0.0, -0.0},
        {0.0, -0.0, 0.0}}},
      {kMul,
       {{1.5, -2, -3},
        {0, inf, dflt, kIE},
        {big, 2, inf, kOE | kPE},
        {tiny, 0.5, 0, kDE | kUE | kPE},
        {-0.0, 3, -0.0},
        {nb, na, nb}}},
      {kSub, {{2, 0.5, 1.5}, {1, 1, 0.0}, {inf, inf, dflt, kIE}, {-0.0, 0.0, -0.0}, {3, na, na}}},
      {kMax,
       {{1, 2, 2},
        {2, 1, 2},
        {na, 1, 1, kIE},
        {1, na, na, kIE},
        {0.0, -0.0, -0.0},
        {-0.0, 0.0, 0.0},
        {-inf, -big, -big}}},
      {kMin,
       {{1, 2, 1}, {2, 1, 1}, {na, 1, 1, kIE}, {1, na, na, kIE}, {-0.0, 0.0, 0.0}, {0.0, -0.0, -0.0}, {inf, big, big}}},
      {kLogAnd, {{2, -3, 1}, {0, 5, 0}, {-0.0, 5, 0}, {na, 1, 1}, {inf, tiny, 1, kDE}}},
      {kLogOr, {{0, -0.0, 0}, {0, 3, 1}, {na, 0, 1}, {-tiny, 0, 1, kDE}}},
      {kEqv, {{2, 2, 1}, {2, 3, 0}, {0.0, -0.0, 1}, {na, na, 0}, {inf, inf, 1}}},
      {kNeqv, {{2, 2, 0}, {2, 3, 1}, {0.0, -0.0, 0}, {na, na, 1}}},
  };
}

// Complex cases: but for the product, each part combines as a real, so two real cases make one.
template <class R> void check_complex(int type) {
  using C = std::complex<R>;
  const R inf = std::numeric_limits<R>::infinity(), na = nan_with<R>(0x77);
  for (const auto &[op, real] : real_tables<R>()) {
    Table<C> cases;
    if (op == kMul) {
      // (1+2i)(3+4i); 1*1 - inf*inf and 1*inf + inf*1 raise nothing; 0*inf makes the default NaN
      // in both parts.
      const R dflt = -std::numeric_limits<R>::quiet_NaN();
      cases = {{{1, 2}, {3, 4}, {-5, 10}},
               {{1, inf}, {1, inf}, {-inf, inf}},
               {{0, 0}, {inf, 0}, {dflt, dflt}, kIE},
               {{2, 0}, {0, 3}, {0, 6}},
               {{na, 0}, {1, 0}, {na, na}}};
    } else {
      for (size_t i = 0; i < real.size(); ++i) {
        const Case<R> &a = real[i], &b = real[(i + 1) % real.size()];
        cases.push_back({{a.d, b.d}, {a.s, b.s}, {a.want, b.want}, a.flags | b.flags});
      }
    }
    check_pairs<C>(type, op, cases);
  }
}

void check_real_and_complex() {
  for (const auto &[op, cases] : real_tables<float>()) check_pairs<float>(kFloat, op, cases);
  for (const auto &[op, cases] : real_tables<double>()) check_pairs<double>(kDouble, op, cases);
  check_complex<float>(kCxFloat);
  check_complex<double>(kCxDouble);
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

// Each clone of the worker that this processor can run, against the same answers: the generic
// SSE2 loops, 256-bit and 512-bit lanes give the same bits and the same flags, element by element.
// (CTest reruns the suite with avx512f and with avx2 disabled, so the entry takes each clone too.)
TEST(ReductionClones, EveryCloneGivesTheKnownAnswers) {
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
  // libgcc's binary128 is the oracle of the arithmetic, flags included; max/min replace d by s
  // when d <= s (d >= s).
  auto cases = [](auto gen, int op, auto oracle) {
    std::mt19937_64 rng(op);
    Table<decltype(gen(rng))> t(71);
    for (auto &c : t) {
      c.d = gen(rng), c.s = gen(rng);
      mxcsr_begin();
      c.want = oracle(op, c.d, c.s);
      c.flags = mxcsr_flags();
    }
    return t;
  };
  auto real = [](int op, f128 d, f128 s) -> f128 {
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
  };
  for (int op : {kAdd, kMul, kSub, kMax, kMin}) check_pairs<f128>(kQuad, op, cases(gen, op, real));
  struct alignas(16) Q2 {
    f128 re = 0, im = 0;
  };
  auto gen2 = [&](std::mt19937_64 &r) { return Q2{gen(r), gen(r)}; };
  auto complex = [](int op, Q2 d, Q2 s) {
    if (op == kAdd) return Q2{d.re + s.re, d.im + s.im};
    if (op == kSub) return Q2{d.re - s.re, d.im - s.im};
    return Q2{d.re * s.re - d.im * s.im, d.re * s.im + d.im * s.re};
  };
  for (int op : {kAdd, kMul, kSub}) check_pairs<Q2>(kCxQuad, op, cases(gen2, op, complex));
}

} // namespace
