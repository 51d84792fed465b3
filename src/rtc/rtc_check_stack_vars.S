/* __zyrel_rtc_CheckStackVars(first, second, descriptor, frame): compiled code calls this on the
 * way out of a function with its result already in RAX/RDX (and the vector registers), so the
 * passing path may use only RCX, R8-R11 and the flags. Descriptor: count32 at 0, table32 at 8
 * (16-byte entries: offset, size, name), count64 at 16, table64 at 24 (24-byte entries). Every
 * variable has a guard word 0xCCCCCCCC at frame+offset-4 and at frame+offset+size. */

        .text
        .globl  __zyrel_rtc_CheckStackVars
        .type   __zyrel_rtc_CheckStackVars, @function
        .p2align 4
__zyrel_rtc_CheckStackVars:
        .cfi_startproc
        movslq  0(%rdx), %r8
        movq    8(%rdx), %r9
        testq   %r8, %r8
        jle     2f
1:      movslq  0(%r9), %r10
        addq    %rcx, %r10
        cmpl    $0xCCCCCCCC, -4(%r10)
        jne     .Lbad32
        movslq  4(%r9), %r11
        cmpl    $0xCCCCCCCC, (%r10,%r11)
        jne     .Lbad32
        addq    $16, %r9
        decq    %r8
        jnz     1b
2:      movslq  16(%rdx), %r8
        movq    24(%rdx), %r9
        testq   %r8, %r8
        jle     4f
3:      movq    0(%r9), %r10
        addq    %rcx, %r10
        cmpl    $0xCCCCCCCC, -4(%r10)
        jne     .Lbad64
        movq    8(%r9), %r11
        cmpl    $0xCCCCCCCC, (%r10,%r11)
        jne     .Lbad64
        addq    $24, %r9
        decq    %r8
        jnz     3b
4:      ret
        /* A damaged guard: report the variable (never returns, so nothing needs keeping). The
         * stack is realigned through a frame pointer, so that a traceback taken on the abort
         * still finds the caller. */
.Lbad32:
        movq    8(%r9), %rdi
        jmp     5f
.Lbad64:
        movq    16(%r9), %rdi
5:      pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        andq    $-16, %rsp
        call    __liboru_rtc_stack_var_report
        ud2
        .cfi_endproc
        .size   __zyrel_rtc_CheckStackVars, .-__zyrel_rtc_CheckStackVars

        .section .note.GNU-stack,"",@progbits
