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

/* The aligned block at \off(\p): on a zero byte, \p = its address and on to \found. With
 * last=1 the block is known to hold one. Uses xmm0. */
        .macro  zero_block off, p, found, t=%ecx, tq=%rcx, last=0
        pxor    %xmm0, %xmm0
        pcmpeqb \off(\p), %xmm0
        pmovmskb %xmm0, \t
        .if     \last == 0
        testl   \t, \t
        jz      .Lnone\@
        .endif
        bsfl    \t, \t
        leaq    \off(\p,\tq), \p
        jmp     \found
.Lnone\@:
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

/* The terminator after the aligned block at rax, the bytes up to it being string bytes: four
 * blocks in a row (short strings end there), single blocks up to a 64-byte boundary, then groups
 * of four, the one with the zero byte block by block. rax = the terminator, on to \found. */
        .macro  end_scan found
        .irp    off, 16, 32, 48, 64
        zero_block \off, %rax, \found
        .endr
        addq    $80, %rax
.Lhead\@:
        testb   $63, %al
        jz      .Lgroups\@
        zero_block 0, %rax, \found
        addq    $16, %rax
        jmp     .Lhead\@
        .p2align 4
.Lgroups\@:
        zero_group %rax, .Lhit\@
        addq    $64, %rax
        jmp     .Lgroups\@
.Lhit\@:
        .irp    off, 0, 16, 32
        zero_block \off, %rax, \found
        .endr
        zero_block 48, %rax, \found, last=1
        .endm

/* The same bounded by the limit in rcx: a block is read only when it starts below the limit, a
 * group only when its last block does; on to \over when the next block would start at or beyond
 * the limit. Uses r8; the group loop keeps xmm2 (zeros there) in the routine's red zone (a zero
 * operand in memory costs the loop a fifth load). */
        .macro  nend_scan found, over
        .irp    off, 16, 32, 48, 64
        leaq    \off(%rax), %r8
        cmpq    %rcx, %r8
        jae     \over
        zero_block \off, %rax, \found, %r8d, %r8
        .endr
        addq    $80, %rax
.Lhead\@:
        cmpq    %rcx, %rax
        jae     \over
        testb   $63, %al
        jz      .Lgroup\@
.Lone\@:
        zero_block 0, %rax, \found, %r8d, %r8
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
        .endm

/* The aligned block at \off(%rax) tested for the character (every byte of \cv) or a zero byte:
 * on either, rax = the character's address, or 0 when the terminator comes first, and on to
 * \found; a zero character finds the terminator. Uses xmm0 and ecx. */
        .macro  chr_block off, cv, found
        movdqa  \off(%rax), %xmm0
        pxor    \cv, %xmm0
        pminub  \off(%rax), %xmm0      /* zero where the byte is the character or zero */
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jz      .Lnone\@
        bsfl    %ecx, %ecx
        leaq    \off(%rax,%rcx), %rax
        movd    \cv, %ecx
        cmpb    %cl, (%rax)             /* the character (also when it is zero), or the terminator */
        je      \found
        xorl    %eax, %eax
        jmp     \found
.Lnone\@:
        .endm

/* From rax + 48 on (the blocks before it hold neither the character nor a zero byte): single
 * blocks up to a 64-byte boundary, then groups of four blocks, each loaded once, turned into zero
 * bytes where the character or a zero byte is and folded with a byte minimum into one mask per
 * group; the group with a hit block by block. On to \found as chr_block; xmm2-5 are kept in the
 * routine's red zone while the loop uses them. */
        .macro  chr_scan cv, found
        chr_block 16, \cv, \found
        chr_block 32, \cv, \found
        addq    $48, %rax
.Lhead\@:
        testb   $63, %al
        jz      .Lgroups\@
        chr_block 0, \cv, \found
        addq    $16, %rax
        jmp     .Lhead\@
