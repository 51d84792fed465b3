/* rtc_call_checked(fn, state): calls fn with RAX, RDX, RDI, RSI, RCX, the callee-saved registers
 * and XMM0-15 loaded from state, then stores them all (and RSP before and after) back into state,
 * so a test can see which registers a routine changed. Layout: see RegState in the test. */
        .text
        .globl  rtc_call_checked
        .type   rtc_call_checked, @function
rtc_call_checked:
        pushq   %rbx
        pushq   %rbp
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        movq    %rsi, shim_state(%rip)
        movq    %rdi, %r11
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        movdqu  176+16*\i(%rsi), %xmm\i
        .endr
        movq    40(%rsi), %rbx
        movq    48(%rsi), %rbp
        movq    56(%rsi), %r12
        movq    64(%rsi), %r13
        movq    72(%rsi), %r14
        movq    80(%rsi), %r15
        movq    0(%rsi), %rax
        movq    8(%rsi), %rdx
        movq    32(%rsi), %rcx
        movq    16(%rsi), %rdi
        movq    24(%rsi), %rsi
        movq    %rsp, shim_rsp(%rip)
        call    *%r11
        movq    shim_state(%rip), %r11
        movq    %rsp, 696(%r11)
        movq    shim_rsp(%rip), %r10
        movq    %r10, 688(%r11)
        movq    %rax, 88(%r11)
        movq    %rdx, 96(%r11)
        movq    %rdi, 104(%r11)
        movq    %rsi, 112(%r11)
        movq    %rcx, 120(%r11)
        movq    %rbx, 128(%r11)
        movq    %rbp, 136(%r11)
        movq    %r12, 144(%r11)
        movq    %r13, 152(%r11)
        movq    %r14, 160(%r11)
        movq    %r15, 168(%r11)
        .irp i, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
        movdqu  %xmm\i, 432+16*\i(%r11)
        .endr
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbp
        popq    %rbx
        ret
        .size   rtc_call_checked, .-rtc_call_checked

        .local  shim_state, shim_rsp
        .comm   shim_state, 8, 8
        .comm   shim_rsp, 8, 8
        .section .note.GNU-stack,"",@progbits
