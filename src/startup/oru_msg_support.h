// The library's one channel for diagnostics: numbered messages, optionally translated.
#pragma once
#include "oru_export.h"

extern "C" {
// Text of message NUMBER (0..61): "" for 0, else the catalogue's text or the built-in one.
ORU_PRIVATE const char *oru_ptr_msg(int number);
// The text itself when nargs < 1, else the text formatted with the arguments (valid until the
// next formatted call).
ORU_PRIVATE const char *__liboru_get_msg(int number, int nargs, ...);
// One line on standard error (stream 1) or standard output (any other stream).
ORU_PRIVATE int __liboru_print(int stream, int number, int nargs, ...);
}
