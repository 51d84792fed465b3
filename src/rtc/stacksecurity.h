// The stack cookie of stack-protected code.
#pragma once
#include "oru_export.h"

extern "C" {
// Fills the cookie from the kernel's random bytes; run once by the library's load-time initialiser.
ORU_PRIVATE void __liboru_security_cookie_setup(void);
// Prints the buffer-overrun message.
ORU_PRIVATE void report_failure(void);
}
