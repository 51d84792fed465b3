/* void oru_test_call_regs(const void *fn, Regs *r): see regs.h. Regs: gpr[16] by hardware number
 * at 0, xmm[16] of 16 bytes at 128, rsp_before at 384, rsp_after at 392. */
        .text
        .globl  oru_test_call_regs
        .type   oru_test_call_regs, @function
oru_test_call_regs:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        pushq   %rsi                    /* Regs at 16(%rsp) during the call */
        pushq   %rdi                    /* fn at 8(%rsp) */
        subq    $8, %rsp                /* RSP is 16-byte aligned at the call */
        movq    %rsi, %rax
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        movdqu  128+16*\i(%rax), %xmm\i
        .endr
        movq    8(%rax), %rcx
        movq    16(%rax), %rdx
        movq    24(%rax), %rbx
        movq    40(%rax), %rbp
        movq    48(%rax), %rsi
        movq    56(%rax), %rdi
        .irp i, 8,9,10,11,12,13,14,15
        movq    8*\i(%rax), %r\i
        .endr
        movq    %rsp, 384(%rax)
        movq    0(%rax), %rax
        call    *8(%rsp)
        pushq   %rax
        movq    24(%rsp), %rax
        popq    0(%rax)
        movq    %rsp, 392(%rax)
        movq    %rcx, 8(%rax)
        movq    %rdx, 16(%rax)
        movq    %rbx, 24(%rax)
        movq    %rbp, 40(%rax)
        movq    %rsi, 48(%rax)
        movq    %rdi, 56(%rax)
        .irp i, 8,9,10,11,12,13,14,15
        movq    %r\i, 8*\i(%rax)
        .endr
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        movdqu  %xmm\i, 128+16*\i(%rax)
        .endr
        addq    $24, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   oru_test_call_regs, .-oru_test_call_regs
        .section .note.GNU-stack,"",@progbits