.Lgroups\@:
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
        .irp    off, -64, -48, -32, -16
        chr_block \off, \cv, \found
        .endr
        .endm

/* strrchr's block at \off(\p) (SSE2, the character in every byte of xmm1): its matches up to its
 * first zero byte; the last of them becomes the result in rax. On to \ended when the block holds
 * the terminator. Uses xmm0, ecx and r8-r9. */
        .macro  rchr_block off, p, ended, cv=%xmm1
        pxor    %xmm0, %xmm0
        pcmpeqb \off(\p), %xmm0
        pmovmskb %xmm0, %r8d
        movdqa  \off(\p), %xmm0
        pcmpeqb \cv, %xmm0
        pmovmskb %xmm0, %ecx
        leal    -1(%r8), %r9d
        xorl    %r8d, %r9d
        andl    %r9d, %ecx
        jz      .Lnone\@
        bsrl    %ecx, %ecx
        leaq    \off(\p,%rcx), %rax
.Lnone\@:
        testl   %r8d, %r8d
        jnz     \ended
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
        rz_layout "rcx", "xmm0"
        rz_save rcx, xmm0
        end_scan .Lstrend_found
.Lstrend_found:
        rz_restore rcx, xmm0
        ret
        .size   __zyrel_sse2_strend, .-__zyrel_sse2_strend

        .globl  __zyrel_sse2_strlen
        .type   __zyrel_sse2_strlen, @function
        .p2align 6
__zyrel_sse2_strlen:
        testb   $15, %al
        jnz     .Lstrlen_body
        rz_layout "rcx", "xmm0"
        rz_save rcx, xmm0
        end_scan .Lstrlen_found
.Lstrlen_found:
        subq    %rdx, %rax
        rz_restore rcx, xmm0
        ret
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
        nend_scan .Lstrnlen_found, .Lstrnlen_over
.Lstrnlen_found:
        subq    %rcx, %rax              /* the zero byte's offset from start + max ... */
        addq    %rdx, %rax              /* ... plus max: the length */
        cmpq    %rdx, %rax
        cmova   %rdx, %rax
        rz_restore r8, xmm0
        ret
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
        chr_scan %xmm6, .Lsse4_strchr_found
.Lsse4_strchr_found:
        rz_restore rcx, xmm0, xmm6
        ret
        .size   __zyrel_sse4_strchr, .-__zyrel_sse4_strchr

        .globl  __zyrel_sse2_strchr
        .type   __zyrel_sse2_strchr, @function
        .p2align 6
__zyrel_sse2_strchr:
        rz_layout "rcx", "xmm0 xmm2 xmm3 xmm4 xmm5"
        rz_save rcx, xmm0
        chr_scan %xmm1, .Lsse2_strchr_found
.Lsse2_strchr_found:
        rz_restore rcx, xmm0
        ret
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

/* ---- short copies ----------------------------------------------------------------------------
 * Where the 32 bytes from the source lie in its page, one look at them finds the terminator; a
 * string that ends there (or a count that runs out there) is copied at once. Chunks of 32 bytes
 * that hold no zero byte are copied whole up to COPY_SHORT bytes; past that the body goes on from
 * the offset reached (left at RZ_ON), with the inputs as they came. */
#define COPY_SHORT 512

/* ecx = index of the first zero byte of the 32 bytes at (\src), or 32. Uses \t (32-bit) and xmm0. */
        .macro  zero_index32 src, t
        movdqu  (\src), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        movdqu  16(\src), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, \t
        shll    $16, \t
        orl     \t, %ecx
        btsq    $32, %rcx
        bsfq    %rcx, %rcx
        .endm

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

/* Zeros \n bytes from \d with overlapping 16-byte stores (pieces below 16); \t is scratch,
 * uses xmm0. */
        .macro  zero_tail d, n, t
        pxor    %xmm0, %xmm0
        cmpq    $16, \n
        jb      .Lbelow16\@
        leaq    -16(\d,\n), \t
