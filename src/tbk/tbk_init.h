// The traceback's part of the library's load-time initialiser.
#pragma once
#include "oru_export.h"

extern "C" {
// Binds the system unwinder when the program brought none (a plain C program).
ORU_PRIVATE void __liboru_tbk_bind_unwinder(void);
}
