/* Entry points that forward every call through a cached target word (fast memory entry points,
 * the streaming store). After the first call an entry is four instructions: load the word, test,
 * branch, jump; no frame, so the target returns straight to the caller with the caller's
 * arguments untouched. The first call goes to the set-up path, which keeps the three argument
 * registers across the selector call (the selector and whatever it calls may clobber them),
 * publishes the selector's result with one aligned store and jumps to it. Racing first callers
 * compute and store the same address.
 *
 *   oru_cached_entry  entry, word, setup, selector
 *
 * entry is global (its binding is the version script's business); word and setup are hidden. */

        .macro oru_cached_entry entry, word, setup, selector
        .bss
        .p2align 3
        .globl  \word
        .hidden \word
        .type   \word, @object
        .size   \word, 8
\word:
        .zero   8

        .text
        .p2align 4
        .globl  \entry
        .type   \entry, @function
\entry:
        .cfi_startproc
        movq    \word(%rip), %rax
        testq   %rax, %rax
        jz      \setup
        jmp     *%rax
        .cfi_endproc
        .size   \entry, .-\entry

        .p2align 4
        .globl  \setup
        .hidden \setup
        .type   \setup, @function
\setup:
        .cfi_startproc
        /* Three pushes re-align the stack to 16 for the call (and unwind info covers them, so a
         * stack walk from inside the selector gets through). */
        pushq   %rdi
        .cfi_adjust_cfa_offset 8
        pushq   %rsi
        .cfi_adjust_cfa_offset 8
        pushq   %rdx
        .cfi_adjust_cfa_offset 8
        call    \selector
        movq    %rax, \word(%rip)
        popq    %rdx
        .cfi_adjust_cfa_offset -8
        popq    %rsi
        .cfi_adjust_cfa_offset -8
        popq    %rdi
        .cfi_adjust_cfa_offset -8
        jmp     *%rax
        .cfi_endproc
        .size   \setup, .-\setup
        .endm