.Lloop\@:
        movdqu  %xmm0, (\d)
        addq    $16, \d
        cmpq    \t, \d
        jb      .Lloop\@
        movdqu  %xmm0, (\t)
        jmp     .Ldone\@
.Lbelow16\@:
        cmpq    $8, \n
        jb      .Lbelow8\@
        movq    $0, (\d)
        movq    $0, -8(\d,\n)
        jmp     .Ldone\@
.Lbelow8\@:
        cmpq    $4, \n
        jb      .Lbelow4\@
        movl    $0, (\d)
        movl    $0, -4(\d,\n)
        jmp     .Ldone\@
.Lbelow4\@:
        testq   \n, \n
        jz      .Ldone\@
        movb    $0, (\d)
        cmpq    $1, \n
        je      .Ldone\@
        movb    $0, 1(\d)
        movb    $0, -1(\d,\n)
.Ldone\@:
        .endm

/* The 32 bytes at \s (in its page): on to \has_zero when they hold a zero byte; else they are in
 * xmm0 and xmm2, for chunk_store. Uses xmm3 and ecx. */
        .macro  chunk_load src, has_zero
        movdqu  (\src), %xmm0
        movdqu  16(\src), %xmm2
        movdqa  %xmm0, %xmm3
        pminub  %xmm2, %xmm3
        pcmpeqb .Lzero16(%rip), %xmm3
        pmovmskb %xmm3, %ecx
        testl   %ecx, %ecx
        jnz     \has_zero
        .endm
        .macro  chunk_store dst
        movdqu  %xmm0, (\dst)
        movdqu  %xmm2, 16(\dst)
        .endm

/* strncpy and stpncpy: rax destination, rdx source, r8 count. With i the terminator's index,
 * min(i + 1, count) bytes are copied; rax moves on by that many (stpncpy: to the terminator
 * written, if one was) and r8 keeps what is left of the count. strncpy writes a padding of up
 * to ORU_STR_PAD_SHORT zeros itself, leaving rax at the end of the count and r8 zero. */
        .macro  ncopy F, name, stp
        .globl  __zyrel_\F\()_\name
        .type   __zyrel_\F\()_\name, @function
        .p2align 4
__zyrel_\F\()_\name:
        rz_layout "rcx r9 r10 r11", "xmm0 xmm2 xmm3"
        rz_save rcx, r9, r10, r11, xmm0, xmm2, xmm3
        xorl    %r10d, %r10d            /* offset */
.Lchunk\@:
        leaq    (%rdx,%r10), %r11       /* source chunk */
        in_page %r11d, %ecx, 32, .Lon\@
        movq    %r8, %r9
        subq    %r10, %r9               /* count left */
        cmpq    $32, %r9
        jbe     .Llast\@
        chunk_load %r11, .Llast\@
        leaq    (%rax,%r10), %r9
        chunk_store %r9
        addq    $32, %r10
        cmpq    $COPY_SHORT, %r10
        jb      .Lchunk\@
.Lon\@:
        movq    %r10, RZ_ON
        rz_restore rcx, r9, r10, r11, xmm0, xmm2, xmm3
        jmp     .L\F\()_\name\()_on
.Llast\@:
        zero_index32 %r11, %r9d
        movq    %r8, %r9
        subq    %r10, %r9
        incq    %rcx
        cmpq    %r9, %rcx
        cmova   %r9, %rcx               /* bytes to copy: at most 32 */
        addq    %rax, %r10              /* destination chunk */
        copy32  %r10, %r11, %rcx, %r9, %r9d, %r9w, %r9b
        leaq    (%r10,%rcx), %r9        /* just after the last byte written */
        .if \stp
        testq   %rcx, %rcx
        jz      .Lend\@
        cmpb    $0, -1(%r9)
        jne     .Lend\@
        decq    %r9
        .else
        leaq    (%rax,%r8), %r10        /* the end of the count */
        movq    %r10, %rcx
        subq    %r9, %rcx               /* the padding */
        jz      .Lend\@
        cmpq    $ORU_STR_PAD_SHORT, %rcx
        ja      .Lend\@
        zero_tail %r9, %rcx, %r11
        movq    %r10, %r9
        .endif
