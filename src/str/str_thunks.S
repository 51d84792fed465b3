/* The entry points of the string families (their register contract is str_regs.S.h's).
 *
 * Most strings end within a few blocks of where the inline code stopped, so the scanning entry
 * points look at the following blocks themselves, in the red zone, and the bodies take only what
 * is left. Each scan is written once, as the block macros below; a body that needs the end of a
 * string reaches the same scan through its entry point's own interface (__liboru_str_end,
 * __liboru_str_nend). The terminator scans need nothing above SSE2: the SSE4.2 family's strend,
 * strlen and strnlen are the SSE2 family's. */

#include "str/str_limits.h"
#include "str/str_regs.S.h"

        .section .rodata
        .p2align 4
.Lzero16:
        .zero   16
        .text

/* ---- blocks: each on to the exit it is given -------------------------------------------------
 * \t is the 32-bit scratch register for a mask, \tq the same register whole. */

/* \x = the aligned block at \off(\p) with a zero where it holds the character of \cv or a zero
 * byte (a byte minimum of the block and the block XOR the character). */
        .macro  chr_zeros off, p, cv, x
        movdqa  \off(\p), \x
        pxor    \cv, \x
        pminub  \off(\p), \x
        .endm

/* \t (32 bits) = the mask of the aligned block at \off(\p)'s zero bytes (zero), or of its zero
 * bytes and bytes equal to the character of \cv (chr; a zero character is found as the
 * terminator). Uses xmm0. */
        .macro  hit_mask kind, off, p, t, cv
        .ifc    \kind, zero
        pxor    %xmm0, %xmm0
        pcmpeqb \off(\p), %xmm0
        .else
        chr_zeros \off, \p, \cv, %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        .endif
        pmovmskb %xmm0, \t
        .endm

/* The four aligned blocks from \p, folded with a byte minimum (a 64-byte aligned group never
 * straddles a page): on to \to when one of them holds a zero byte (with jcc=jz: when none does).
 * \zero is sixteen zero bytes. Uses xmm0. */
        .macro  zero_group p, to, t=%ecx, jcc=jnz, zero=.Lzero16(%rip)
        movdqa  (\p), %xmm0
        pminub  16(\p), %xmm0
        pminub  32(\p), %xmm0
        pminub  48(\p), %xmm0
        pcmpeqb \zero, %xmm0
        pmovmskb %xmm0, \t
        testl   \t, \t
        \jcc    \to
        .endm

/* The terminator after the aligned block at rax, the bytes up to it being string bytes: the next
 * block alone (short strings end there), the three after it, single blocks up to a 64-byte
 * boundary, then groups of four, the one with the zero byte block by block. rax = the
 * terminator, and then \leave (a macro that restores and returns; without one, on to \found).
 * Every block without a zero byte
 * falls through to the next. Uses ecx and xmm0; xmm2 (zeros) is kept in the routine's red zone
 * while the group loop uses it. */
        .macro  end_scan found, leave
        hit_mask zero, 16, %rax, %ecx
        testl   %ecx, %ecx
        jz      .Lmore\@
        bsfl    %ecx, %ecx
        leaq    16(%rax,%rcx), %rax
        .ifb    \leave
        jmp     \found
        .else
        \leave
        .endif
.Lmore\@:
        addq    $32, %rax
        .rept   3
        hit_mask zero, 0, %rax, %ecx
        testl   %ecx, %ecx
        jnz     .Lfound\@
        addq    $16, %rax
        .endr
        testb   $63, %al
        jz      .Lgroups\@
.Lhead\@:
        hit_mask zero, 0, %rax, %ecx
        testl   %ecx, %ecx
        jnz     .Lfound\@
        addq    $16, %rax
        testb   $63, %al
        jnz     .Lhead\@
.Lgroups\@:
        rz_save xmm2
        pxor    %xmm2, %xmm2            /* zeros in memory: a fifth load a group */
        jmp     .Lfold\@
        .p2align 4
.Lnext\@:
        addq    $64, %rax
.Lfold\@:
        zero_group %rax, .Lnext\@, jcc=jz, zero=%xmm2
        rz_restore xmm2
.Lblock\@:                              /* the group's first block with a zero byte */
        hit_mask zero, 0, %rax, %ecx
        testl   %ecx, %ecx
        jnz     .Lfound\@
        addq    $16, %rax
        jmp     .Lblock\@
.Lfound\@:
        bsfl    %ecx, %ecx
        addq    %rcx, %rax
        .ifb    \leave
        jmp     \found
        .else
        \leave
        .endif
        .endm

/* The same bounded by the limit in rcx: a block is read only when it starts below the limit, a
 * group only when its last block does; on to \over when the next block would start at or beyond
 * the limit. The next block and the three after it one by one, then groups of four from the
 * 64-byte boundary at or below the last of them, single blocks where a group would reach the
 * limit. rax = the zero byte, and then \leave (a macro that restores and returns).
 * Uses r8; the group loop keeps xmm2 (zeros there) in the routine's red zone (a zero operand in
 * memory costs the loop a fifth load). */
        .macro  nend_scan over, leave
        addq    $16, %rax
        cmpq    %rcx, %rax
        jae     \over
        hit_mask zero, 0, %rax, %r8d
        testl   %r8d, %r8d
        jz      .Lmore\@
        bsfl    %r8d, %r8d
        addq    %r8, %rax
        \leave
.Lmore\@:
        .rept   3
        addq    $16, %rax
        cmpq    %rcx, %rax
        jae     \over
        hit_mask zero, 0, %rax, %r8d
        testl   %r8d, %r8d
        jnz     .Lfound\@
        .endr
        addq    $16, %rax
        andq    $-64, %rax              /* back into bytes known to be the string's */
        jmp     .Lgroup\@
.Lhead\@:                               /* single blocks near the limit */
        cmpq    %rcx, %rax
        jae     \over
        testb   $63, %al
        jz      .Lgroup\@
.Lone\@:
        hit_mask zero, 0, %rax, %r8d
        testl   %r8d, %r8d
        jnz     .Lfound\@
        addq    $16, %rax
        jmp     .Lhead\@
.Lgroup\@:
        leaq    48(%rax), %r8
        cmpq    %rcx, %r8
        jae     .Lnear\@
        rz_save xmm2
        pxor    %xmm2, %xmm2
        jmp     .Lfold\@
        .p2align 4
.Lnext\@:
        addq    $64, %rax
        leaq    48(%rax), %r8
        cmpq    %rcx, %r8
        jae     .Lleave\@
.Lfold\@:
        zero_group %rax, .Lnext\@, %r8d, jz, %xmm2
.Lleave\@:                              /* a zero byte, or the next group would reach the limit */
        rz_restore xmm2
.Lnear\@:
        cmpq    %rcx, %rax
        jb      .Lone\@
        jmp     \over
.Lfound\@:
        bsfl    %r8d, %r8d
        addq    %r8, %rax
        \leave
        .endm

/* strchr's scan from the block after rax's, the character in every byte of \cv: rax = the first
 * occurrence, or 0, and then \leave (the routine's own macro, which restores and returns). The
 * next block, the one short strings end in, falls through to the answer; then the three after it
 * and groups of four from the 64-byte boundary at or below the last of them, each loaded once,
 * turned into zero bytes where the character or a zero byte is and folded with a byte minimum
 * into one mask per group; the group with a hit block by block. Every block without a hit falls
 * through to the next. Uses ecx and xmm0; xmm2-5 are kept in the routine's red zone while the
 * group loop uses them. */
        .macro  chr_scan cv, leave
        hit_mask chr, 16, %rax, %ecx, \cv
        testl   %ecx, %ecx
        jz      .Lmore\@
        addq    $16, %rax
.Lfound\@:                              /* ecx: the mask of the block at rax */
        bsfl    %ecx, %ecx
        addq    %rcx, %rax              /* the character, or the terminator before it */
        movd    \cv, %ecx
        cmpb    %cl, (%rax)
        movl    $0, %ecx
        cmovneq %rcx, %rax
        \leave
.Lmore\@:
        addq    $32, %rax
        .rept   3
        hit_mask chr, 0, %rax, %ecx, \cv
        testl   %ecx, %ecx
        jnz     .Lfound\@
        addq    $16, %rax
        .endr
        andq    $-64, %rax              /* back into bytes known to be the string's */
        rz_save xmm2, xmm3, xmm4, xmm5
        .p2align 4
