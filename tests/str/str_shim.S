/* void oru_str_call(const void *fn, struct RegFile *rf): calls fn with every general register but
 * rsp and every xmm register loaded from rf, then writes them all back to rf, so the caller sees
 * exactly what the routine changed. RegFile: gpr[16] by hardware number (rax rcx rdx rbx rsp rbp
 * rsi rdi r8..r15; the rsp slot is ignored), then xmm[16] of 16 bytes. */
        .text
        .globl  oru_str_call
        .type   oru_str_call, @function
oru_str_call:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushq   %rsi
        pushq   %rdi
        subq    $8, %rsp
        movdqu  128(%rsi), %xmm0
        movdqu  144(%rsi), %xmm1
        movdqu  160(%rsi), %xmm2
        movdqu  176(%rsi), %xmm3
        movdqu  192(%rsi), %xmm4
        movdqu  208(%rsi), %xmm5
        movdqu  224(%rsi), %xmm6
        movdqu  240(%rsi), %xmm7
        movdqu  256(%rsi), %xmm8
        movdqu  272(%rsi), %xmm9
        movdqu  288(%rsi), %xmm10
        movdqu  304(%rsi), %xmm11
        movdqu  320(%rsi), %xmm12
        movdqu  336(%rsi), %xmm13
        movdqu  352(%rsi), %xmm14
        movdqu  368(%rsi), %xmm15
        movq    0(%rsi), %rax
        movq    8(%rsi), %rcx
        movq    16(%rsi), %rdx
        movq    24(%rsi), %rbx
        movq    40(%rsi), %rbp
        movq    56(%rsi), %rdi
        movq    64(%rsi), %r8
        movq    72(%rsi), %r9
        movq    80(%rsi), %r10
        movq    88(%rsi), %r11
        movq    96(%rsi), %r12
        movq    104(%rsi), %r13
        movq    112(%rsi), %r14
        movq    120(%rsi), %r15
        movq    48(%rsi), %rsi
        call    *8(%rsp)
        movq    %rsi, 0(%rsp)
        movq    16(%rsp), %rsi
        movq    %rax, 0(%rsi)
        movq    %rcx, 8(%rsi)
        movq    %rdx, 16(%rsi)
        movq    %rbx, 24(%rsi)
        movq    %rbp, 40(%rsi)
        movq    %rdi, 56(%rsi)
        movq    %r8, 64(%rsi)
        movq    %r9, 72(%rsi)
        movq    %r10, 80(%rsi)
        movq    %r11, 88(%rsi)
        movq    %r12, 96(%rsi)
        movq    %r13, 104(%rsi)
        movq    %r14, 112(%rsi)
        movq    %r15, 120(%rsi)
        movq    0(%rsp), %rax
        movq    %rax, 48(%rsi)
        movdqu  %xmm0, 128(%rsi)
        movdqu  %xmm1, 144(%rsi)
        movdqu  %xmm2, 160(%rsi)
        movdqu  %xmm3, 176(%rsi)
        movdqu  %xmm4, 192(%rsi)
        movdqu  %xmm5, 208(%rsi)
        movdqu  %xmm6, 224(%rsi)
        movdqu  %xmm7, 240(%rsi)
        movdqu  %xmm8, 256(%rsi)
        movdqu  %xmm9, 272(%rsi)
        movdqu  %xmm10, 288(%rsi)
        movdqu  %xmm11, 304(%rsi)
        movdqu  %xmm12, 320(%rsi)
        movdqu  %xmm13, 336(%rsi)
        movdqu  %xmm14, 352(%rsi)
        movdqu  %xmm15, 368(%rsi)
        addq    $24, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   oru_str_call, .-oru_str_call
        .section .note.GNU-stack,"",@progbits
