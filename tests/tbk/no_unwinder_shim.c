/* A process in which no unwinder can be found: the program links none, and this dlopen, which
 * takes the place of the C library's for the whole process, loads nothing. */
#include <stddef.h>

void *dlopen(const char *file, int mode) {
  (void)file, (void)mode;
  return NULL;
}
