// The pool workout under ThreadSanitizer (built with -fsanitize=thread, without the test framework).
#include "alloc/pool_stress.h"

int main() {
  const auto r = oru::test::run_pool_stress(16, 20, 1500);
  const long bad = r.failures + oru::test::check_pool_reuse(r);
  printf("pool stress: %ld failures\n", bad);
  return bad ? 1 : 0;
}
