/* One translation unit, valid C and C++, that includes the public header in the order ORDER picks
 * and uses a few of its declarations:
 *   1  the header alone, then the compiler's and the system's headers after it
 *   2  the system's <signal.h> and <setjmp.h> first
 *   3  the compiler's <immintrin.h> first (refused unless ORU_COMPILER_MM_MALLOC)
 *   4  <mm_malloc.h> itself first (likewise) */
#if ORDER == 2
#include <setjmp.h>
#include <signal.h>
#elif ORDER == 3
#include <immintrin.h>
#elif ORDER == 4
#include <mm_malloc.h>
#endif
#include <oru/oru.h>
#include <immintrin.h>
#include <mm_malloc.h>
#include <setjmp.h>
#include <signal.h>

void *use_header(double x);
void *use_header(double x) {
  oru_quad q;
  oru_complex_quad c;
  __dtoq(&q, x);
  a_dtocq(&c, x);
  if (__qtod(&q) != x || __ceqq(&c.re, &c.im, &c.re, &c.im) != 1) return 0;
  if (tbk_getPC(0) != 0 || __mtod(1, 0) != 1.0) return 0;
  return _mm_malloc(64, (size_t)__cacheSize(1));
}
