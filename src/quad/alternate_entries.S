/* The forwarding alternate entry points: a tail jump each, so the arguments (integer, vector and
 * stack), the result registers and the x87 stack of __qtol pass through untouched. */
        .macro oru_forward entry, routine
        .text
        .p2align 4
        .globl  \entry
        .type   \entry, @function
\entry:
        jmp     \routine
        .size   \entry, .-\entry
        .endm

#define ORU_FORWARD(entry, routine) oru_forward entry, routine
#include "quad/alternate_entries.def"

        .section .note.GNU-stack,"",@progbits
