// Complex binary128 operations and the conversions that exist only as alternate entry points.
#include "quad/complex.h"

#include <emmintrin.h>

#include "quad/kv32_quad.h"

// The conversions these build on (their own units define them).
extern "C" {
void __dtoq(void *res, double v);
void __ftoq(void *res, float v);
void __itoq(void *res, int32_t v);
void __jtoq(void *res, int64_t v);
double __qtod(const void *a);
float __qtof(const void *a);
int32_t __qtoi(const void *a, int code);
int64_t __qtoj(const void *a, int code);
int __eqq(const void *a, const void *b);
int __neq(const void *a, const void *b);
}

namespace {

using oru::quad::Bits;

struct alignas(16) Complex {
  Bits re, im;
};

// The imaginary part of a widened value: +0 in all 16 bytes, one store.
inline void zero_imag(void *res) { _mm_store_si128((__m128i *)((char *)res + 16), _mm_setzero_si128()); }

// A real value widened to complex: the real part through its conversion, imaginary +0.
template <auto Convert, class V> inline void widen(void *res, V v) {
  Convert(res, v);
  zero_imag(res);
}

inline void *re_of(void *c) { return c; }
inline void *im_of(void *c) { return (char *)c + 16; }
inline const void *re_of(const void *c) { return c; }
inline const void *im_of(const void *c) { return (const char *)c + 16; }

// Bit comparison of one part, four 32-bit words from the highest down.
inline bool same_bits(const void *a, const void *b) {
  const uint32_t *x = (const uint32_t *)a, *y = (const uint32_t *)b;
  for (int w = 3; w >= 0; --w)
    if (x[w] != y[w]) return false;
  return true;
}

} // namespace

extern "C" {

void __caddq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  __addq(re_of(res), a_re, b_re);
  __addq(im_of(res), a_im, b_im);
}

void __csubq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  __subq(re_of(res), a_re, b_re);
  __subq(im_of(res), a_im, b_im);
}

// Four products first, so the result may be either operand; no special cases for infinities.
void __cmulq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  Bits t1, t2, t3, t4;
  __mulq(&t1, a_re, b_re);
  __mulq(&t2, a_re, b_im);
  __mulq(&t3, a_im, b_im);
  __mulq(&t4, a_im, b_re);
  __subq(re_of(res), &t1, &t3);
  __addq(im_of(res), &t2, &t4);
}

// Textbook quotient with one reciprocal and no scaling:
//   d = |b|^2, r = 1/d, re = (a_re b_re + a_im b_im) r, im = (a_im b_re - a_re b_im) r.
void __cdivq(void *res, const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  Bits d, t, r, p, s;
  __mulq(&d, b_re, b_re);
  __mulq(&t, b_im, b_im);
  __addq(&d, &d, &t);
  __divq(&r, &__liboru_quad_one, &d);
  __mulq(&p, a_re, b_re);
  __mulq(&t, a_im, b_im);
  __addq(&p, &p, &t);
  __mulq(&s, a_im, b_re);
  __mulq(&t, a_re, b_im);
  __subq(&s, &s, &t);
  __mulq(re_of(res), &p, &r);
  __mulq(im_of(res), &s, &r);
}

// Sign bits only: no flag, NaNs included.
void __cnegq(void *res, const void *re, const void *im) {
  Bits a = oru::quad::load(re), b = oru::quad::load(im);
  a.hi ^= oru::quad::kSign;
  b.hi ^= oru::quad::kSign;
  oru::quad::store(re_of(res), a);
  oru::quad::store(im_of(res), b);
}

int __ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  return __eqq(a_re, b_re) == 1 && __eqq(a_im, b_im) == 1;
}

int __cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  return __neq(a_re, b_re) == 1 || __neq(a_im, b_im) == 1;
}

int a_ceqq(const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  return same_bits(a_re, b_re) && same_bits(a_im, b_im);
}

int a_cneq(const void *a_re, const void *a_im, const void *b_re, const void *b_im) {
  return !a_ceqq(a_re, a_im, b_re, b_im);
}

void a_ctoq(void *res, int8_t v) { __itoq(res, v); }
void a_stoq(void *res, int16_t v) { __itoq(res, v); }
// The range test is the 32-bit one: the caller keeps the low 8 or 16 bits.
int32_t a_qtoc(const void *a, int code) { return __qtoi(a, code); }
int32_t a_qtos(const void *a, int code) { return __qtoi(a, code); }

void a_chtocq(void *res, int8_t v) { widen<__itoq>(res, v); }
void a_stocq(void *res, int16_t v) { widen<__itoq>(res, v); }
void a_itocq(void *res, int32_t v) { widen<__itoq>(res, v); }
void a_jtocq(void *res, int64_t v) { widen<__jtoq>(res, v); }
void a_ftocq(void *res, float v) { widen<__ftoq>(res, v); }
void a_dtocq(void *res, double v) { widen<__dtoq>(res, v); }
void a_qtocq(void *res, const void *a) {
  oru::quad::store(re_of(res), oru::quad::load(a));
  zero_imag(res);
}
void a_ctocq(void *res, const void *complex_float) {
  const float *f = (const float *)complex_float;
  const float re = f[0], im = f[1];
  __ftoq(re_of(res), re);
  __ftoq(im_of(res), im);
}
void a_cdtocq(void *res, const void *complex_double) {
  const double *d = (const double *)complex_double;
  const double re = d[0], im = d[1];
  __dtoq(re_of(res), re);
  __dtoq(im_of(res), im);
}

void a_cqtoq(void *res, const void *c) { oru::quad::store(res, oru::quad::load(re_of(c))); }
double a_cqtod(const void *c) { return __qtod(re_of(c)); }
float a_cqtof(const void *c) { return __qtof(re_of(c)); }
int32_t a_cqtoi(const void *c) { return __qtoi(re_of(c), 0); }
int64_t a_cqtoj(const void *c) { return __qtoj(re_of(c), 0); }
int32_t a_cqtos(const void *c) { return __qtoi(re_of(c), 0); }
int32_t a_cqtoch(const void *c) { return __qtoi(re_of(c), 0); }
void a_cqtoc(void *complex_float_res, const void *c) {
  const float re = __qtof(re_of(c)), im = __qtof(im_of(c));
  float *f = (float *)complex_float_res;
  f[0] = re;
  f[1] = im;
}
void a_cqtocd(void *complex_double_res, const void *c) {
  const double re = __qtod(re_of(c)), im = __qtod(im_of(c));
  double *d = (double *)complex_double_res;
  d[0] = re;
  d[1] = im;
}

} // extern "C"
