// Wide division against GMP: every word count 1..16, boundary and random operands, both forms.
#include <gmp.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "cpu/cpu_features.h"
#include "cpu/dispatch_registry.h"
#include "int/wide_div.h"
#include "support/mpfr_rounding.h"

extern "C" {
void __udivmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
void __divmodei5(uint32_t *quo, uint32_t *rem, uint32_t *a, uint32_t *b, unsigned words);
}

namespace {

using Words = std::vector<uint32_t>;

// x as an integer of `words` words, unsigned or two's complement.
void to_mpz(mpz_t out, const Words &x, bool is_signed) {
  mpz_import(out, x.size(), -1, sizeof(uint32_t), 0, 0, x.data());
  if (is_signed && (x.back() >> 31)) {
    mpz_t m;
    mpz_init_set_ui(m, 1);
    mpz_mul_2exp(m, m, 32 * x.size());
    mpz_sub(out, out, m);
    mpz_clear(m);
  }
}

// v reduced modulo 2^(32 words), as words.
Words from_mpz(const mpz_t v, unsigned words) {
  mpz_t m;
  mpz_init(m);
  mpz_fdiv_r_2exp(m, v, 32 * words);
  Words out(words, 0);
  size_t count = 0;
  mpz_export(out.data(), &count, -1, sizeof(uint32_t), 0, 0, m);
  mpz_clear(m);
  return out;
}

// Checks one division in both forms against GMP (truncating division for the signed form).
void check(const Words &a, const Words &b) {
  const unsigned n = a.size();
  for (bool is_signed : {false, true}) {
    Words q(n, 0xA5A5A5A5), r(n, 0x5A5A5A5A), ac = a, bc = b;
    (is_signed ? __divmodei5 : __udivmodei5)(q.data(), r.data(), ac.data(), bc.data(), n);
    EXPECT_EQ(ac, a) << "dividend changed";
    EXPECT_EQ(bc, b) << "divisor changed";
    mpz_t A, B, Q, R;
    mpz_inits(A, B, Q, R, nullptr);
    to_mpz(A, a, is_signed);
    to_mpz(B, b, is_signed);
    if (mpz_sgn(B) == 0) {
      // The contract's answer for a zero divisor: all quotient bits set on the magnitude, remainder
      // the dividend; the signed form then applies the dividend's sign to the quotient.
      mpz_set_si(Q, -1);
      if (is_signed && mpz_sgn(A) < 0) mpz_set_si(Q, 1);
      mpz_set(R, A);
    } else {
      mpz_tdiv_qr(Q, R, A, B);
    }
    EXPECT_EQ(q, from_mpz(Q, n)) << (is_signed ? "signed" : "unsigned") << " quotient, words " << n;
    EXPECT_EQ(r, from_mpz(R, n)) << (is_signed ? "signed" : "unsigned") << " remainder, words " << n;
    mpz_clears(A, B, Q, R, nullptr);
  }
}

// Operand shapes that stress the digit estimate (runs of ones and zeros, lone top bits): they reach
// the add-back step of the long division a hundred times or so per run.
Words shaped(std::mt19937_64 &rng, unsigned n, unsigned len) {
  Words x(n, 0);
  for (unsigned i = 0; i < len; ++i) {
    switch (rng() % 6) {
    case 0: x[i] = 0xFFFFFFFF; break;
    case 1: x[i] = 0; break;
    case 2: x[i] = 0x80000000; break;
    case 3: x[i] = 1; break;
    default: x[i] = (uint32_t)rng(); break;
    }
  }
  if (len && x[len - 1] == 0) x[len - 1] = 1 + (uint32_t)(rng() % 0xFFFFFFFE);
  return x;
}

TEST(Divmodei5, BoundaryValues) {
  for (unsigned n = 1; n <= 16; ++n) {
    Words zero(n, 0), one(n, 0), ones(n, 0xFFFFFFFF), minneg(n, 0), maxpos(n, 0xFFFFFFFF), two(n, 0);
    one[0] = 1;
    two[0] = 2;
    minneg[n - 1] = 0x80000000;
    maxpos[n - 1] = 0x7FFFFFFF;
    const Words all[] = {zero, one, two, ones, minneg, maxpos};
    for (const Words &a : all)
      for (const Words &b : all) check(a, b);
    // A divisor of one significant word, and a dividend smaller than the divisor.
    Words small(n, 0), big(n, 0);
    small[0] = 0x12345679;
    big[n - 1] = 0x00010000;
    check(ones, small);
    check(small, big);
    check(big, small);
  }
}

TEST(Divmodei5, RandomOperands) {
  std::mt19937_64 rng(0x5eed);
  for (unsigned n = 1; n <= 16; ++n) {
    for (int iter = 0; iter < 1500 * oru::test::kScale; ++iter) {
      Words a = shaped(rng, n, 1 + rng() % n), b = shaped(rng, n, 1 + rng() % n);
      check(a, b);
    }
  }
}

// The division runs on 64-bit limbs: each quotient limb is estimated from the leading limbs and is
// at most one too large. Operands built to reach the rare steps, at even and odd word counts:
//  - an estimate one too large (divisor = leading pair, then all ones; dividend = a multiple of the
//    leading pair, then zeros), mended by adding the divisor back;
//  - a window whose leading limbs equal the divisor's (dividend = divisor * 2^64 - 1), where the
//    estimate is the largest limb;
//  - both of the above with the divisor's top bit at a limb boundary (no normalising shift) and
//    shifted right by a few bits.
TEST(Divmodei5, EstimateCorrections) {
  std::mt19937_64 rng(0xadd);
  for (unsigned n = 5; n <= 17; ++n) {
    const unsigned limbs = n / 2; // full limbs below an odd count's lone top word
    for (int iter = 0; iter < 40; ++iter) {
      for (unsigned nd = 3; nd + 1 <= limbs; ++nd) { // divisor limbs; the dividend has one more
        const unsigned shift = iter % 4 == 0 ? 0 : rng() % 8;
        const uint64_t d1 = rng() | 1ull << 63, d0 = rng(), qhat = 2 + rng() % 1000;
        std::vector<uint64_t> b(limbs, 0), a(limbs, 0), c(limbs, 0);
        for (unsigned k = 0; k + 2 < nd; ++k) b[k] = ~0ull;
        b[nd - 2] = d0;
        b[nd - 1] = d1;
        // a = qhat * (d1:d0) placed at the divisor's leading limbs
        const unsigned __int128 lo = (unsigned __int128)qhat * d0, hi = (unsigned __int128)qhat * d1 + (uint64_t)(lo >> 64);
        a[nd - 2] = (uint64_t)lo;
        a[nd - 1] = (uint64_t)hi;
        a[nd] = (uint64_t)(hi >> 64);
        // c = b * 2^64 - 1
        c[0] = ~0ull;
        for (unsigned k = 0; k < nd; ++k) c[k + 1] = b[k] - (k == 0);
        for (auto *x : {&a, &b, &c})
          for (unsigned k = 0; k < limbs; ++k)
            (*x)[k] = (*x)[k] >> shift | (k + 1 < limbs && shift ? (*x)[k + 1] << (64 - shift) : 0);
        auto words = [n](const std::vector<uint64_t> &x) {
          Words w(n, 0);
          memcpy(w.data(), x.data(), x.size() * 8);
          return w;
        };
        check(words(a), words(b));
        check(words(c), words(b));
      }
    }
  }
}

// A divisor whose top bit already sits at a limb's top needs no normalising shift, and the first
// quotient limb is then 0 or 1: dividends whose leading limbs equal the divisor, or differ from it
// by one in its lowest or its top limb, with random limbs below.
TEST(Divmodei5, NormalisedDivisorLeadingLimbs) {
  std::mt19937_64 rng(0x70b);
  for (unsigned n = 6; n <= 17; ++n) {
    const unsigned limbs = n / 2;
    for (unsigned nd = 1; nd + 1 <= limbs; ++nd)
      for (int lowest = -1; lowest <= 1; ++lowest)
        for (int topmost = -1; topmost <= 1; ++topmost) {
          std::vector<uint64_t> b(limbs, 0), a(limbs, 0);
          for (unsigned k = 0; k < nd; ++k) b[k] = rng() | 1 << 1;
          b[nd - 1] |= 1ull << 63;
          b[nd - 1] &= ~1ull;
          const unsigned at = limbs - nd; // the dividend's leading limbs
          for (unsigned k = 0; k < at; ++k) a[k] = rng();
          for (unsigned k = 0; k < nd; ++k) a[at + k] = b[k];
          a[at] += lowest;
          a[limbs - 1] += topmost;
          Words wa(n, 0), wb(n, 0);
          memcpy(wa.data(), a.data(), limbs * 8);
          memcpy(wb.data(), b.data(), limbs * 8);
          check(wa, wb);
        }
  }
}

// A divisor that needs a normalising shift is shifted whole into a bounded stack copy, the dividend
// on its way into rem and the remainder back at the end; beyond the bound the leading limbs alone
// are shifted. The extreme shifts at every divisor length, on both sides of the bound, at even and
// odd word counts (the lone top word of a full odd-width dividend keeps the older loop), and with
// rem the dividend's own array.
TEST(Divmodei5, ShiftedDivisors) {
  std::mt19937_64 rng(0x5f1);
  auto run = [&](unsigned words, unsigned nd, unsigned shift) {
    // The divisor's top bit `shift` places below its top limb's.
    const unsigned pos = 64 * nd - 1 - shift, top = pos / 32;
    Words a(words), b(words, 0);
    for (auto &x : a) x = (uint32_t)rng();
    for (unsigned k = 0; k < top; ++k) b[k] = (uint32_t)rng();
    b[top] = ((uint32_t)rng() | 1u << (pos % 32)) & (uint32_t)((2ull << (pos % 32)) - 1);
    check(a, b);
    Words q(words), r(words), inplace = a, bc = b;
    __udivmodei5(q.data(), r.data(), a.data(), bc.data(), words);
    Words q2(words);
    __udivmodei5(q2.data(), inplace.data(), inplace.data(), bc.data(), words);
    EXPECT_EQ(q, q2) << "in place, words " << words << ", divisor limbs " << nd << ", shift " << shift;
    EXPECT_EQ(r, inplace) << "in place, words " << words << ", divisor limbs " << nd << ", shift " << shift;
  };
  for (unsigned words = 2; words <= 25; ++words)
    for (unsigned nd = 1; 2 * nd - 1 <= words; ++nd)
      for (unsigned shift : {1u, 63u, 1 + (unsigned)(rng() % 62)})
        if (64 * nd - shift <= 32 * words)
          for (int iter = 0; iter < 20; ++iter) run(words, nd, shift);
  const unsigned bound = oru::wdiv::kShiftedLimbs;
  for (unsigned nd : {bound, bound + 1})
    for (unsigned words : {2 * nd + 2, 2 * nd + 7})
      for (unsigned shift : {1u, 63u})
        for (int iter = 0; iter < 5; ++iter) run(words, nd, shift);
}

// rem may be the dividend's own array.
TEST(Divmodei5, RemainderInPlace) {
  Words a = {0x89ABCDEF, 0x01234567, 0xFEDCBA98, 0x76543210}, b = {0x0000FFFF, 0x00000003, 0, 0}, q(4);
  mpz_t A, B, Q, R;
  mpz_inits(A, B, Q, R, nullptr);
  to_mpz(A, a, false);
  to_mpz(B, b, false);
  mpz_tdiv_qr(Q, R, A, B);
  __udivmodei5(q.data(), a.data(), a.data(), b.data(), 4);
  EXPECT_EQ(q, from_mpz(Q, 4));
  EXPECT_EQ(a, from_mpz(R, 4));
  mpz_clears(A, B, Q, R, nullptr);
}

// The reciprocals the quotient estimates rest on, against GMP's floor((2^128 - 1) / d) and
// floor((2^192 - 1) / (d1:d0)), less 2^64: the divisors at the ends of the normalised range and
// random ones, each correction taken about half the time.
TEST(WideDivide, Reciprocals) {
  std::mt19937_64 rng(0x1ec1);
  std::vector<std::pair<uint64_t, uint64_t>> divisors = {
      {1ull << 63, 0}, {1ull << 63, 1}, {1ull << 63, ~0ull}, {~0ull, 0}, {~0ull, ~0ull}, {~0ull - 1, ~0ull}};
  for (int i = 0; i < 20000; ++i) divisors.push_back({rng() | 1ull << 63, rng()});
  mpz_t num, den, q;
  mpz_inits(num, den, q, nullptr);
  for (auto [d1, d0] : divisors) {
    const uint64_t pair[2] = {d0, d1};
    mpz_import(den, 2, -1, 8, 0, 0, pair);
    mpz_ui_pow_ui(num, 2, 192);
    mpz_sub_ui(num, num, 1);
    mpz_fdiv_q(q, num, den);
    mpz_tdiv_r_2exp(q, q, 64); // the quotient is 2^64 + v
    ASSERT_EQ(mpz_get_ui(q), oru::wdiv::reciprocal(d1, d0)) << std::hex << d1 << " " << d0;
    mpz_set_ui(den, d1);
    mpz_ui_pow_ui(num, 2, 128);
    mpz_sub_ui(num, num, 1);
    mpz_fdiv_q(q, num, den);
    mpz_tdiv_r_2exp(q, q, 64);
    ASSERT_EQ(mpz_get_ui(q), oru::wdiv::reciprocal(d1)) << std::hex << d1;
  }
  mpz_clears(num, den, q, nullptr);
}

// The 3-by-2 step every estimate of two limbs or more rests on, against GMP: dividends just below
// the divisor times 2^64 (where its rare second correction is taken) and random ones, divisors at
// the ends of the normalised range.
TEST(WideDivide, ThreeByTwo) {
  std::mt19937_64 rng(0x3b2);
  mpz_t num, den, q, r;
  mpz_inits(num, den, q, r, nullptr);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t d1 = i % 3 == 0 ? ~0ull - (rng() & 3) : i % 3 == 1 ? 1ull << 63 | (rng() & 3) : rng() | 1ull << 63;
    const uint64_t d0 = i % 5 == 0 ? ~0ull : i % 5 == 1 ? 0 : rng();
    const oru::wdiv::u128 d = (oru::wdiv::u128)d1 << 64 | d0;
    // (u2:u1) < d: near its top, or random below it.
    const oru::wdiv::u128 top = i % 2 ? d - 1 - (rng() & 0xF) : ((oru::wdiv::u128)rng() << 64 | rng()) % d;
    const uint64_t u2 = (uint64_t)(top >> 64), u1 = (uint64_t)top, u0 = i % 4 ? rng() : ~0ull;
    const uint64_t nl[3] = {u0, u1, u2}, dl[2] = {d0, d1};
    mpz_import(num, 3, -1, 8, 0, 0, nl);
    mpz_import(den, 2, -1, 8, 0, 0, dl);
    mpz_fdiv_qr(q, r, num, den);
    oru::wdiv::u128 rem;
    const oru::wdiv::Pair k = oru::wdiv::pair(d1, d0);
    const uint64_t got = oru::wdiv::divide_3by2(u2, u1, u0, k, rem);
    uint64_t rl[2] = {0, 0};
    mpz_export(rl, nullptr, -1, 8, 0, 0, r);
    ASSERT_EQ(mpz_get_ui(q), got) << std::hex << u2 << " " << u1 << " " << u0 << " / " << d1 << " " << d0;
    ASSERT_EQ(((oru::wdiv::u128)rl[1] << 64 | rl[0]), rem) << std::hex << u2 << " " << u1 << " " << u0;
  }
  mpz_clears(num, den, q, r, nullptr);
}

