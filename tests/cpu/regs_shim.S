/* Test shim: calls FN with every general register (but RSP, RBP) and XMM0-15 loaded from a state
 * block, and writes them all back afterwards, so a test can see exactly what a call changed.
 *   void oru_test_call_with_state(void (*fn)(void), struct RegState *s);
 * RegState: gpr[16] in the order rax rbx rcx rdx rsi rdi rbp r8..r15 (rbp is not loaded), then
 * xmm[16][16]. */
        .text
        .globl  oru_test_call_with_state
        .type   oru_test_call_with_state, @function
oru_test_call_with_state:
        pushq   %rbp
        movq    %rsp, %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushq   %rsi
        pushq   %rdi
        subq    $8, %rsp
        movq    %rsi, %rax
        movdqu  128(%rax), %xmm0
        movdqu  144(%rax), %xmm1
        movdqu  160(%rax), %xmm2
        movdqu  176(%rax), %xmm3
        movdqu  192(%rax), %xmm4
        movdqu  208(%rax), %xmm5
        movdqu  224(%rax), %xmm6
        movdqu  240(%rax), %xmm7
        movdqu  256(%rax), %xmm8
        movdqu  272(%rax), %xmm9
        movdqu  288(%rax), %xmm10
        movdqu  304(%rax), %xmm11
        movdqu  320(%rax), %xmm12
        movdqu  336(%rax), %xmm13
        movdqu  352(%rax), %xmm14
        movdqu  368(%rax), %xmm15
        movq    8(%rax), %rbx
        movq    16(%rax), %rcx
        movq    24(%rax), %rdx
        movq    32(%rax), %rsi
        movq    40(%rax), %rdi
        movq    56(%rax), %r8
        movq    64(%rax), %r9
        movq    72(%rax), %r10
        movq    80(%rax), %r11
        movq    88(%rax), %r12
        movq    96(%rax), %r13
        movq    104(%rax), %r14
        movq    112(%rax), %r15
        movq    0(%rax), %rax
        call    *-56(%rbp)
        pushq   %rax
        movq    -48(%rbp), %rax
        movq    %rbx, 8(%rax)
        movq    %rcx, 16(%rax)
        movq    %rdx, 24(%rax)
        movq    %rsi, 32(%rax)
        movq    %rdi, 40(%rax)
        movq    %r8, 56(%rax)
        movq    %r9, 64(%rax)
        movq    %r10, 72(%rax)
        movq    %r11, 80(%rax)
        movq    %r12, 88(%rax)
        movq    %r13, 96(%rax)
        movq    %r14, 104(%rax)
        movq    %r15, 112(%rax)
        movdqu  %xmm0, 128(%rax)
        movdqu  %xmm1, 144(%rax)
        movdqu  %xmm2, 160(%rax)
        movdqu  %xmm3, 176(%rax)
        movdqu  %xmm4, 192(%rax)
        movdqu  %xmm5, 208(%rax)
        movdqu  %xmm6, 224(%rax)
        movdqu  %xmm7, 240(%rax)
        movdqu  %xmm8, 256(%rax)
        movdqu  %xmm9, 272(%rax)
        movdqu  %xmm10, 288(%rax)
        movdqu  %xmm11, 304(%rax)
        movdqu  %xmm12, 320(%rax)
        movdqu  %xmm13, 336(%rax)
        movdqu  %xmm14, 352(%rax)
        movdqu  %xmm15, 368(%rax)
        popq    %rcx
        movq    %rcx, 0(%rax)
        addq    $8, %rsp
        popq    %rdi
        popq    %rsi
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   oru_test_call_with_state, .-oru_test_call_with_state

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
