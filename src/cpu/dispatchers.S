/* Every dispatcher of the library, generated from the subsystems' descriptions. */
#include "cpu/dispatch_asm.h"
#include "oru_dispatch_defs.inc"

        .section .note.GNU-stack,"",@progbits
