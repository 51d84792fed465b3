/* A dispatcher made by the library's mechanism, with clones that only report their letter in
 * EAX, so the tests see both the choice and that nothing else changed on the way. */
#include "cpu/dispatch_asm.h"
ORU_DISPATCHER(oru_test_dispatch, hidden)
ORU_CLONE(oru_test_dispatch, a, ORU_LEVEL_AVX512, "a")
ORU_CLONE(oru_test_dispatch, V, ORU_LEVEL_AVX2, "V")
ORU_CLONE(oru_test_dispatch, L, ORU_LEVEL_SSE3, "L")
ORU_GENERIC(oru_test_dispatch, "A")

        .macro test_clone letter, code
        .globl  oru_test_dispatch.\letter
        .hidden oru_test_dispatch.\letter
oru_test_dispatch.\letter:
        movl    $\code, %eax
        ret
        .endm
        .text
        test_clone a, 0x61
        test_clone V, 0x56
        test_clone L, 0x4c
        test_clone A, 0x41

        .section .note.GNU-stack,"",@progbits

/* A dispatcher with nine integer arguments (three on the stack) and eight vector arguments, as the
 * widest entry points of the library take; its clones are C++ functions of the test. */
ORU_DISPATCHER(oru_test_dispatch9, hidden)
ORU_CLONE(oru_test_dispatch9, V, ORU_LEVEL_AVX2, "V")
ORU_CLONE(oru_test_dispatch9, J, ORU_LEVEL_SSE2, "J")
ORU_GENERIC(oru_test_dispatch9, "A")

        .section .note.GNU-stack,"",@progbits