.Lgroup\@:
        movdqa  (%rax), %xmm0
        movdqa  16(%rax), %xmm2
        movdqa  32(%rax), %xmm3
        movdqa  48(%rax), %xmm4
        movdqa  %xmm0, %xmm5
        pminub  %xmm2, %xmm5
        pminub  %xmm3, %xmm5
        pminub  %xmm4, %xmm5            /* zero where a block has a zero byte */
        .irp    r, 0, 2, 3, 4
        pcmpeqb \cv, %xmm\r
        .endr
        por     %xmm2, %xmm0
        por     %xmm4, %xmm3
        por     %xmm3, %xmm0            /* ones where a block has the character */
        pxor    %xmm2, %xmm2
        pcmpeqb %xmm2, %xmm5
        por     %xmm0, %xmm5
        pmovmskb %xmm5, %ecx
        addq    $64, %rax
        testl   %ecx, %ecx
        jz      .Lgroup\@
        rz_restore xmm2, xmm3, xmm4, xmm5
        subq    $64, %rax
.Lblock\@:                              /* the group's first block with a hit */
        hit_mask chr, 0, %rax, %ecx, \cv
        testl   %ecx, %ecx
        jnz     .Lfound\@
        addq    $16, %rax
        jmp     .Lblock\@
        .endm
/* strrchr's block at \off(\p) (SSE2, the character in every byte of xmm1): its matches up to its
 * first zero byte; the last of them becomes the result in rax. On to \ended when the block holds
 * the terminator. Only that block needs its matches cut, so the others skip the cut. Uses xmm0,
 * ecx and r8-r9. */
        .macro  rchr_block off, p, ended, cv=%xmm1
        hit_mask zero, \off, \p, %r8d
        movdqa  \off(\p), %xmm0
        pcmpeqb \cv, %xmm0
        pmovmskb %xmm0, %ecx
        testl   %r8d, %r8d
        jz      .Lall\@
        leal    -1(%r8), %r9d
        xorl    %r8d, %r9d
        andl    %r9d, %ecx
        jz      \ended
        bsrl    %ecx, %ecx
        leaq    \off(\p,%rcx), %rax
        jmp     \ended
.Lall\@:                                /* no terminator: every match counts */
        testl   %ecx, %ecx
        jz      .Lnone\@
        bsrl    %ecx, %ecx
        leaq    \off(\p,%rcx), %rax
.Lnone\@:
        .endm

/* Whether the \len bytes from \src lie in its page (\t, 32 bits, is scratch); if not, on to \out. */
        .macro  in_page src, t, len, out
        movl    \src, \t
        andl    $4095, \t
        cmpl    $4096 - \len, \t
        ja      \out
        .endm

/* ---- strend, strlen, strnlen -----------------------------------------------------------------
 * strend: rax the examined block, aligned; rax = the terminator. strlen: rax the examined block,
 * rdx the start; rax = the length; an unaligned block goes to the body. strnlen: rax the examined
 * block, rcx start + max (the limit), rdx max; rax = the length, at most max. A limit below max
 * means that start + max wrapped; that call and one with an unaligned block go to the body,
 * which comes back here for the aligned blocks. strend, strlen, strnlen and strchr start at a
 * 64-byte boundary, where their short calls measured fastest (strrchr's did not). */

        .globl  __zyrel_sse2_strend
        .type   __zyrel_sse2_strend, @function
        .globl  __liboru_str_end
        .hidden __liboru_str_end
        .p2align 6
__zyrel_sse2_strend:
__liboru_str_end:
        rz_layout "rcx", "xmm0 xmm2"
        rz_save rcx, xmm0
        .macro  strend_leave
        rz_restore rcx, xmm0
        ret
        .endm
        end_scan , strend_leave
        .size   __zyrel_sse2_strend, .-__zyrel_sse2_strend

        .globl  __zyrel_sse2_strlen
        .type   __zyrel_sse2_strlen, @function
        .p2align 6
__zyrel_sse2_strlen:
        testb   $15, %al
        jnz     .Lstrlen_body
        rz_layout "rcx", "xmm0 xmm2"
        rz_save rcx, xmm0
        .macro  strlen_leave
        subq    %rdx, %rax
        rz_restore rcx, xmm0
        ret
        .endm
        end_scan , strlen_leave
        .size   __zyrel_sse2_strlen, .-__zyrel_sse2_strlen

        .globl  __zyrel_sse2_strnlen
        .type   __zyrel_sse2_strnlen, @function
        .globl  __liboru_str_nend
        .hidden __liboru_str_nend
        .p2align 6
__zyrel_sse2_strnlen:
        testb   $15, %al
        jnz     .Lstrnlen_body
        cmpq    %rdx, %rcx
        jb      .Lstrnlen_body
__liboru_str_nend:
        rz_layout "r8", "xmm0 xmm2"
        rz_save r8, xmm0
        .macro  strnlen_leave
        subq    %rcx, %rax              /* the zero byte's offset from start + max ... */
        addq    %rdx, %rax              /* ... plus max: the length */
        cmpq    %rdx, %rax
        cmova   %rdx, %rax
        rz_restore r8, xmm0
        ret
        .endm
        nend_scan .Lstrnlen_over, strnlen_leave
.Lstrnlen_over:
        movq    %rdx, %rax
        rz_restore r8, xmm0
        ret
        .size   __zyrel_sse2_strnlen, .-__zyrel_sse2_strnlen

SLOW(.Lstrlen_body, __liboru_strlen_body, movq %rax, %rcx)
SLOW(.Lstrnlen_body, __liboru_strnlen_body, movq %rdx, %r8; movq %rcx, %rdx; movq %rax, %rcx)

        .globl  __zyrel_sse4_strend
        .type   __zyrel_sse4_strend, @function
        .set    __zyrel_sse4_strend, __zyrel_sse2_strend
        .globl  __zyrel_sse4_strlen
        .type   __zyrel_sse4_strlen, @function
        .set    __zyrel_sse4_strlen, __zyrel_sse2_strlen
        .globl  __zyrel_sse4_strnlen
        .type   __zyrel_sse4_strnlen, @function
        .set    __zyrel_sse4_strnlen, __zyrel_sse2_strnlen

/* ---- strchr: rax the examined block, aligned; rax = the first occurrence, or 0 ---------------- */

        .globl  __zyrel_sse4_strchr
        .type   __zyrel_sse4_strchr, @function
        .p2align 6
__zyrel_sse4_strchr:
        rz_layout "rcx", "xmm0 xmm6 xmm2 xmm3 xmm4 xmm5"
        rz_save rcx, xmm0, xmm6
        movdqa  %xmm1, %xmm6
        pshufb  .Lzero16(%rip), %xmm6   /* the character in every byte: the SSE2 scan from here */
        .macro  sse4_chr_leave
        rz_restore rcx, xmm0, xmm6
        ret
        .endm
        chr_scan %xmm6, sse4_chr_leave
        .size   __zyrel_sse4_strchr, .-__zyrel_sse4_strchr

        .globl  __zyrel_sse2_strchr
        .type   __zyrel_sse2_strchr, @function
        .p2align 6
__zyrel_sse2_strchr:
        rz_layout "rcx", "xmm0 xmm2 xmm3 xmm4 xmm5"
        rz_save rcx, xmm0
        .macro  sse2_chr_leave
        rz_restore rcx, xmm0
        ret
        .endm
        chr_scan %xmm1, sse2_chr_leave
        .size   __zyrel_sse2_strchr, .-__zyrel_sse2_strchr

/* strrchr's scan from the block after rdx's, the character in every byte of \cv: rax the last
 * occurrence (or as it came). A zero character needs no case of its own: its one match up to the
 * terminator is the terminator. Blocks up to a 64-byte boundary, then groups of four: a group
 * without a zero byte only tells whether it matches (one folded mask), and the last group that
 * did is kept in r11; its last match is found once, when the group with the terminator has none,
 * which goes block by block. The routine's red-zone layout names rcx, r8-r11, xmm0, xmm2 and xmm3. */
        .macro  rchr_scan cv
        rz_save rcx, r8, r9, xmm0
        rchr_block 16, %rdx, .Lend\@, \cv
        rchr_block 32, %rdx, .Lend\@, \cv
        rz_save r10
        leaq    48(%rdx), %r10
.Lhead\@:
        testb   $63, %r10b
        jz      .Lgroups\@
        rchr_block 0, %r10, .Ldone\@, \cv
        addq    $16, %r10
        jmp     .Lhead\@
.Lgroups\@:
        zero_group %r10, .Lfirst\@      /* a first group with the terminator keeps nothing */
        rz_save r11, xmm2, xmm3
        xorl    %r11d, %r11d
        jmp     .Lmatch\@
.Lfirst\@:
        .irp    off, 0, 16, 32, 48
        rchr_block \off, %r10, .Ldone\@, \cv
        .endr
        .p2align 4
.Lgroup\@:
        zero_group %r10, .Llast\@
