// Report of a processor or operating system without the state the program's processor code needs.
#include <stdlib.h>

#include "startup/bad_proc.h"
#include "startup/oru_msg_support.h"

extern "C" void __bad_processor_or_os(int message_number) {
  __liboru_print(1, 0, 0);
  __liboru_print(1, 49, 0);
  __liboru_print(1, message_number, 0);
  __liboru_print(1, 0, 0);
  exit(1);
}