.Lend\@:
        addq    %rax, %r8
        subq    %r9, %r8
        movq    %r9, %rax
        rz_restore rcx, r9, r10, r11, xmm0, xmm2, xmm3
        ret
        .size   __zyrel_\F\()_\name, .-__zyrel_\F\()_\name
        .endm

/* The chunk loop of strcpy, stpcpy and strcat: \s the source, \d the destination, both moving
 * on; \base what \d was at the start. On to \found at the chunk with the terminator; past the
 * short path on to \on with RZ_ON set. Uses r8, ecx, xmm0, xmm2 and xmm3. */
        .macro  copy_chunks s, d, base, found, on
.Lchunk\@:
        in_page \s\()d, %r8d, 32, .Lout\@
        chunk_load \s, \found
        chunk_store \d
        addq    $32, \s
        addq    $32, \d
        movq    \d, %r8
        subq    \base, %r8
        cmpq    $COPY_SHORT, %r8
        jb      .Lchunk\@
.Lout\@:
        movq    \d, %r8
        subq    \base, %r8
        movq    %r8, RZ_ON
        jmp     \on
        .endm

/* The chunk at \s with the terminator, up to and including it, to \d; rcx = the bytes copied.
 * Uses r8, r9 and xmm0. */
        .macro  copy_last s, d
        zero_index32 \s, %r8d
        incl    %ecx
        copy32  \d, \s, %rcx, %r9, %r9d, %r9w, %r9b
        .endm

/* strcpy (rcx source, rdx destination; nothing changes but memory), stpcpy (rax destination,
 * rdx source; rax = the terminator written) and strcat (rax destination, rdx source; nothing
 * changes but memory). strcat finds the destination's terminator as strend does, the first
 * aligned block masked past the bytes before the string; past the short path its body goes on
 * with the terminator's place at RZ_END. */
        .macro  copy_family F
        .globl  __zyrel_\F\()_strcpy
        .type   __zyrel_\F\()_strcpy, @function
        .p2align 4
__zyrel_\F\()_strcpy:
        rz_layout "rcx r8 r9 r10 r11", "xmm0 xmm2 xmm3"
        rz_save rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        movq    %rcx, %r10
        movq    %rdx, %r11
        copy_chunks %r10, %r11, %rdx, .L\F\()_strcpy_last, .L\F\()_strcpy_out
.L\F\()_strcpy_last:
        copy_last %r10, %r11
        rz_restore rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        ret
.L\F\()_strcpy_out:
        rz_restore rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        jmp     .L\F\()_strcpy_on
        .size   __zyrel_\F\()_strcpy, .-__zyrel_\F\()_strcpy

        .globl  __zyrel_\F\()_stpcpy
        .type   __zyrel_\F\()_stpcpy, @function
        .p2align 4
__zyrel_\F\()_stpcpy:
        rz_layout "rcx r8 r9 r10 r11", "xmm0 xmm2 xmm3"
        rz_save rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        movq    %rdx, %r10
        movq    %rax, %r11
        copy_chunks %r10, %r11, %rax, .L\F\()_stpcpy_last, .L\F\()_stpcpy_out
.L\F\()_stpcpy_last:
        copy_last %r10, %r11
        leaq    -1(%r11,%rcx), %rax
        rz_restore rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        ret
.L\F\()_stpcpy_out:
        rz_restore rcx, r8, r9, r10, r11, xmm0, xmm2, xmm3
        jmp     .L\F\()_stpcpy_on
        .size   __zyrel_\F\()_stpcpy, .-__zyrel_\F\()_stpcpy

        .globl  __zyrel_\F\()_strcat
        .type   __zyrel_\F\()_strcat, @function
        .p2align 4