.Lmatch\@:
        movdqa  (%r10), %xmm2
        pcmpeqb \cv, %xmm2
        .irp    off, 16, 32, 48
        movdqa  \off(%r10), %xmm3
        pcmpeqb \cv, %xmm3
        por     %xmm3, %xmm2
        .endr
        pmovmskb %xmm2, %ecx
        testl   %ecx, %ecx
        cmovnzq %r10, %r11
        addq    $64, %r10
        jmp     .Lgroup\@
.Llast\@:                               /* the kept group outranks the rax so far */
        testq   %r11, %r11
        cmovnzq %r11, %rax
        .irp    off, 0, 16, 32, 48
        rchr_block \off, %r10, .Lended\@, \cv
        .endr
.Lended\@:
        cmpq    %r11, %rax
        jne     .Lout\@
        testq   %r11, %r11
        jz      .Lout\@
        .irp    off, 48, 32, 16, 0      /* the group's last block with a match */
        movdqa  \off(%r11), %xmm0
        pcmpeqb \cv, %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jz      1f
        bsrl    %ecx, %ecx
        leaq    \off(%r11,%rcx), %rax
        jmp     .Lout\@
1:
        .endr
.Lout\@:
        rz_restore r11, xmm2, xmm3
.Ldone\@:
        rz_restore r10
.Lend\@:
        rz_restore rcx, r8, r9, xmm0
        .endm

/* ---- strrchr: rdx the examined block, aligned; rax the last occurrence so far, or 0 ----------- */

        .globl  __zyrel_sse2_strrchr
        .type   __zyrel_sse2_strrchr, @function
        .p2align 4
__zyrel_sse2_strrchr:
        rz_layout "rcx r8 r9 r10 r11", "xmm0 xmm2 xmm3"
        rchr_scan %xmm1
        ret
        .size   __zyrel_sse2_strrchr, .-__zyrel_sse2_strrchr

        .globl  __zyrel_sse4_strrchr
        .type   __zyrel_sse4_strrchr, @function
        .p2align 4
__zyrel_sse4_strrchr:
        /* The SSE2 scan with the character in every byte of xmm4: it keeps the last matching
         * group of four blocks, where one string comparison per block would bound the scan. */
        rz_layout "rcx r8 r9 r10 r11", "xmm0 xmm2 xmm3 xmm4"
        rz_save xmm4
        movdqa  %xmm1, %xmm4
        pshufb  .Lzero16(%rip), %xmm4
        rchr_scan %xmm4
        rz_restore xmm4
        ret
        .size   __zyrel_sse4_strrchr, .-__zyrel_sse4_strrchr

/* The last-occurrence search of the SSSE3 family is the SSE2 one. */
        .globl  __zyrel_ssse3_strrchr
        .type   __zyrel_ssse3_strrchr, @function
        .set    __zyrel_ssse3_strrchr, __zyrel_sse2_strrchr

/* ---- copies ----------------------------------------------------------------------------------
 * strcpy, stpcpy, strcat, strncpy and stpncpy copy the whole string in their entry, short or
 * long: a call into a body costs more than the loop takes for a kilobyte. */

/* Where \n is at least \w: two \w-byte pieces from \s to \d through \t, the second ending at the
 * last byte, and on to \done. */
        .macro  copy_two w, mov, t, d, s, n, done
        cmpq    $\w, \n
        jb      .Lbelow\@
        \mov    (\s), \t
        \mov    \t, (\d)
        \mov    -\w(\s,\n), \t
        \mov    \t, -\w(\d,\n)
        jmp     \done
.Lbelow\@:
        .endm

/* Copies \n (0 to 32) bytes from \s to \d: two pieces of the largest width that fits (they
 * overlap when \n is not twice the width). Uses xmm0 and \t. */
        .macro  copy32 d, s, n, tq, td, tw, tb
        copy_two 16, movdqu, %xmm0, \d, \s, \n, .Ldone\@
        copy_two 8, movq, \tq, \d, \s, \n, .Ldone\@
        copy_two 4, movl, \td, \d, \s, \n, .Ldone\@
        copy_two 2, movw, \tw, \d, \s, \n, .Ldone\@
        testq   \n, \n
        jz      .Ldone\@
        movb    (\s), \tb
        movb    \tb, (\d)
.Ldone\@:
        .endm

/* Zeros from \p (moving on) up to \end; \t is scratch, uses xmm0. At least 16 bytes: 16 at
 * each end, then 16 more at each end above 32; above 64, aligned stores of four blocks from the
 * 16-byte boundary after the first store, and the last 64 bytes at the end. Fewer than 16: two
 * overlapping stores of the widest width that fits. */
        .macro  zero_pad p, end, t
        movq    \end, \t
        subq    \p, \t
        cmpq    $16, \t
        jb      .Lsmall\@
        pxor    %xmm0, %xmm0
        movdqu  %xmm0, (\p)
        movdqu  %xmm0, -16(\end)
        cmpq    $32, \t
        jbe     .Ldone\@
        movdqu  %xmm0, 16(\p)
        movdqu  %xmm0, -32(\end)
        cmpq    $64, \t
        jbe     .Ldone\@
        addq    $16, \p
        andq    $-16, \p
        leaq    -64(\end), \t
        cmpq    \t, \p
        ja      .Llast\@
.Lfour\@:
        .irp    off, 0, 16, 32, 48
        movdqa  %xmm0, \off(\p)
        .endr
        addq    $64, \p
        cmpq    \t, \p
        jbe     .Lfour\@
.Llast\@:
        movdqu  %xmm0, -64(\end)
        movdqu  %xmm0, -48(\end)
        jmp     .Ldone\@
.Lsmall\@:
        cmpq    $8, \t
        jb      .Lbelow8\@
        movq    $0, (\p)
        movq    $0, -8(\end)
        jmp     .Ldone\@
.Lbelow8\@:
        cmpq    $4, \t
        jb      .Lbelow4\@
        movl    $0, (\p)
        movl    $0, -4(\end)
        jmp     .Ldone\@
.Lbelow4\@:
        testq   \t, \t
        jz      .Ldone\@
        movb    $0, (\p)
        cmpq    $1, \t
        je      .Ldone\@
        movw    $0, -2(\end)
.Ldone\@:
        .endm

/* \m = min(\m, \n) where there is a count. */
        .macro  copy_bound m, n
        .ifnb   \n
        cmpq    \n, \m
        cmova   \n, \m
        .endif
        .endm

/* The block at \off(\s), loaded with \ld: where it holds the terminator, or the count \n ends
 * within it (\n at most \off + 16), on to \out with \md its zero-byte mask; otherwise it is copied
 * to \off(\d). The loads come before the store. Uses xmm0. */
        .macro  copy_block ld, off, s, d, md, n, out
        \ld     \off(\s), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, \md
        .ifnb   \n
        cmpq    $\off + 16, \n
        jbe     \out
        .endif
        testl   \md, \md
        jnz     \out
        \ld     \off(\s), %xmm0
        movdqu  %xmm0, \off(\d)
        .endm

/* At the end of the block at \at, \md its zero-byte mask: \m = \at + the bytes to copy from it,
 * up to the terminator, at most the count. */
        .macro  copy_len m, md, at, n
        btsl    $16, \md
        bsfl    \md, \md
        addl    $\at + 1, \md
        copy_bound \m, \n
        .endm

/* The copy's group loop. A group is four aligned blocks in xmm registers \r0-\r3, from a 64-byte
 * boundary (so it never straddles a page), tested with a byte minimum in xmm5 against the zeros in
 * xmm10. Each step tests the group it holds, loads the next one (when the count reaches past it)
 * before it stores this one, so that the loads do not queue behind the stores, and moves on: on
 * to \hit with the group in its registers when it holds a zero byte, to \last when no group
 * follows. */
        .macro  group_load s, off, r0, r1, r2, r3
        movdqa  \off(\s), %xmm\r0
        movdqa  \off + 16(\s), %xmm\r1
        movdqa  \off + 32(\s), %xmm\r2
        movdqa  \off + 48(\s), %xmm\r3
        .endm

        .macro  group_store s, d, n, r0, r1, r2, r3
        movdqu  %xmm\r0, (\d)
        movdqu  %xmm\r1, 16(\d)
        movdqu  %xmm\r2, 32(\d)
        movdqu  %xmm\r3, 48(\d)
        addq    $64, \s
        addq    $64, \d
        .ifnb   \n
        subq    $64, \n
        .endif
        .endm

        .macro  group_step s, d, md, n, r0, r1, r2, r3, q0, q1, q2, q3, hit, last
        movdqa  %xmm\r0, %xmm5
        pminub  %xmm\r1, %xmm5
        pminub  %xmm\r2, %xmm5
        pminub  %xmm\r3, %xmm5
        pcmpeqb %xmm10, %xmm5
        pmovmskb %xmm5, \md
        testl   \md, \md
        jnz     \hit
        .ifnb   \n
        cmpq    $128, \n
        jb      \last
        .endif
        group_load \s, 64, \q0, \q1, \q2, \q3
        group_store \s, \d, \n, \r0, \r1, \r2, \r3
        .endm

