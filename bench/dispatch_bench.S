/* A dispatcher of the benchmark's own, made by the library's mechanism: its clones return their
 * argument plus one, so the cost measured is the dispatch alone. */
#include "cpu/dispatch_asm.h"
ORU_DISPATCHER(oru_bench_dispatch, hidden)
ORU_CLONE(oru_bench_dispatch, a, ORU_LEVEL_AVX512, "a")
ORU_CLONE(oru_bench_dispatch, V, ORU_LEVEL_AVX2, "V")
ORU_GENERIC(oru_bench_dispatch, "A")

        .macro bench_clone letter
        .globl  oru_bench_dispatch.\letter
        .hidden oru_bench_dispatch.\letter
        .p2align 4
oru_bench_dispatch.\letter:
        leaq    1(%rdi), %rax
        ret
        .endm
        .text
        bench_clone a
        bench_clone V
        bench_clone A

        .section .note.GNU-stack,"",@progbits