// Every clone of the long-divisor loop this machine can run, called through its address on
// divisors of three limbs and more, against GMP. Each clone's own multiply-subtract, odd and even
// limb counts, reaches the add-back step here too.
TEST(WideDivide, LongDivisorClones) {
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  struct Clone {
    char letter;
    void (*fn)(uint32_t *, uint32_t *, const uint32_t *, size_t, const uint32_t *, size_t, size_t);
  };
  int ran = 0;
  for (const Clone &c : {Clone{'A', oru_divmod_long_A}, Clone{'X', oru_divmod_long_X}}) {
    const uint64_t mask = c.letter == 'X' ? ORU_LEVEL_AVX2_ADX : 0;
    if ((mask & ~word0) != 0) continue; // the machine lacks the clone's level
    ++ran;
    std::mt19937_64 rng(0xc10e);
    for (unsigned words = 5; words <= 24; ++words)
      for (int iter = 0; iter < 300; ++iter) {
        const unsigned nw = 5 + rng() % (words - 4), mw = nw + rng() % (words - nw + 1);
        const Words a = shaped(rng, words, mw), b = shaped(rng, words, nw);
        const size_t m = (mw + 1) / 2, n = (nw + 1) / 2;
        Words q(words, 0), u(words, 0x5A5A5A5A);
        c.fn(q.data(), u.data(), a.data(), m, b.data(), n, words);
        mpz_t A, B, Q, R;
        mpz_inits(A, B, Q, R, nullptr);
        to_mpz(A, a, false);
        to_mpz(B, b, false);
        mpz_tdiv_qr(Q, R, A, B);
        // Only the quotient's limbs and the remainder's are the clone's to write.
        Words wq = from_mpz(Q, words), wr = from_mpz(R, words);
        q.resize(std::min<size_t>(words, 2 * (m - n + 1)));
        u.resize(std::min<size_t>(words, 2 * n));
        wq.resize(q.size());
        wr.resize(u.size());
        ASSERT_EQ(wq, q) << c.letter << " quotient, words " << words;
        ASSERT_EQ(wr, u) << c.letter << " remainder, words " << words;
        mpz_clears(A, B, Q, R, nullptr);
      }
  }
  EXPECT_GE(ran, 1);
}

// The dispatcher follows the feature vector: the two-chain clone exactly where BMI2 and ADX are
// present. The DISABLED_ twin runs with ZYREL_ISA_DISABLE=adx (and on the emulated SSE2 model),
// where the generic clone must serve, and the whole suite runs again with it.
uint64_t divmod_long_letter() {
  __zyrel_cpu_features_init_x();
  const uint64_t word0 = __zyrel_cpu_feature_indicator_x[0];
  const oru::dispatch::Row *row = oru::dispatch::select("__liboru_divmod_long", word0);
  EXPECT_NE(nullptr, row);
  EXPECT_EQ((ORU_LEVEL_AVX2_ADX & ~word0) == 0 ? 'X' : 'A', row ? row->letter : 0);
  return row ? row->letter : 0;
}
TEST(WideDivide, DispatcherFollowsFeatures) { divmod_long_letter(); }
TEST(WideDivide, DISABLED_NoAdxTakesGeneric) {
  const char *dis = getenv("ZYREL_ISA_DISABLE");
  if (dis == nullptr || strcmp(dis, "adx") != 0) GTEST_SKIP() << "needs ZYREL_ISA_DISABLE=adx";
  EXPECT_EQ('A', divmod_long_letter());
}

} // namespace