/* Out of the group loop: xmm6-10 and the stack pointer back. */
        .macro  pipe_leave
        .irp    r, 6, 7, 8, 9, 10
        movdqu  16 * (\r - 6)(%rsp), %xmm\r
        .endr
        leaq    208(%rsp), %rsp
        .endm

/* The string at \s (\sd its low half) to \d; with a count \n, at most \n bytes of it. On to
 * \done with \d just after the last byte written and \n what is left of the count. \m is scratch
 * (\md its low half), \t too (\td, \tw, \tb its parts), and xmm0. Past its first blocks the copy
 * keeps \moved in the routine's red zone: the registers among \s, \ls, \n and rcx that it changes
 * from there on (it moves the source on in \ls when one is named, and uses rcx); its group loop
 * keeps xmm2-5 there too (the routine's rz_layout names them all), and xmm6-10 on the stack below
 * the red zone.
 * 1. Where the 64 bytes from \s lie in its page, four unaligned blocks, each tested before it is
 *    stored; the one with the terminator or the count's end is copied up to it with one piece
 *    ending there (the first block with pieces from its start).
 * 2. Near the end of its page, the source's aligned block, masked past the bytes before it.
 * 3. From the next aligned block on: groups of four blocks while they lie in one page and 64 bytes
 *    of the count remain, tested together with a byte minimum; the group with the terminator is
 *    finished from its registers. Otherwise one block at a time, the one with the terminator or
 *    the count's end copied up to it from its start. */
        .macro  copy_str s, sd, d, m, md, t, td, tw, tb, moved, done, n=, ls=, lsd=
        in_page \sd, \md, 64, .Lfar\@
        .irp    off, 0, 16, 32, 48
        copy_block movdqu, \off, \s, \d, \md, \n, .Lend\@_\off
        .endr
        leaq    64(\s), \m
        andq    $-16, \m
        subq    \s, \m                  /* 49 to 64: on to the aligned block after them */
        rz_save \moved
        .ifnb   \ls
        movq    \s, \ls
        .endif
        jmp     .Lstep\@
.Lend\@_0:
        copy_len \m, \md, 0, \n
        copy32  \d, \s, \m, \t, \td, \tw, \tb
        jmp     .Lcopied\@
        .irp    off, 16, 32, 48
.Lend\@_\off:
        copy_len \m, \md, \off, \n
        jmp     .Lpiece\@
        .endr
.Lpiece\@:
        movdqu  -16(\s,\m), %xmm0
        movdqu  %xmm0, -16(\d,\m)
.Lcopied\@:
        addq    \m, \d
        .ifnb   \n
        subq    \m, \n
        .endif
        jmp     \done
.Lfar\@:
        rz_save \moved
        .ifnb   \ls
        movq    \s, \ls
        copy_rest \ls, \lsd, \d, \m, \md, \t, \td, \tw, \tb, "\moved", \done, .Lstep\@, "\n"
        .else
        copy_rest \s, \sd, \d, \m, \md, \t, \td, \tw, \tb, "\moved", \done, .Lstep\@, "\n"
        .endif
        .endm

/* copy_str past its first blocks: it starts with the source \s (not rcx) near the end of its
 * page; \step goes on with \m bytes copied. */
        .macro  copy_rest s, sd, d, m, md, t, td, tw, tb, moved, done, step, n
        movq    \s, %rcx
        andq    $-16, %rcx
        movdqa  (%rcx), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, \md
        btsl    $16, \md
        movl    \sd, %ecx
        andl    $15, %ecx
        shrl    %cl, \md
        bsfl    \md, \md
        incl    \md                     /* up to the terminator, or one more than the block has */
        copy_bound \m, \n
        negl    %ecx
        addl    $16, %ecx               /* the block's bytes from \s */
        cmpq    %rcx, \m
        jbe     .Llast\@
        movq    %rcx, \m
        copy32  \d, \s, \m, \t, \td, \tw, \tb
\step\():
        addq    \m, \s
        addq    \m, \d
        .ifnb   \n
        subq    \m, \n
        .endif
.Lgroups\@:
        .ifnb   \n
        cmpq    $64, \n
        jb      .Lone\@
        .endif
        testl   $63, \sd
        jnz     .Lone\@
        rz_save xmm2, xmm3, xmm4, xmm5
        leaq    -208(%rsp), %rsp        /* below the red zone: the second group's registers, zeros */
        .irp    r, 6, 7, 8, 9, 10
        movdqu  %xmm\r, 16 * (\r - 6)(%rsp)
        .endr
        pxor    %xmm10, %xmm10
        group_load \s, 0, 0, 2, 3, 4
        .p2align 4
.Lgroup\@:
        group_step \s, \d, \md, \n, 0, 2, 3, 4, 6, 7, 8, 9, .Lhit_a\@, .Llast_a\@
        group_step \s, \d, \md, \n, 6, 7, 8, 9, 0, 2, 3, 4, .Lhit_b\@, .Llast_b\@
        jmp     .Lgroup\@
.Llast_b\@:
        group_store \s, \d, \n, 6, 7, 8, 9
        jmp     .Lpipe_out\@
.Llast_a\@:
        group_store \s, \d, \n, 0, 2, 3, 4
.Lpipe_out\@:
        pipe_leave
.Lgroups_end\@:
        rz_restore xmm2, xmm3, xmm4, xmm5
        .ifnb   \n
        testq   \n, \n
        jz      .Lleave\@
        .endif
.Lone\@:
        copy_block movdqa, 0, \s, \d, \md, \n, .Lblock_end\@
        addq    $16, \s
        addq    $16, \d
        .ifnb   \n
        subq    $16, \n
        .endif
        jmp     .Lgroups\@
.Lhit_b\@:
        movdqa  %xmm6, %xmm0
        movdqa  %xmm7, %xmm2
        movdqa  %xmm8, %xmm3
        movdqa  %xmm9, %xmm4
.Lhit_a\@:
        pipe_leave
        pxor    %xmm5, %xmm5
        pcmpeqb %xmm0, %xmm5
        pmovmskb %xmm5, \md
        testl   \md, \md
        jnz     .Lfirst_hit\@
        movdqu  %xmm0, (\d)
        pxor    %xmm5, %xmm5
        pcmpeqb %xmm2, %xmm5
        pmovmskb %xmm5, \td
        pxor    %xmm5, %xmm5
        pcmpeqb %xmm3, %xmm5
        pmovmskb %xmm5, \md
        shll    $16, \md
        orl     \td, \md
        pxor    %xmm5, %xmm5
        pcmpeqb %xmm4, %xmm5
        pmovmskb %xmm5, \td
        shlq    $32, \t
        orq     \t, \m
        bsfq    \m, \m                  /* the terminator's place after the first block */
        cmpl    $16, \md
        jb      .Lpiece\@
        movdqu  %xmm2, 16(\d)
        cmpl    $32, \md
        jb      .Lpiece\@
        movdqu  %xmm3, 32(\d)
.Lpiece\@:
        addl    $17, \md                 /* the bytes up to it, 17 to 64 */
        movdqu  -16(\s,\m), %xmm0
        movdqu  %xmm0, -16(\d,\m)
        rz_restore xmm2, xmm3, xmm4, xmm5
        addq    \m, \d
        .ifnb   \n
        subq    \m, \n
        .endif
        jmp     .Lleave\@
.Lfirst_hit\@:
        rz_restore xmm2, xmm3, xmm4, xmm5
        jmp     .Lone\@
.Lblock_end\@:
        copy_len \m, \md, 0, \n
.Llast\@:
        copy32  \d, \s, \m, \t, \td, \tw, \tb
        addq    \m, \d
        .ifnb   \n
        subq    \m, \n
        .endif
.Lleave\@:
        rz_restore \moved
        jmp     \done
        .endm

/* The red zone of a copy, which goes on into no body: the general registers it changes, xmm0 and
 * the group loop's xmm2-5. */
        .macro  copy_layout gprs
        rz_layout "\gprs", "xmm0 xmm2 xmm3 xmm4 xmm5", -128
        .endm

/* strncpy and stpncpy: rax destination, rdx source, r8 count. With i the terminator's index,
 * min(i + 1, count) bytes are copied; rax moves on by that many (stpncpy: to the terminator
 * written, if one was) and r8 keeps what is left of the count from rax. strncpy writes a padding
 * of up to ORU_STR_PAD_SHORT zeros itself, leaving rax at the end of the count and r8 zero. */
        .macro  ncopy F, name, stp
        .globl  __zyrel_\F\()_\name
        .type   __zyrel_\F\()_\name, @function
        .p2align 4
