/* A C program of a package user: the fast copy and a binary128 sum through the installed library. */
#include <oru/oru.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  char src[100], dst[100];
  for (int i = 0; i < 100; i++) src[i] = (char)i;
  if (_zyrel_fast_memcpy(dst, src, sizeof dst) != dst || memcmp(dst, src, sizeof dst) != 0) return 1;
  oru_quad one, two, sum;
  __dtoq(&one, 1.0);
  __dtoq(&two, 2.0);
  __addq(&sum, &one, &two);
  if (__qtod(&sum) != 3.0) return 2;
  puts("c ok");
  return 0;
}
