/* The feature-vector initialisers. They are called by dispatchers with the dispatched call's
 * arguments still live, so they change nothing but RAX and the flags: the worker saves every
 * general register and XMM0-15 around the C++ detection and realigns the stack for it. Only
 * legacy SSE moves touch the vector registers, so YMM/ZMM upper halves and masks are untouched. */

        .text

        .globl  __zyrel_cpu_features_init
        .type   __zyrel_cpu_features_init, @function
        .p2align 4
__zyrel_cpu_features_init:
        .cfi_startproc
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        movl    $1, %edi
        call    __zyrel_cpu_features_init_body
        popq    %rdi
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   __zyrel_cpu_features_init, .-__zyrel_cpu_features_init

        .globl  __zyrel_cpu_features_init_x
        .type   __zyrel_cpu_features_init_x, @function
        .p2align 4
__zyrel_cpu_features_init_x:
        .cfi_startproc
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        xorl    %edi, %edi
        call    __zyrel_cpu_features_init_body
        popq    %rdi
        .cfi_adjust_cfa_offset -8
        ret
        .cfi_endproc
        .size   __zyrel_cpu_features_init_x, .-__zyrel_cpu_features_init_x

/* int __zyrel_cpu_features_init_body(int mode): mode in EDI, status in EAX, all else kept. */
        .globl  __zyrel_cpu_features_init_body
        .hidden __zyrel_cpu_features_init_body
        .type   __zyrel_cpu_features_init_body, @function
        .p2align 4
__zyrel_cpu_features_init_body:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rbx
        pushq   %rcx
        pushq   %rdx
        pushq   %rsi
        pushq   %rdi
        pushq   %r8
        pushq   %r9
        pushq   %r10
        pushq   %r11
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        andq    $-16, %rsp
        subq    $256, %rsp
        movdqa  %xmm0, 0(%rsp)
        movdqa  %xmm1, 16(%rsp)
        movdqa  %xmm2, 32(%rsp)
        movdqa  %xmm3, 48(%rsp)
        movdqa  %xmm4, 64(%rsp)
        movdqa  %xmm5, 80(%rsp)
        movdqa  %xmm6, 96(%rsp)
        movdqa  %xmm7, 112(%rsp)
        movdqa  %xmm8, 128(%rsp)
        movdqa  %xmm9, 144(%rsp)
        movdqa  %xmm10, 160(%rsp)
        movdqa  %xmm11, 176(%rsp)
        movdqa  %xmm12, 192(%rsp)
        movdqa  %xmm13, 208(%rsp)
        movdqa  %xmm14, 224(%rsp)
        movdqa  %xmm15, 240(%rsp)
        call    __liboru_features_init_impl
        movdqa  0(%rsp), %xmm0
        movdqa  16(%rsp), %xmm1
        movdqa  32(%rsp), %xmm2
        movdqa  48(%rsp), %xmm3
        movdqa  64(%rsp), %xmm4
        movdqa  80(%rsp), %xmm5
        movdqa  96(%rsp), %xmm6
        movdqa  112(%rsp), %xmm7
        movdqa  128(%rsp), %xmm8
        movdqa  144(%rsp), %xmm9
        movdqa  160(%rsp), %xmm10
        movdqa  176(%rsp), %xmm11
        movdqa  192(%rsp), %xmm12
        movdqa  208(%rsp), %xmm13
        movdqa  224(%rsp), %xmm14
        movdqa  240(%rsp), %xmm15
        leaq    -104(%rbp), %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %r8
        popq    %rdi
        popq    %rsi
        popq    %rdx
        popq    %rcx
        popq    %rbx
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   __zyrel_cpu_features_init_body, .-__zyrel_cpu_features_init_body

/* For compiled dispatchers that find no eligible variant: a breakpoint, never a return. */
        .globl  __zyrel_cpu_dispatch_fail
        .type   __zyrel_cpu_dispatch_fail, @function
        .p2align 4
__zyrel_cpu_dispatch_fail:
        .cfi_startproc
1:      int3
        jmp     1b
        .cfi_endproc
        .size   __zyrel_cpu_dispatch_fail, .-__zyrel_cpu_dispatch_fail

        .section .note.GNU-stack,"",@progbits