__zyrel_\F\()_\name:
        testq   %r8, %r8
        jz      .Lnone\@
        copy_layout "r9 r10 rdx rcx"
        rz_save r9, r10, xmm0
        copy_str %rdx, %edx, %rax, %r9, %r9d, %r10, %r10d, %r10w, %r10b, "rdx, rcx", .Lcopied\@, %r8
.Lcopied\@:
        .if \stp
        testq   %r8, %r8
        jnz     .Lterm\@
        cmpb    $0, -1(%rax)
        jne     .Lend\@
.Lterm\@:
        decq    %rax
        incq    %r8
        .else
        testq   %r8, %r8
        jz      .Lend\@
        cmpq    $ORU_STR_PAD_SHORT, %r8
        ja      .Lend\@
        leaq    (%rax,%r8), %r9         /* the end of the count */
        zero_pad %rax, %r9, %r10
        movq    %r9, %rax
        xorl    %r8d, %r8d
        .endif
.Lend\@:
        rz_restore r9, r10, xmm0
.Lnone\@:
        ret
        .size   __zyrel_\F\()_\name, .-__zyrel_\F\()_\name
        .endm

/* rax = the terminator of the string at rax, found as strend finds it, the first aligned block
 * masked past the bytes before the string; \t (32 bits) is scratch, uses ecx and xmm0. */
        .macro  dest_end t, found
        movl    %eax, %ecx
        andl    $15, %ecx
        andq    $-16, %rax
        pxor    %xmm0, %xmm0
        pcmpeqb (%rax), %xmm0
        pmovmskb %xmm0, \t
        shrl    %cl, \t                 /* a count of 0 leaves the flags */
        testl   \t, \t
        jz      .Lscan\@
        bsfl    \t, \t
        addl    \t, %ecx
        addq    %rcx, %rax
        jmp     \found
.Lscan\@:
        end_scan \found
        .endm

/* strcpy (rcx source, rdx destination; nothing changes but memory), stpcpy (rax destination,
 * rdx source; rax = the terminator written) and strcat (rax destination, rdx source; nothing
 * changes but memory); strcat copies from the destination's terminator. */
        .macro  copy_family F
        .globl  __zyrel_\F\()_strcpy
        .type   __zyrel_\F\()_strcpy, @function
        .p2align 4
__zyrel_\F\()_strcpy:
        copy_layout "rdx r8 r9 rcx r10"
        rz_save rdx, r8, r9, xmm0
        copy_str %rcx, %ecx, %rdx, %r8, %r8d, %r9, %r9d, %r9w, %r9b, "rcx, r10", .L\F\()_strcpy_done, , %r10, %r10d
.L\F\()_strcpy_done:
        rz_restore rdx, r8, r9, xmm0
        ret
        .size   __zyrel_\F\()_strcpy, .-__zyrel_\F\()_strcpy

        .globl  __zyrel_\F\()_stpcpy
        .type   __zyrel_\F\()_stpcpy, @function
        .p2align 4
__zyrel_\F\()_stpcpy:
        copy_layout "r8 r9 rdx rcx"
        rz_save r8, r9, xmm0
        copy_str %rdx, %edx, %rax, %r8, %r8d, %r9, %r9d, %r9w, %r9b, "rdx, rcx", .L\F\()_stpcpy_done
.L\F\()_stpcpy_done:
        decq    %rax
        rz_restore r8, r9, xmm0
        ret
        .size   __zyrel_\F\()_stpcpy, .-__zyrel_\F\()_stpcpy

        .globl  __zyrel_\F\()_strcat
        .type   __zyrel_\F\()_strcat, @function
        .p2align 4
__zyrel_\F\()_strcat:
        copy_layout "rcx r8 r9 rax rdx"
        rz_save rcx, r8, r9, rax, xmm0
        dest_end %r8d, .L\F\()_strcat_end
.L\F\()_strcat_end:
        copy_str %rdx, %edx, %rax, %r8, %r8d, %r9, %r9d, %r9w, %r9b, "rdx", .L\F\()_strcat_done
.L\F\()_strcat_done:
        rz_restore rcx, r8, r9, rax, xmm0
        ret
        .size   __zyrel_\F\()_strcat, .-__zyrel_\F\()_strcat

/* strncat: rax destination, rdx source, r8 count; nothing changes but memory. */
        .globl  __zyrel_\F\()_strncat
        .type   __zyrel_\F\()_strncat, @function
        .p2align 4
__zyrel_\F\()_strncat:
        testq   %r8, %r8
        jz      .L\F\()_strncat_none
        copy_layout "rcx r8 r9 rax rdx"
        rz_save rcx, r8, r9, rax, xmm0
        dest_end %r9d, .L\F\()_strncat_end
.L\F\()_strncat_end:
        copy_str %rdx, %edx, %rax, %r9, %r9d, %rcx, %ecx, %cx, %cl, "rdx", .L\F\()_strncat_copied, %r8
.L\F\()_strncat_copied:
        testq   %r8, %r8
        jnz     .L\F\()_strncat_done
        cmpb    $0, -1(%rax)
        je      .L\F\()_strncat_done
        movb    $0, (%rax)              /* the count ran out before the terminator */
.L\F\()_strncat_done:
        rz_restore rcx, r8, r9, rax, xmm0
.L\F\()_strncat_none:
        ret
        .size   __zyrel_\F\()_strncat, .-__zyrel_\F\()_strncat

        ncopy   \F, strncpy, 0
        ncopy   \F, stpncpy, 1
        .endm

/* ---- strncmp: rax first string, rcx second, rdx count; eax the sign -------------------------
 * The first 64 bytes of both, where they lie in their pages, are compared here; the body goes
 * on from there. */

/* The 16 bytes at \off: the first one that differs or ends the first string decides (on to
 * \decided, eax = the difference); a decision at or past the count is a tie (on to \tie). */
        .macro  ncmp_block off, decided, tie
        movdqu  \off(%rax), %xmm0
        movdqu  \off(%rcx), %xmm1
        pcmpeqb %xmm0, %xmm1
        pminub  %xmm0, %xmm1            /* zero where they differ or the first string ends */
        pcmpeqb .Lzero16(%rip), %xmm1
        pmovmskb %xmm1, %r8d
        testl   %r8d, %r8d
        jz      .Lsame\@
        bsfl    %r8d, %r8d
        addq    $\off, %r8
        cmpq    %rdx, %r8
        jae     \tie
        movzbl  (%rax,%r8), %r9d
        movzbl  (%rcx,%r8), %r8d
        subl    %r8d, %r9d
        movl    %r9d, %eax
        jmp     \decided
.Lsame\@:
        .endm

        .macro  ncmp_family F
        .globl  __zyrel_\F\()_strncmp
        .type   __zyrel_\F\()_strncmp, @function
        .p2align 4
__zyrel_\F\()_strncmp:
        rz_layout "r8 r9", "xmm0 xmm1"
        rz_save r8, r9, xmm0, xmm1
        testq   %rdx, %rdx
        jz      .L\F\()_strncmp_tie
        in_page %eax, %r8d, 64, .L\F\()_strncmp_near
        in_page %ecx, %r8d, 64, .L\F\()_strncmp_near
        .irp    off, 0, 16, 32, 48
        ncmp_block \off, .L\F\()_strncmp_decided, .L\F\()_strncmp_tie
        cmpq    $\off + 16, %rdx
        jbe     .L\F\()_strncmp_tie
        .endr
        rz_restore r8, r9, xmm0, xmm1
        jmp     .L\F\()_strncmp_on
.L\F\()_strncmp_tie:
        xorl    %eax, %eax
.L\F\()_strncmp_decided:
        rz_restore r8, r9, xmm0, xmm1
        ret
.L\F\()_strncmp_near:
        rz_restore r8, r9, xmm0, xmm1
        jmp     .L\F\()_strncmp_slow
        .size   __zyrel_\F\()_strncmp, .-__zyrel_\F\()_strncmp
        .endm

/* ---- strcspn, strspn, strpbrk, SSE4.2: rcx the string, rdx the set --------------------------
 * A set of at most 16 bytes is loaded once and the whole string is compared with it in
 * registers: the 16 bytes from the string's start, then its aligned blocks, four per turn. A
 * longer set, and a set or a first block that would cross a page, go to the body. Uses eax, ecx,
 * xmm0 and xmm1. */

/* The exits of a comparison of a block with the set in xmm0 under \imm: on a byte that ends the
 * scan (ecx its index) on to \hit; for imm 0x02, on to \ended when the block holds the
 * terminator and no byte before it is in the set. */
        .macro  set_exits imm, hit, ended
        jc      \hit
        .if     \imm == 0x02
        jz      \ended
        .endif
        .endm