__zyrel_\F\()_strcat:
        rz_layout "rcx r8 r9 r10 r11 rax", "xmm0 xmm2 xmm3"
        rz_save rcx, r8, r9, r10, r11, rax, xmm0, xmm2, xmm3
        movl    %eax, %ecx
        andl    $15, %ecx
        andq    $-16, %rax
        pxor    %xmm0, %xmm0
        pcmpeqb (%rax), %xmm0
        pmovmskb %xmm0, %r8d
        shrl    %cl, %r8d               /* a count of 0 leaves the flags */
        testl   %r8d, %r8d
        jz      .L\F\()_strcat_scan
        bsfl    %r8d, %r8d
        addl    %r8d, %ecx
        addq    %rcx, %rax
        jmp     .L\F\()_strcat_end
.L\F\()_strcat_scan:
        end_scan .L\F\()_strcat_end
.L\F\()_strcat_end:
        movq    %rdx, %r10
        movq    %rax, %r11
        copy_chunks %r10, %r11, %rax, .L\F\()_strcat_last, .L\F\()_strcat_out
.L\F\()_strcat_last:
        copy_last %r10, %r11
        rz_restore rcx, r8, r9, r10, r11, rax, xmm0, xmm2, xmm3
        ret
.L\F\()_strcat_out:
        movq    %rax, RZ_END
        rz_restore rcx, r8, r9, r10, r11, rax, xmm0, xmm2, xmm3
        jmp     .L\F\()_strcat_on
        .size   __zyrel_\F\()_strcat, .-__zyrel_\F\()_strcat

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
SLOW_AS(keep_rax, .L##F##_strcpy_on, __liboru_##F##_strcpy_body, addq RZ_ON_FRAME, %rcx; addq RZ_ON_FRAME, %rdx); \
SLOW(.L##F##_stpcpy_on, __liboru_##F##_stpcpy_body, movq RZ_ON_FRAME, %rcx; addq %rax, %rcx; \
     addq RZ_ON_FRAME, %rdx); \
SLOW_AS(count, .L##F##_strncpy_on, __liboru_##F##_strncpy_body, movq RZ_ON_FRAME, %rcx; addq %rax, %rcx; \
        addq RZ_ON_FRAME, %rdx; subq RZ_ON_FRAME, %r8); \
SLOW_AS(count, .L##F##_stpncpy_on, __liboru_##F##_stpncpy_body, movq RZ_ON_FRAME, %rcx; addq %rax, %rcx; \
        addq RZ_ON_FRAME, %rdx; subq RZ_ON_FRAME, %r8); \
SLOW_AS(keep_rax, .L##F##_strcat_on, __liboru_##F##_strcat_on_body, movq RZ_END_FRAME, %rcx; \
        addq RZ_ON_FRAME, %rcx; addq RZ_ON_FRAME, %rdx); \
THUNK_AS(keep_rax, __zyrel_##F##_strncat, __liboru_##F##_strncat_body, movq %rax, %rcx); \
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

/* The complete SSSE3 copies: rdi destination, rsi source, r8 count; the result in rax. */
THUNK(__zyrel_ssse3_strcpy, __liboru_ssse3_strcpy_body, movq %rdi, %rcx; movq %rsi, %rdx)
THUNK(__zyrel_ssse3_stpcpy, __liboru_ssse3_stpcpy_body, movq %rdi, %rcx; movq %rsi, %rdx)
THUNK(__zyrel_ssse3_strncpy, __liboru_ssse3_strncpy_body, movq %rdi, %rcx; movq %rsi, %rdx)
THUNK(__zyrel_ssse3_stpncpy, __liboru_ssse3_stpncpy_body, movq %rdi, %rcx; movq %rsi, %rdx)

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