/* The aligned blocks after the one at rax, four per turn (their comparisons are independent, so
 * the next ones start while a block's index is still being computed), each loaded into xmm1
 * first (the comparison with a memory operand measured a third slower); on to \hit or \ended
 * with rax at the block that ends the scan. */
        .macro  set_scan imm, hit, ended
        .p2align 4
.Lturn\@:
        .irp    off, 16, 32, 48, 64
        movdqa  \off(%rax), %xmm1
        pcmpistri $\imm, %xmm1, %xmm0
        set_exits \imm, .Lhit\@_\off, .Lended\@_\off
        .endr
        addq    $64, %rax
        jmp     .Lturn\@
        .irp    off, 16, 32, 48, 64
.Lhit\@_\off:
        addq    $\off, %rax
        jmp     \hit
        .if     \imm == 0x02
.Lended\@_\off:
        addq    $\off, %rax
        jmp     \ended
        .endif
        .endr
        .endm

/* name: the entry point; imm: 0x02 (the first byte in the set; CF on a match, ZF on the block's
 * terminator) or 0x12 (the first byte not in it, the terminator included; CF on either);
 * addr=1: the result is an address, 0 on the terminator, else an offset from the start. SF
 * after a comparison says whether the set ends within its first 16 bytes. */
        .macro  set_entry name, slow, imm, addr
        .globl  \name
        .type   \name, @function
        .p2align 4
\name:
        rz_layout "rcx", "xmm0 xmm1"
        in_page %edx, %eax, 16, \slow
        in_page %ecx, %eax, 16, \slow
        rz_save rcx, xmm0, xmm1
        movq    %rcx, %rax
        movdqu  (%rdx), %xmm0
        movdqu  (%rax), %xmm1
        pcmpistri $\imm, %xmm1, %xmm0
        jns     .Lfull\@
.Lfirst\@:
        set_exits \imm, .Lhit0\@, .Lended0\@
        andq    $-16, %rax
        set_scan \imm, .Lhit\@, .Lended\@
.Lfull\@:
        cmpb    $0, 16(%rdx)            /* in the set's object: it has at least 16 bytes */
        jne     .Llong\@
        pcmpistri $\imm, %xmm1, %xmm0
        jmp     .Lfirst\@
.Llong\@:
        rz_restore rcx, xmm0, xmm1
        jmp     \slow
/* The exits: from the first block, rax the start (...0), or from the block at rax; xmm1 holds
 * the block. */
        .if     \imm == 0x02
        .if     \addr
.Lended0\@:
.Lended\@:
        xorl    %eax, %eax
        rz_restore rcx, xmm0, xmm1
        ret
        .else
.Lended0\@:
        pcmpistri $0x3a, %xmm1, %xmm1
        jmp     .Lhit0\@
.Lended\@:
        pcmpistri $0x3a, %xmm1, %xmm1
        .endif
        .endif
.Lhit\@:
        addq    %rcx, %rax
        .if     \addr == 0
        subq    .Lrz_rcx(%rsp), %rax
        .endif
        rz_restore rcx, xmm0, xmm1
        ret
.Lhit0\@:
        .if     \addr
        addq    %rcx, %rax
        .else
        movl    %ecx, %eax
        .endif
        rz_restore rcx, xmm0, xmm1
        ret
        .size   \name, .-\name
        .endm

        set_entry __zyrel_sse4_strcspn, .Lsse4_strcspn_on, 0x02, 0
        set_entry __zyrel_sse4_strspn, .Lsse4_strspn_on, 0x12, 0
        set_entry __zyrel_sse4_strpbrk, .Lsse4_strpbrk_on, 0x02, 1

/* ---- strcspn, strspn, strpbrk, SSE2: rcx the string, rdx the set ----------------------------
 * The entry measures the set: a set longer than 16 bytes goes to the C library's function of the
 * same name, called from here; a shorter one to the scan made for its length. */

/* The length of the set at rdx when it ends within its first 16 bytes (in eax, on to \short),
 * from its aligned block, the bytes before the set shifted out, and else the next aligned block
 * (the set goes on into it), whose first zero byte counts only at the first k + 1 places (k =
 * the set's place in its block). Uses ecx and xmm15, which the scans of sets up to 12 bytes
 * leave alone: a register kept twice in one call, here and in the scan, measured 15-20% slower
 * on short strings (two stores and reloads of it in a row). */
        .macro  set_len16 short
        movl    %edx, %ecx
        andl    $15, %ecx
        movq    %rdx, %rax
        andq    $-16, %rax
        pxor    %xmm15, %xmm15
        pcmpeqb (%rax), %xmm15
        pmovmskb %xmm15, %eax
        shrl    %cl, %eax               /* a count of 0 leaves the flags */
        bsfl    %eax, %eax
        jnz     \short
        movq    %rdx, %rax
        andq    $-16, %rax
        pxor    %xmm15, %xmm15
        pcmpeqb 16(%rax), %xmm15
        pmovmskb %xmm15, %eax
        bsfl    %eax, %eax
        jz      .Llong\@
        cmpl    %ecx, %eax
        ja      .Llong\@
        subl    %ecx, %eax
        addl    $16, %eax
        jmp     \short
.Llong\@:
        .endm

/* The scans of a set of \len bytes (0 to 16) at rdx, from the string at rax: rax = its first
 * byte that is (in=1) or is not (in=0) in the set, else its terminator; nothing else changes
 * but the flags. The set's bytes are broadcast once, the first 13 into xmm3-15 and the rest
 * into the frame; each aligned block of the string is compared with all of them, the results
 * ORed in a register and one mask taken per block. A terminator is never in the set, so in=0
 * stops there without a test of its own. */
        .macro  span_scan in, len
        .set    .Lmem, 0                /* broadcasts kept in the frame */
        .if     \len > 13
        .set    .Lmem, \len - 13
        .endif
        .p2align 4
.Lspan\in\()_\len:
        pushq   %rbp
        movq    %rsp, %rbp
        push_list rcx, r8
        andq    $-16, %rsp
        subq    $16 * (3 + \len), %rsp
        span_keep \len, 0
        .irp    j, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .if     \j < \len
        movzbl  \j(%rdx), %ecx
        imull   $0x01010101, %ecx, %ecx
        movd    %ecx, %xmm2
        .if     \j < 13
        span_bcast \j
        .else
        pshufd  $0, %xmm2, %xmm2
        movdqa  %xmm2, 16 * (\j - 13)(%rsp)
        .endif
        .endif
        .endr
        movl    %eax, %ecx
        andl    $15, %ecx               /* the bytes before the string in its block */
        andq    $-16, %rax
        span_block \in, \len, %r8d
        shrl    %cl, %r8d
        testl   %r8d, %r8d
        jz      .Lnext\@
        addq    %rcx, %rax
        bsfl    %r8d, %ecx
        jmp     .Lfound\@
        .p2align 4
.Lnext\@:
        addq    $16, %rax
        span_block \in, \len, %ecx
        jz      .Lnext\@
        bsfl    %ecx, %ecx
.Lfound\@:
        addq    %rcx, %rax
        span_keep \len, 1
        leaq    -16(%rbp), %rsp
        pop_list rcx, r8
        popq    %rbp
        ret
        .endm

/* The vector registers a scan of \len uses, kept in its frame above the broadcasts (load=0) or
 * taken back (load=1). */
        .macro  span_keep len, load
        .irp    r, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .if     \r < 3 + \len
        .if     \load
        movdqa  16 * (.Lmem + \r)(%rsp), %xmm\r
        .else
        movdqa  %xmm\r, 16 * (.Lmem + \r)(%rsp)
        .endif
        .endif
        .endr
        .endm

/* xmm2's low word, the set byte \j four times, to every word of xmm(3 + \j). */
        .macro  span_bcast j
        .irp    r, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .if     \r == 3 + \j
        pshufd  $0, %xmm2, %xmm\r
        .endif
        .endr
        .endm

/* The aligned block at rax against the broadcast set: \m = the mask of the bytes that end the
 * scan, ZF when it is empty. Uses xmm0-2. */
        .macro  span_block in, len, m
        movdqa  (%rax), %xmm0
        .if     \in
        pxor    %xmm1, %xmm1
        pcmpeqb %xmm0, %xmm1            /* the terminator */
        .elseif \len == 0
        pxor    %xmm1, %xmm1
        .endif
        .irp    r, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .if     \r < 3 + \len
        .if     \in == 0 && \r == 3
        movdqa  %xmm0, %xmm1
        pcmpeqb %xmm3, %xmm1
        .else
        movdqa  %xmm0, %xmm2
        pcmpeqb %xmm\r, %xmm2
        por     %xmm2, %xmm1
        .endif
        .endif
        .endr
        .irp    j, 13, 14, 15
        .if     \j < \len
        movdqa  16 * (\j - 13)(%rsp), %xmm2
        pcmpeqb %xmm0, %xmm2
        por     %xmm2, %xmm1
        .endif
        .endr
        pmovmskb %xmm1, \m
        .if     \in == 0
        xorl    $0xffff, \m            /* ZF on no byte outside the set */
        .else
        testl   \m, \m
        .endif
        .endm

/* The scans, and their table by set length: in=1 from entry 0, in=0 from entry 17 (offsets from
 * the table; the bodies reach the same scans through it). */
        .irp    in, 1, 0
        .irp    len, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
        span_scan \in, \len
        .endr
        .endr
        .section .rodata
        .p2align 3
        .globl  __liboru_sse2_spans
        .hidden __liboru_sse2_spans
__liboru_sse2_spans:
        .irp    in, 1, 0
        .irp    len, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
        .long   .Lspan\in\()_\len - __liboru_sse2_spans
        .endr
        .endr
        .text

/* in: which scans (as span_scan); \libc: the C library's function; how: the result, as
 * thunk_result's span or brk. */
        .macro  set_entry2 name, in, libc, how
        .globl  \name
        .type   \name, @function
        .p2align 4
\name:
        rz_layout "rcx", "xmm15"
        rz_save rcx, xmm15
        set_len16 .Lshort\@
        rz_restore rcx, xmm15
        c_call  \libc
.Lshort\@:
        rz_restore rcx, xmm15
        pushq   %r8
        leaq    __liboru_sse2_spans(%rip), %r8
        movslq  4 * 17 * (1 - \in)(%r8,%rax,4), %rax
        addq    %rax, %r8
        movq    %rcx, %rax
        call    *%r8
        popq    %r8
        .ifc    \how, span
        subq    %rcx, %rax
        .else
        cmpb    $0, (%rax)
        jne     .Lret\@
        xorl    %eax, %eax
        .endif
.Lret\@:
        ret
        .size   \name, .-\name
        .endm

        set_entry2 __zyrel_sse2_strcspn, 1, strcspn, span
        set_entry2 __zyrel_sse2_strspn, 0, strspn, span
        set_entry2 __zyrel_sse2_strpbrk, 1, strpbrk, brk

/* ---- the thunks into the bodies of both families (F is the family prefix) -------------------- */
/* The SSE4.2 set routines' bodies take what their entry leaves: a long set or a page near. The
 * SSE2 ones have none: their entry points scan or call the C library themselves. */
#define SET_ROUTINES_sse4(F) \
SLOW(.L##F##_strcspn_on, __liboru_##F##_strcspn_body, ); \
SLOW(.L##F##_strspn_on, __liboru_##F##_strspn_body, ); \
SLOW(.L##F##_strpbrk_on, __liboru_##F##_strpbrk_body, )
#define SET_ROUTINES_sse2(F)

#define FAMILY(F) \
SLOW(.L##F##_strncmp_slow, __liboru_##F##_strncmp_body, movq %rdx, %r8; movq %rcx, %rdx; movq %rax, %rcx); \
SLOW(.L##F##_strncmp_on, __liboru_##F##_strncmp_body, movq %rdx, %r8; subq $64, %r8; leaq 64(%rcx), %rdx; \
     leaq 64(%rax), %rcx); \
SET_ROUTINES_##F(F); \
THUNK(__zyrel_##F##_strtok, __liboru_##F##_strtok_body, ); \
THUNK(__zyrel_##F##_strdup, __liboru_##F##_strdup_body, )

        copy_family sse4
        copy_family sse2
        ncmp_family sse4
        ncmp_family sse2
FAMILY(sse4)
FAMILY(sse2)

/* ---- the SSSE3 copies: rdi destination, rsi source, r8 count; the result in rax -------------
 * Complete copies for any alignment. The first 16 source bytes are looked at once (from their
 * aligned block near the end of a page); a string that ends there is copied with straight-line
 * code. Past them the destination goes on at its next 16-byte boundary and every stored block is
 * put together from two aligned source blocks by a byte-align, one loop per source misalignment.
 * The loops work on rdx (the next source byte), rcx (the next destination byte, aligned) and,
 * bounded, r9 (the end of the count in the
 * destination). rax is 0 for the routine that returns the destination and all ones for the one
 * that returns where the copy ended: the pair shares its code. */

/* One block: the source's next aligned block is tested first; on a zero byte, r10d = its mask
 * and on to \hit; otherwise the 16 destination bytes it completes are stored (byte \S of the
 * block before it first). Uses xmm0, xmm2. */
        .macro  ssse3_step S, hit
        movdqa  16-\S(%rdx), %xmm2
        pxor    %xmm0, %xmm0
        pcmpeqb %xmm2, %xmm0
        pmovmskb %xmm0, %r10d
        testl   %r10d, %r10d
        jnz     \hit
        .if     \S
        palignr $\S, -\S(%rdx), %xmm2
        movdqa  %xmm2, (%rcx)
        .else
        movdqa  (%rdx), %xmm0
        movdqa  %xmm0, (%rcx)
        .endif
        addq    $16, %rdx
        addq    $16, %rcx
        .endm

/* The loop of source misalignment \S: groups of four blocks, each group tested as a whole (a
 * byte minimum) before any of it is stored. r11 counts the groups that lie before the page's end
 * (bounded: that leave more than 64 bytes of the count); where none does, one block goes on its
 * own (bounded: blocks while more than 16 bytes of the count are left, then on to \out). The
 * group with a zero byte goes block by block up to it (on to \hit). */
        .macro  ssse3_loop S, bounded, hit, out
.Lcount\@:
        leal    16-\S(%rdx), %r10d
        andl    $4095, %r10d
        movl    $4096, %r11d
        subl    %r10d, %r11d
        shrl    $6, %r11d
        .if     \bounded
        movq    %r9, %r10
        subq    %rcx, %r10
        decq    %r10
        shrq    $6, %r10
        jz      .Lsingle\@
        cmpq    %r10, %r11
        cmova   %r10, %r11
        .endif
        testl   %r11d, %r11d
        jz      .Lstep\@
        .p2align 4
.Lgroup\@:
        movdqa  16-\S(%rdx), %xmm1
        movdqa  32-\S(%rdx), %xmm2
        movdqa  48-\S(%rdx), %xmm3
        movdqa  64-\S(%rdx), %xmm4
        movdqa  %xmm1, %xmm0
        pminub  %xmm2, %xmm0
        pminub  %xmm3, %xmm0
        pminub  %xmm4, %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %r10d
        testl   %r10d, %r10d
        jnz     .Lfind\@
        .if     \S
        palignr $\S, %xmm3, %xmm4
        movdqa  %xmm4, 48(%rcx)
        palignr $\S, %xmm2, %xmm3
        movdqa  %xmm3, 32(%rcx)
        palignr $\S, %xmm1, %xmm2
        movdqa  %xmm2, 16(%rcx)
        palignr $\S, -\S(%rdx), %xmm1
        movdqa  %xmm1, (%rcx)
        .else
        movdqa  (%rdx), %xmm0
        movdqa  %xmm0, (%rcx)
        movdqa  %xmm1, 16(%rcx)
        movdqa  %xmm2, 32(%rcx)
        movdqa  %xmm3, 48(%rcx)
        .endif
        addq    $64, %rdx
        addq    $64, %rcx
        decl    %r11d
        jnz     .Lgroup\@
        jmp     .Lcount\@
.Lstep\@:
        ssse3_step \S, \hit
        jmp     .Lcount\@
.Lfind\@:
        .rept   3
        ssse3_step \S, \hit
        .endr
        pxor    %xmm0, %xmm0            /* the group's last block holds the zero byte */
        pcmpeqb 16-\S(%rdx), %xmm0
        pmovmskb %xmm0, %r10d
        jmp     \hit
        .if     \bounded
.Lsingle\@:
        movq    %r9, %r10
        subq    %rcx, %r10
        cmpq    $16, %r10
        jbe     \out
        ssse3_step \S, \hit
        jmp     .Lsingle\@
        .endif
        .endm

/* rax = rdi + ((\at - rdi) AND rax): the destination, or \at for the routine that returns where
 * the copy ended. */
        .macro  ssse3_result at
        subq    %rdi, \at
        andq    \at, %rax
        addq    %rdi, %rax
        .endm

/* The end of a copy from rdx to rcx, r10 the terminator in the source: the 1 to 32 bytes up to
 * it (bounded: at most the rest of the count; r10 all ones when the count ends first). More than
 * 16 bytes are already behind, so one move ends at the last byte, and a second starts at rdx when
 * they are over 16. Then the result, the padding and the vector registers \xmms restored. */
        .macro  ssse3_end bounded, xmms:vararg
        subq    %rdx, %r10
        incq    %r10
        .if     \bounded
        movq    %r9, %r11
        subq    %rcx, %r11
        cmpq    %r11, %r10
        cmova   %r11, %r10
        .endif
        cmpq    $16, %r10
        jbe     .Lone\@
        movdqu  (%rdx), %xmm0
        movdqu  %xmm0, (%rcx)
.Lone\@:
        movdqu  -16(%rdx,%r10), %xmm0
        movdqu  %xmm0, -16(%rcx,%r10)
        addq    %rcx, %r10              /* just after the last byte copied */
        .if     \bounded
        xorl    %r11d, %r11d
        cmpb    $0, -1(%r10)
        sete    %r11b
        negq    %r11
        addq    %r10, %r11
        ssse3_result %r11
        zero_pad %r10, %r9, %r11
        rz_restore rcx, rdx, r9, r10, r11, \xmms
        .else
        decq    %r10
        ssse3_result %r10
        rz_restore rcx, rdx, r10, r11, \xmms
        .endif
        ret
        .endm

/* str/stp: strcpy and stpcpy, or (bounded) strncpy and stpncpy. */
        .macro  ssse3_copy bounded, str, stp
        .globl  __zyrel_ssse3_\stp
        .type   __zyrel_ssse3_\stp, @function
        .p2align 4
__zyrel_ssse3_\stp:
        movq    $-1, %rax
        jmp     .Lbody\@
        .size   __zyrel_ssse3_\stp, .-__zyrel_ssse3_\stp

        .globl  __zyrel_ssse3_\str
        .type   __zyrel_ssse3_\str, @function
        .p2align 4
__zyrel_ssse3_\str:
        xorl    %eax, %eax
.Lbody\@:
        rz_layout "rcx rdx r9 r10 r11", "xmm0 xmm1 xmm2 xmm3 xmm4", -128
        .if     \bounded
        testq   %r8, %r8
        jz      .Lnothing\@
        rz_save rcx, rdx, r9, xmm0
        .else
        rz_save rcx, rdx, xmm0
        .endif
        /* ecx = the zero bytes among the first 16 (bounded: the last byte of a count up to 16 as
         * one too) */
        movl    %esi, %ecx
        andl    $4095, %ecx
        cmpl    $4096 - 16, %ecx
        ja      .Lnear\@
        movdqu  (%rsi), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
.Lhead\@:
        .if     \bounded
        cmpq    $16, %r8
        ja      .Lcounted\@
        leal    -1(%r8), %edx
        btsl    %edx, %ecx
.Lcounted\@:
        .endif
        testl   %ecx, %ecx
        jz      .Llong\@
        bsfl    %ecx, %ecx
        incl    %ecx
        copy32  %rdi, %rsi, %rcx, %rdx, %edx, %dx, %dl
        .if     \bounded
        leaq    (%rdi,%rcx), %rdx       /* just after the last byte copied */
        xorl    %ecx, %ecx
        cmpb    $0, -1(%rdx)
        sete    %cl
        negq    %rcx
        addq    %rdx, %rcx
        ssse3_result %rcx
        leaq    (%rdi,%r8), %r9
        zero_pad %rdx, %r9, %rcx
        rz_restore rcx, rdx, r9, xmm0
        .else
        leaq    -1(%rdi,%rcx), %rcx
        ssse3_result %rcx
        rz_restore rcx, rdx, xmm0
        .endif
        ret
        .if     \bounded
.Lnothing\@:
        movq    %rdi, %rax
        ret
        .endif

.Lnear\@:                               /* the 16 bytes cross a page: from their aligned blocks */
        movq    %rsi, %rdx
        andq    $-16, %rdx
        pxor    %xmm0, %xmm0
        pcmpeqb (%rdx), %xmm0
        pmovmskb %xmm0, %edx
        movl    %esi, %ecx
        andl    $15, %ecx
        shrl    %cl, %edx
        jnz     .Lnear_mask\@
        negl    %ecx
        addl    $16, %ecx               /* the bytes in the first page */
        .if     \bounded
        cmpq    %rcx, %r8               /* the next block only when the count reaches it */
        jbe     .Lnear_mask\@
        .endif
        movq    %rsi, %rdx
        andq    $-16, %rdx
        pxor    %xmm0, %xmm0
        pcmpeqb 16(%rdx), %xmm0
        pmovmskb %xmm0, %edx
        shll    %cl, %edx
        movzwl  %dx, %edx
.Lnear_mask\@:
        movl    %edx, %ecx
        jmp     .Lhead\@

.Llong\@:                               /* no zero byte in the first 16 (bounded: a count above 16) */
        rz_save r10, r11
        movdqu  (%rsi), %xmm0
        movdqu  %xmm0, (%rdi)
        .if     \bounded
        leaq    (%rdi,%r8), %r9
        .endif
        movq    %rsi, %rdx
        movq    %rdi, %rcx
        movq    %rsi, %r11
        andq    $-16, %r11
        pxor    %xmm0, %xmm0
        pcmpeqb 16(%r11), %xmm0
        pmovmskb %xmm0, %r10d
        testl   %r10d, %r10d
        jnz     .Lshort\@
        rz_save xmm1, xmm2, xmm3, xmm4
        leaq    16(%rdi), %rcx
        andq    $-16, %rcx
        movq    %rcx, %rdx
        subq    %rdi, %rdx
        addq    %rsi, %rdx
        movl    %edx, %r10d
        andl    $15, %r10d
        leaq    .Ltable\@(%rip), %r11
        movslq  (%r11,%r10,4), %r10
        addq    %r11, %r10
        jmp     *%r10
        .p2align 2
.Ltable\@:
        .irp    S, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .long   .Lssse3_\bounded\()_\S - .Ltable\@
        .endr
        .irp    S, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        .p2align 4
.Lssse3_\bounded\()_\S:
        ssse3_loop \S, \bounded, .Lhit\@, .Lout\@
        .endr

.Lshort\@:                              /* the terminator in the aligned block after the first */
        bsfl    %r10d, %r10d
        leaq    16(%r11,%r10), %r10
        ssse3_end \bounded, xmm0

        .if     \bounded
.Lout\@:                                /* at most 16 bytes of the count left */
        movq    %rdx, %r11
        andq    $-16, %r11
        addq    $16, %r11               /* the next block, looked at only when the count reaches it */
        movq    %r11, %r10
        subq    %rdx, %r10
        addq    %rcx, %r10
        cmpq    %r9, %r10
        jae     .Lran_out\@
        pxor    %xmm0, %xmm0
        pcmpeqb (%r11), %xmm0
        pmovmskb %xmm0, %r10d
        testl   %r10d, %r10d
        jnz     .Lhit\@
.Lran_out\@:
        movq    $-1, %r10
        jmp     .Lfinish\@
        .endif

.Lhit\@:                                /* r10d: the zero bytes of the block after rdx's */
        bsfl    %r10d, %r10d
        movq    %rdx, %r11
        andq    $-16, %r11
        leaq    16(%r11,%r10), %r10     /* the terminator */
.Lfinish\@:
        ssse3_end \bounded, xmm0, xmm1, xmm2, xmm3, xmm4
        .size   __zyrel_ssse3_\str, .-__zyrel_ssse3_\str
        .endm

        ssse3_copy 0, strcpy, stpcpy
        ssse3_copy 1, strncpy, stpncpy

/* atoi, atol and atoll are one routine. */
THUNK(__zyrel_sse4_atoll, __liboru_sse4_atoi_body, )
        .globl  __zyrel_sse4_atoi
        .type   __zyrel_sse4_atoi, @function
        .set    __zyrel_sse4_atoi, __zyrel_sse4_atoll
        .globl  __zyrel_sse4_atol
        .type   __zyrel_sse4_atol, @function
        .set    __zyrel_sse4_atol, __zyrel_sse4_atoll

/* uintptr_t __liboru_str_call(const StrCall *k), ms_abi: calls k->fn(k->a, k->b, k->c) under the
 * platform convention for a body. The callee may change rsi, rdi, r9-r11 and every vector
 * register, which the body expects kept (r9-r11 and xmm1-5 are reserved in the body units,
 * xmm6-15 and rsi/rdi are ms_abi-saved). */
        .globl  __liboru_str_call
        .hidden __liboru_str_call
        .type   __liboru_str_call, @function
        .p2align 4
__liboru_str_call:
        c_frame_enter "rsi, rdi, r9, r10, r11", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"
        movq    8(%rcx), %rdi
        movq    16(%rcx), %rsi
        movq    24(%rcx), %rdx
        call    *(%rcx)
        c_frame_leave "rsi, rdi, r9, r10, r11", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"
        ret
        .size   __liboru_str_call, .-__liboru_str_call

        .section .note.GNU-stack,"",@progbits
