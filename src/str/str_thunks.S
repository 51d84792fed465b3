/* Register-interface thunks of the string families. Generated code calls these with its inputs in
 * the registers of each routine's interface and expects every register but the results unchanged.
 * A thunk keeps rcx, rdx, r8 and xmm0, moves the inputs into the argument registers of the body
 * (ms_abi: rcx, rdx, r8) and calls it; the body keeps the rest itself (see str_body.h).
 * The stack is realigned, so callers need not keep it aligned. */

#include "str/str_limits.h"

#define ORIG_RCX -8(%rbp)
#define ORIG_RDX -16(%rbp)
#define ORIG_R8  -24(%rbp)
#define ORIG_RAX -32(%rbp)

        .macro  thunk_enter
        pushq   %rbp
        movq    %rsp, %rbp
        pushq   %rcx
        pushq   %rdx
        pushq   %r8
        pushq   %rax
        andq    $-16, %rsp
        subq    $48, %rsp               /* the body's 32-byte home area, then xmm0 */
        movdqa  %xmm0, 32(%rsp)
        .endm

        .macro  thunk_leave keep_r8=1
        movdqa  32(%rsp), %xmm0
        leaq    -24(%rbp), %rsp
        .if \keep_r8
        popq    %r8
        .else
        leaq    8(%rsp), %rsp
        .endif
        popq    %rdx
        popq    %rcx
        popq    %rbp
        ret
        .endm

/* THUNK(name, body, setup...): result in rax.
 * THUNK_KEEP_RAX: no result, rax as it came.
 * THUNK_COUNT: bounded copies; r8 = destination + count - rax, the bytes the caller still fills. */
#define THUNK_HEAD(name) .globl name; .type name, @function; .p2align 4; name: thunk_enter
#define THUNK(name, body, ...) THUNK_HEAD(name); __VA_ARGS__; call body; thunk_leave; .size name, .-name
#define THUNK_KEEP_RAX(name, body, ...) \
        THUNK_HEAD(name); __VA_ARGS__; call body; movq ORIG_RAX, %rax; thunk_leave; .size name, .-name
#define THUNK_COUNT(name, body, ...) \
        THUNK_HEAD(name); __VA_ARGS__; call body; movq ORIG_RAX, %r8; addq ORIG_R8, %r8; subq %rax, %r8; \
        thunk_leave 0; .size name, .-name

/* A body call that is not an entry point: the slow path of a routine whose first blocks the
 * entry looked at itself. The setup may move the block pointer on past those blocks. */
#define SLOW(label, body, ...) .p2align 4; label: thunk_enter; __VA_ARGS__; call body; thunk_leave
#define SLOW_KEEP_RAX(label, body, ...) \
        .p2align 4; label: thunk_enter; __VA_ARGS__; call body; movq ORIG_RAX, %rax; thunk_leave
#define SLOW_COUNT(label, body, ...) \
        .p2align 4; label: thunk_enter; __VA_ARGS__; call body; movq ORIG_RAX, %r8; addq ORIG_R8, %r8; \
        subq %rax, %r8; thunk_leave 0

/* ---- short-string paths --------------------------------------------------------------------
 * Most strings end within a few blocks of where the inline code stopped, so the scanning entry
 * points look at the next blocks themselves, with the few registers they use kept in the red
 * zone (no call, no frame), and call the body only to go further. The body then starts after
 * the blocks already looked at, so a long string pays for them once. */

        .section .rodata
        .p2align 4
.Lzero16:
        .zero   16
        .text

/* Keeps rcx and xmm0 below the stack pointer; str_restore brings them back. */
        .macro  str_save
        movq    %rcx, -8(%rsp)
        movdqu  %xmm0, -24(%rsp)
        .endm
        .macro  str_restore
        movq    -8(%rsp), %rcx
        movdqu  -24(%rsp), %xmm0
        .endm

/* The aligned block at off(%rax): on a zero byte, rax = its address and on to \found. */
        .macro  end_block off, found
        pxor    %xmm0, %xmm0
        pcmpeqb \off(%rax), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jz      1f
        bsfl    %ecx, %ecx
        leaq    \off(%rax,%rcx), %rax
        jmp     \found
1:
        .endm

/* From the aligned block at rax on, past the four blocks after the examined one: single blocks
 * up to a 64-byte boundary, then four blocks at a time folded with a byte minimum (a 64-byte
 * aligned group never straddles a page), and the group's blocks one by one once it holds a zero
 * byte; on to \found with rax at the terminator. */
        .macro  end_loop found
        addq    $80, %rax
3:      testb   $63, %al
        jz      4f
        end_block 0, \found
        addq    $16, %rax
        jmp     3b
        .p2align 4
4:      movdqa  (%rax), %xmm0
        pminub  16(%rax), %xmm0
        pminub  32(%rax), %xmm0
        pminub  48(%rax), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jnz     5f
        addq    $64, %rax
        jmp     4b
5:      end_block 0, \found
        end_block 16, \found
        end_block 32, \found
        end_block 48, \found
        .endm

/* strend and strlen: rax is the examined block; the blocks after it up to the terminator, with
 * no call. strlen's block need not be aligned: such a call goes to the body. */
        .macro  end_family F
        .globl  __zyrel_\F\()_strend
        .type   __zyrel_\F\()_strend, @function
        .p2align 4
__zyrel_\F\()_strend:
.L\F\()_strend:
        str_save
        end_block 16, 2f
        end_block 32, 2f
        end_block 48, 2f
        end_block 64, 2f
        end_loop 2f
2:      str_restore
        ret
        .size   __zyrel_\F\()_strend, .-__zyrel_\F\()_strend

        .globl  __zyrel_\F\()_strlen
        .type   __zyrel_\F\()_strlen, @function
        .p2align 4
__zyrel_\F\()_strlen:
        testb   $15, %al
        jnz     .L\F\()_strlen_any
        str_save
        end_block 16, 2f
        end_block 32, 2f
        end_block 48, 2f
        end_block 64, 2f
        end_loop 2f
2:      subq    %rdx, %rax
        str_restore
        ret
        .size   __zyrel_\F\()_strlen, .-__zyrel_\F\()_strlen

/* strnlen: rax the examined block, rcx start + max (the limit), rdx max. Each block only when it
 * starts below the limit: the four after the examined one, single blocks up to a 64-byte boundary,
 * groups of four folded with a byte minimum while the whole group starts below the limit (the
 * group with a zero byte, or reaching the limit, block by block), with no call, up to
 * STRNLEN_SHORT bytes; then the body. A limit below max means that start + max wrapped, and an
 * unaligned block is the body's: both go there at once. */
#define STRNLEN_SHORT 336
        .globl  __zyrel_\F\()_strnlen
        .type   __zyrel_\F\()_strnlen, @function
        .p2align 4
__zyrel_\F\()_strnlen:
        testb   $15, %al
        jnz     .L\F\()_strnlen_body
        cmpq    %rdx, %rcx
        jb      .L\F\()_strnlen_body
        str_save
        leaq    STRNLEN_SHORT(%rax), %rcx
        movq    %rcx, -32(%rsp)         /* from here on the body's loop is faster */
        .irp    off, 16, 32, 48, 64
        leaq    \off(%rax), %rcx
        cmpq    -8(%rsp), %rcx
        jae     3f
        end_block \off, 2f
        .endr
        addq    $80, %rax
4:      cmpq    -8(%rsp), %rax
        jae     3f
        testb   $63, %al
        jz      5f
6:      end_block 0, 2f
        addq    $16, %rax
        jmp     4b
        .p2align 4
5:      cmpq    -32(%rsp), %rax
        jae     8f
        leaq    48(%rax), %rcx
        cmpq    -8(%rsp), %rcx
        jae     7f
        movdqa  (%rax), %xmm0
        pminub  16(%rax), %xmm0
        pminub  32(%rax), %xmm0
        pminub  48(%rax), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jnz     6b
        addq    $64, %rax
        jmp     5b
7:      cmpq    -8(%rsp), %rax          /* the group would reach the limit */
        jb      6b
        jmp     3f
8:      str_restore
        jmp     .L\F\()_strnlen_on
2:      subq    -8(%rsp), %rax          /* the zero byte's offset from start + max ... */
        addq    %rdx, %rax              /* ... plus max: the length */
        cmpq    %rdx, %rax
        cmova   %rdx, %rax
        str_restore
        ret
3:      movq    %rdx, %rax
        str_restore
        ret
        .size   __zyrel_\F\()_strnlen, .-__zyrel_\F\()_strnlen
        .endm

/* A block tested for the character or zero byte (SSE2). */
        .macro  chr2_block off, cv=%xmm1, exit=3f
        movdqa  \off(%rax), %xmm0
        pxor    \cv, %xmm0
        pminub  \off(%rax), %xmm0      /* zero where the byte is the character or zero */
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jz      1f
        bsfl    %ecx, %ecx
        leaq    \off(%rax,%rcx), %rax
        cmpb    $0, (%rax)
        jne     \exit
        xorl    %eax, %eax
        jmp     \exit
1:
        .endm

/* From rax + 48 on (the blocks before it hold neither the character nor a zero byte): single
 * blocks up to a 64-byte boundary, on to \exit on a hit with only rcx and xmm0 changed; then groups
 * of four blocks, each loaded once, turned into zero bytes where the character or a zero byte is
 * (the byte minimum of the block and the block XOR the character) and folded with a byte minimum
 * into one mask per group. The loop keeps xmm2-5 in the red zone from -40 down; the group with a
 * hit is looked at again block by block once they are back. \cv holds the character in every byte. */
        .macro  chr_loop cv, exit
        addq    $48, %rax
6:      testb   $63, %al
        jz      7f
        chr2_block 0, \cv, \exit
        addq    $16, %rax
        jmp     6b
7:      .irp    r, 2, 3, 4, 5
        movdqu  %xmm\r, -8-16*\r(%rsp)
        .endr
        .p2align 4
8:      movdqa  (%rax), %xmm0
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
        jz      8b
        .irp    r, 2, 3, 4, 5
        movdqu  -8-16*\r(%rsp), %xmm\r
        .endr
        chr2_block -64, \cv, \exit
        chr2_block -48, \cv, \exit
        chr2_block -32, \cv, \exit
        chr2_block -16, \cv, \exit
        .endm

/* strrchr, SSE4.2: the character set in xmm1 as it comes (the character, then zeros or copies). */
        .macro  rchr4_block off
        pcmpistri $0x42, \off(%rdx), %xmm1
        jnc     1f
        leaq    \off(%rdx,%rcx), %rax
1:      jz      4f
        .endm

        .globl  __zyrel_sse4_strchr
        .type   __zyrel_sse4_strchr, @function
        .p2align 4
__zyrel_sse4_strchr:
        movq    %rcx, -8(%rsp)
        movd    %xmm1, %ecx
        testb   %cl, %cl
        jz      5f
        movdqu  %xmm0, -24(%rsp)
        movdqu  %xmm6, -104(%rsp)       /* below chr_loop's saves */
        movdqa  %xmm1, %xmm6
        pshufb  .Lzero16(%rip), %xmm6   /* the character in every byte: the SSE2 scan from here */
        chr2_block 16, %xmm6, 2f
        chr2_block 32, %xmm6, 2f
        chr_loop %xmm6, 2f
2:      movq    -8(%rsp), %rcx
        movdqu  -24(%rsp), %xmm0
        movdqu  -104(%rsp), %xmm6
        ret
5:      movq    -8(%rsp), %rcx
        jmp     .Lsse4_strend
        .size   __zyrel_sse4_strchr, .-__zyrel_sse4_strchr

        .globl  __zyrel_sse4_strrchr
        .type   __zyrel_sse4_strrchr, @function
        .p2align 4
__zyrel_sse4_strrchr:
        movq    %rcx, -8(%rsp)
        movq    %r8, -16(%rsp)
        movd    %xmm1, %ecx
        testb   %cl, %cl
        jz      5f
        rchr4_block 16
        rchr4_block 32
        /* Further on, the SSE2 scan (four blocks per step; one string comparison per block would
         * bound it), with the character in every byte and from the block after these two. */
        movdqu  %xmm1, -32(%rsp)
        movd    %xmm1, %ecx
        movzbl  %cl, %ecx
        imull   $0x01010101, %ecx, %ecx
        movd    %ecx, %xmm1
        pshufd  $0, %xmm1, %xmm1
        movq    -8(%rsp), %rcx
        movq    -16(%rsp), %r8
        addq    $32, %rdx
        leaq    -32(%rsp), %rsp         /* its red zone below ours */
        call    .Lsse2_strrchr
        leaq    32(%rsp), %rsp
        leaq    -32(%rdx), %rdx
        movdqu  -32(%rsp), %xmm1
        ret
4:      movq    -8(%rsp), %rcx
        movq    -16(%rsp), %r8
        ret
5:      movq    -8(%rsp), %rcx
        movq    -16(%rsp), %r8
        movq    %rdx, %rax
        jmp     .Lsse4_strend
        .size   __zyrel_sse4_strrchr, .-__zyrel_sse4_strrchr

/* strchr and strrchr, SSE2: the character in every byte of xmm1. */

        .globl  __zyrel_sse2_strchr
        .type   __zyrel_sse2_strchr, @function
        .p2align 4
__zyrel_sse2_strchr:
        str_save
        movd    %xmm1, %ecx
        testb   %cl, %cl
        jz      5f
        chr2_block 16
        chr2_block 32
        chr_loop %xmm1, 3f
3:      str_restore
        ret
5:      str_restore
        jmp     .Lsse2_strend
        .size   __zyrel_sse2_strchr, .-__zyrel_sse2_strchr

/* The matches up to the block's first zero byte; the last of them becomes the result. */
        .macro  rchr2_block off, base=%rdx
        pxor    %xmm0, %xmm0
        pcmpeqb \off(\base), %xmm0
        pmovmskb %xmm0, %r8d
        movdqa  \off(\base), %xmm0
        pcmpeqb %xmm1, %xmm0
        pmovmskb %xmm0, %ecx
        leal    -1(%r8), %r9d
        xorl    %r8d, %r9d
        andl    %r9d, %ecx
        jz      1f
        bsrl    %ecx, %ecx
        leaq    \off(\base,%rcx), %rax
1:      testl   %r8d, %r8d
        jnz     4f
        .endm

/* The last match of a block known to hold no zero byte, if any, becomes the result. */
        .macro  rmatch2 off
        movdqa  \off(%r10), %xmm0
        pcmpeqb %xmm1, %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jz      1f
        bsrl    %ecx, %ecx
        leaq    \off(%r10,%rcx), %rax
1:
        .endm

        .macro  rchr2_restore
        str_restore
        movq    -32(%rsp), %r8
        movq    -40(%rsp), %r9
        movq    -48(%rsp), %r10
        .endm

        .globl  __zyrel_sse2_strrchr
        .type   __zyrel_sse2_strrchr, @function
        .p2align 4
__zyrel_sse2_strrchr:
.Lsse2_strrchr:
        str_save
        movq    %r8, -32(%rsp)
        movq    %r9, -40(%rsp)
        movq    %r10, -48(%rsp)
        movd    %xmm1, %ecx
        testb   %cl, %cl
        jz      5f
        rchr2_block 16
        rchr2_block 32
        /* Then single blocks up to a 64-byte boundary and groups of four: a group without a zero
         * byte (one folded test) has its blocks' matches taken in order; the group with one goes
         * block by block up to its terminator. */
        leaq    48(%rdx), %r10
6:      testb   $63, %r10b
        jz      7f
        rchr2_block 0, %r10
        addq    $16, %r10
        jmp     6b
        .p2align 4
7:      movdqa  (%r10), %xmm0
        pminub  16(%r10), %xmm0
        pminub  32(%r10), %xmm0
        pminub  48(%r10), %xmm0
        pcmpeqb .Lzero16(%rip), %xmm0
        pmovmskb %xmm0, %ecx
        testl   %ecx, %ecx
        jnz     9f
        rmatch2 0
        rmatch2 16
        rmatch2 32
        rmatch2 48
        addq    $64, %r10
        jmp     7b
9:      rchr2_block 0, %r10
        rchr2_block 16, %r10
        rchr2_block 32, %r10
        rchr2_block 48, %r10
4:      rchr2_restore
        ret
5:      rchr2_restore
        movq    %rdx, %rax
        jmp     .Lsse2_strend
        .size   __zyrel_sse2_strrchr, .-__zyrel_sse2_strrchr

/* ---- short copies ----------------------------------------------------------------------------
 * Where the 32 bytes from the source lie in its page, one look at them finds the terminator; a
 * string that ends there (or a count that runs out there) is copied at once, the longer ones go
 * to the body. */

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

/* Copies \n (0 to 32) bytes from \s to \d: two pieces of the largest width that fits, the second
 * ending at the last byte (they overlap when \n is not twice the width). Uses xmm0 and \t. */
        .macro  copy32 d, s, n, tq, td, tw, tb
        cmpq    $16, \n
        jb      1f
        movdqu  (\s), %xmm0
        movdqu  %xmm0, (\d)
        movdqu  -16(\s,\n), %xmm0
        movdqu  %xmm0, -16(\d,\n)
        jmp     5f
1:      cmpq    $8, \n
        jb      2f
        movq    (\s), \tq
        movq    \tq, (\d)
        movq    -8(\s,\n), \tq
        movq    \tq, -8(\d,\n)
        jmp     5f
2:      cmpq    $4, \n
        jb      3f
        movl    (\s), \td
        movl    \td, (\d)
        movl    -4(\s,\n), \td
        movl    \td, -4(\d,\n)
        jmp     5f
3:      cmpq    $2, \n
        jb      4f
        movw    (\s), \tw
        movw    \tw, (\d)
        movw    -2(\s,\n), \tw
        movw    \tw, -2(\d,\n)
        jmp     5f
4:      testq   \n, \n
        jz      5f
        movb    (\s), \tb
        movb    \tb, (\d)
5:
        .endm

/* Zeros \n bytes from \d with overlapping 16-byte stores (pieces below 16); \t is scratch,
 * uses xmm0. */
        .macro  zero_tail d, n, t
        pxor    %xmm0, %xmm0
        cmpq    $16, \n
        jb      2f
        leaq    -16(\d,\n), \t
1:      movdqu  %xmm0, (\d)
        addq    $16, \d
        cmpq    \t, \d
        jb      1b
        movdqu  %xmm0, (\t)
        jmp     5f
2:      cmpq    $8, \n
        jb      3f
        movq    $0, (\d)
        movq    $0, -8(\d,\n)
        jmp     5f
3:      cmpq    $4, \n
        jb      6f
        movl    $0, (\d)
        movl    $0, -4(\d,\n)
        jmp     5f
6:      testq   \n, \n
        jz      5f
        movb    $0, (\d)
        cmpq    $1, \n
        je      5f
        movb    $0, 1(\d)
        movb    $0, -1(\d,\n)
5:
        .endm

/* The 32 bytes at \s, known to hold no zero byte, to \d. Uses xmm0. */
        .macro  copy32_whole d, s
        movdqu  (\s), %xmm0
        movdqu  %xmm0, (\d)
        movdqu  16(\s), %xmm0
        movdqu  %xmm0, 16(\d)
        .endm

/* Whether the 32 bytes at \src lie in its page (\t is scratch); if not, on to \slow. */
        .macro  in_page32 src, t, slow
        movl    \src, \t
        andl    $4095, \t
        cmpl    $4064, \t
        ja      \slow
        .endm

/* The scratch registers of a short path, kept below the stack pointer: general registers at -8,
 * -16, ... in the order given (six at most), vector registers at -64, -80, ... */
        .macro  rz_save regs:vararg
        .set    .Lrz, 0
        .irp    reg, \regs
        .set    .Lrz, .Lrz - 8
        movq    %\reg, .Lrz(%rsp)
        .endr
        .endm
        .macro  rz_restore regs:vararg
        .set    .Lrz, 0
        .irp    reg, \regs
        .set    .Lrz, .Lrz - 8
        movq    .Lrz(%rsp), %\reg
        .endr
        .endm
        .macro  rz_xsave regs:vararg
        .set    .Lrz, -48
        .irp    reg, \regs
        .set    .Lrz, .Lrz - 16
        movdqu  %\reg, .Lrz(%rsp)
        .endr
        .endm
        .macro  rz_xrestore regs:vararg
        .set    .Lrz, -48
        .irp    reg, \regs
        .set    .Lrz, .Lrz - 16
        movdqu  .Lrz(%rsp), %\reg
        .endr
        .endm

/* Whether the 32 bytes at \src (in its page) hold a zero byte: ZF clear if so; else they are in
 * xmm0 and xmm2, to be stored. Uses xmm3 and ecx. */
        .macro  chunk_has_zero src
        movdqu  (\src), %xmm0
        movdqu  16(\src), %xmm2
        movdqa  %xmm0, %xmm3
        pminub  %xmm2, %xmm3
        pcmpeqb .Lzero16(%rip), %xmm3
        pmovmskb %xmm3, %ecx
        testl   %ecx, %ecx
        .endm
        .macro  chunk_store dst
        movdqu  %xmm0, (\dst)
        movdqu  %xmm2, 16(\dst)
        .endm

/* Where a copy's short path stops, it leaves the offset at which the body goes on here, below
 * everything the body's thunk then pushes and stores (its frame and xmm0 end above -72), and the
 * thunk's set-up reads it through the frame pointer (entry stack pointer - 8). */
#define COPY_ON -120(%rsp)
#define COPY_ON_FRAME -112(%rbp)
#define COPY_SHORT 512
#define STRCAT_END -128(%rsp)
#define STRCAT_END_FRAME -120(%rbp)

/* The short paths of the copies: 32-byte chunks of the source, as long as they lie in its page
 * and hold no zero byte, copied whole, up to COPY_SHORT bytes; the chunk with the terminator (or
 * the end of the count) is copied with copy32. Past that, the body goes on from the offset
 * reached, with the inputs as they came. */

/* strncpy and stpncpy: rax destination, rdx source, r8 count. With i the terminator's index,
 * min(i + 1, count) bytes are copied; rax moves on by that many (stpncpy: to the terminator
 * written, if one was) and r8 keeps what is left of the count. strncpy writes a padding of up
 * to ORU_STR_PAD_SHORT zeros itself, leaving rax at the end of the count and r8 zero. */
        .macro  ncopy F, name, stp
        .globl  __zyrel_\F\()_\name
        .type   __zyrel_\F\()_\name, @function
        .p2align 4
__zyrel_\F\()_\name:
        rz_save rcx, r9, r10, r11
        rz_xsave xmm0, xmm2, xmm3
        xorl    %r10d, %r10d            /* offset */
6:      leaq    (%rdx,%r10), %r11       /* source chunk */
        in_page32 %r11d, %ecx, 8f
        movq    %r8, %r9
        subq    %r10, %r9               /* count left */
        cmpq    $32, %r9
        jbe     9f
        chunk_has_zero %r11
        jnz     9f
        leaq    (%rax,%r10), %r9
        chunk_store %r9
        addq    $32, %r10
        cmpq    $COPY_SHORT, %r10
        jb      6b
8:      movq    %r10, COPY_ON
        rz_restore rcx, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        jmp     .L\F\()_\name\()_on
9:      zero_index32 %r11, %r9d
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
        jz      4f
        cmpb    $0, -1(%r9)
        jne     4f
        decq    %r9
4:
        .else
        leaq    (%rax,%r8), %r10        /* the end of the count */
        movq    %r10, %rcx
        subq    %r9, %rcx               /* the padding */
        jz      4f
        cmpq    $ORU_STR_PAD_SHORT, %rcx
        ja      4f
        zero_tail %r9, %rcx, %r11
        movq    %r10, %r9
4:
        .endif
        addq    %rax, %r8
        subq    %r9, %r8
        movq    %r9, %rax
        rz_restore rcx, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        ret
        .size   __zyrel_\F\()_\name, .-__zyrel_\F\()_\name
        .endm

/* The chunk loop of strcpy and stpcpy: \s the source, \d the destination, both moving on;
 * \base what \d was at the start. On to \found at the chunk with the terminator; past the short
 * path on to \on with COPY_ON set. Uses r8, ecx, xmm0, xmm2 and xmm3. */
        .macro  copy_chunks s, d, base, found, on
6:      in_page32 \s\()d, %r8d, 8f
        chunk_has_zero \s
        jnz     \found
        chunk_store \d
        addq    $32, \s
        addq    $32, \d
        movq    \d, %r8
        subq    \base, %r8
        cmpq    $COPY_SHORT, %r8
        jb      6b
8:      movq    \d, %r8
        subq    \base, %r8
        movq    %r8, COPY_ON
        jmp     \on
        .endm

/* The chunk at \s with the terminator, up to and including it, to \d; rcx = the bytes copied.
 * Uses r8, r9 and xmm0. */
        .macro  copy_last s, d
        zero_index32 \s, %r8d
        incl    %ecx
        copy32  \d, \s, %rcx, %r9, %r9d, %r9w, %r9b
        .endm

        .macro  copy_family F
/* strcpy: rcx source, rdx destination; nothing changes but memory. */
        .globl  __zyrel_\F\()_strcpy
        .type   __zyrel_\F\()_strcpy, @function
        .p2align 4
__zyrel_\F\()_strcpy:
        rz_save rcx, r8, r9, r10, r11
        rz_xsave xmm0, xmm2, xmm3
        movq    %rcx, %r10
        movq    %rdx, %r11
        copy_chunks %r10, %r11, %rdx, 5f, 7f
5:      copy_last %r10, %r11
        rz_restore rcx, r8, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        ret
7:      rz_restore rcx, r8, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        jmp     .L\F\()_strcpy_on
        .size   __zyrel_\F\()_strcpy, .-__zyrel_\F\()_strcpy

/* stpcpy: rax destination, rdx source; rax = the terminator written. */
        .globl  __zyrel_\F\()_stpcpy
        .type   __zyrel_\F\()_stpcpy, @function
        .p2align 4
__zyrel_\F\()_stpcpy:
        rz_save rcx, r8, r9, r10, r11
        rz_xsave xmm0, xmm2, xmm3
        movq    %rdx, %r10
        movq    %rax, %r11
        copy_chunks %r10, %r11, %rax, 5f, 7f
5:      copy_last %r10, %r11
        leaq    -1(%r11,%rcx), %rax
        rz_restore rcx, r8, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        ret
7:      rz_restore rcx, r8, r9, r10, r11
        rz_xrestore xmm0, xmm2, xmm3
        jmp     .L\F\()_stpcpy_on
        .size   __zyrel_\F\()_stpcpy, .-__zyrel_\F\()_stpcpy

/* strcat: rax destination, rdx source; nothing changes but memory. The destination's terminator
 * as strend finds it (the first aligned block masked past the bytes before the string), then the
 * copy's short path from there; past it the body goes on with the terminator's place at
 * STRCAT_END and the offset at COPY_ON. */
        .globl  __zyrel_\F\()_strcat
        .type   __zyrel_\F\()_strcat, @function
        .p2align 4
__zyrel_\F\()_strcat:
        rz_save rcx, r8, r9, r10, r11, rax
        rz_xsave xmm0, xmm2, xmm3
        movl    %eax, %ecx
        andl    $15, %ecx
        andq    $-16, %rax
        pxor    %xmm0, %xmm0
        pcmpeqb (%rax), %xmm0
        pmovmskb %xmm0, %r8d
        shrl    %cl, %r8d               /* a count of 0 leaves the flags */
        testl   %r8d, %r8d
        jz      1f
        bsfl    %r8d, %r8d
        addl    %r8d, %ecx
        addq    %rcx, %rax
        jmp     2f
1:      subq    $16, %rax               /* end_loop's blocks start one further on */
        end_block 32, 2f
        end_block 48, 2f
        end_block 64, 2f
        end_loop 2f
2:      movq    %rdx, %r10
        movq    %rax, %r11
        copy_chunks %r10, %r11, %rax, 5f, 7f
5:      copy_last %r10, %r11
        rz_restore rcx, r8, r9, r10, r11, rax
        rz_xrestore xmm0, xmm2, xmm3
        ret
7:      movq    %rax, STRCAT_END
        rz_restore rcx, r8, r9, r10, r11, rax
        rz_xrestore xmm0, xmm2, xmm3
        jmp     .L\F\()_strcat_on
        .size   __zyrel_\F\()_strcat, .-__zyrel_\F\()_strcat

        ncopy   \F, strncpy, 0
        ncopy   \F, stpncpy, 1
        .endm

/* ---- strncmp: rax first string, rcx second, rdx count; eax the sign -------------------------
 * The first 64 bytes of both, where they lie in their pages, are compared here; the body goes
 * on from there. */

/* The 16 bytes at off: the first one that differs or ends the first string decides. */
        .macro  ncmp_block off
        movdqu  \off(%rax), %xmm0
        movdqu  \off(%rcx), %xmm1
        pcmpeqb %xmm0, %xmm1
        pminub  %xmm0, %xmm1            /* zero where they differ or the first string ends */
        pcmpeqb .Lzero16(%rip), %xmm1
        pmovmskb %xmm1, %r8d
        testl   %r8d, %r8d
        jz      1f
        bsfl    %r8d, %r8d
        addq    $\off, %r8
        cmpq    %rdx, %r8
        jae     7f
        movzbl  (%rax,%r8), %r9d
        movzbl  (%rcx,%r8), %r8d
        subl    %r8d, %r9d
        movl    %r9d, %eax
        jmp     6f
1:
        .endm

        .macro  ncmp_restore
        movq    -8(%rsp), %r8
        movq    -16(%rsp), %r9
        movdqu  -32(%rsp), %xmm0
        movdqu  -48(%rsp), %xmm1
        .endm

        .macro  in_page64 src, t, slow
        movl    \src, \t
        andl    $4095, \t
        cmpl    $4032, \t
        ja      \slow
        .endm

        .macro  ncmp_family F
        .globl  __zyrel_\F\()_strncmp
        .type   __zyrel_\F\()_strncmp, @function
        .p2align 4
__zyrel_\F\()_strncmp:
        movq    %r8, -8(%rsp)
        movq    %r9, -16(%rsp)
        movdqu  %xmm0, -32(%rsp)
        movdqu  %xmm1, -48(%rsp)
        testq   %rdx, %rdx
        jz      7f
        in_page64 %eax, %r8d, 8f
        in_page64 %ecx, %r8d, 8f
        ncmp_block 0
        cmpq    $16, %rdx
        jbe     7f
        ncmp_block 16
        cmpq    $32, %rdx
        jbe     7f
        ncmp_block 32
        cmpq    $48, %rdx
        jbe     7f
        ncmp_block 48
        cmpq    $64, %rdx
        jbe     7f
        ncmp_restore
        jmp     .L\F\()_strncmp_on
7:      xorl    %eax, %eax
6:      ncmp_restore
        ret
8:      ncmp_restore
        jmp     .L\F\()_strncmp_slow
        .size   __zyrel_\F\()_strncmp, .-__zyrel_\F\()_strncmp
        .endm

/* The interfaces shared by the SSE4.2 and SSE2 families (F is the family prefix). */
#define FAMILY(F) \
SLOW(.L##F##_strlen_any, __liboru_##F##_strlen_body, movq %rax, %rcx); \
SLOW(.L##F##_strnlen_body, __liboru_##F##_strnlen_body, movq %rdx, %r8; movq %rcx, %rdx; movq %rax, %rcx); \
SLOW(.L##F##_strnlen_on, __liboru_##F##_strnlen_body, movq %rdx, %r8; movq %rcx, %rdx; leaq -16(%rax), %rcx); \
SLOW_KEEP_RAX(.L##F##_strcpy_on, __liboru_##F##_strcpy_body, addq COPY_ON_FRAME, %rcx; addq COPY_ON_FRAME, %rdx); \
SLOW(.L##F##_stpcpy_on, __liboru_##F##_stpcpy_body, movq COPY_ON_FRAME, %rcx; addq %rax, %rcx; \
     addq COPY_ON_FRAME, %rdx); \
SLOW_COUNT(.L##F##_strncpy_on, __liboru_##F##_strncpy_body, movq COPY_ON_FRAME, %rcx; addq %rax, %rcx; \
           addq COPY_ON_FRAME, %rdx; subq COPY_ON_FRAME, %r8); \
SLOW_COUNT(.L##F##_stpncpy_on, __liboru_##F##_stpncpy_body, movq COPY_ON_FRAME, %rcx; addq %rax, %rcx; \
           addq COPY_ON_FRAME, %rdx; subq COPY_ON_FRAME, %r8); \
SLOW_KEEP_RAX(.L##F##_strcat_on, __liboru_##F##_strcat_on_body, movq STRCAT_END_FRAME, %rcx; \
              addq COPY_ON_FRAME, %rcx; addq COPY_ON_FRAME, %rdx); \
THUNK_KEEP_RAX(__zyrel_##F##_strncat, __liboru_##F##_strncat_body, movq %rax, %rcx); \
SLOW(.L##F##_strncmp_slow, __liboru_##F##_strncmp_body, movq %rdx, %r8; movq %rcx, %rdx; movq %rax, %rcx); \
SLOW(.L##F##_strncmp_on, __liboru_##F##_strncmp_body, movq %rdx, %r8; subq $64, %r8; leaq 64(%rcx), %rdx; \
     leaq 64(%rax), %rcx); \
THUNK(__zyrel_##F##_strcspn, __liboru_##F##_strcspn_body, ); \
THUNK(__zyrel_##F##_strspn, __liboru_##F##_strspn_body, ); \
THUNK(__zyrel_##F##_strpbrk, __liboru_##F##_strpbrk_body, ); \
THUNK(__zyrel_##F##_strtok, __liboru_##F##_strtok_body, ); \
THUNK(__zyrel_##F##_strdup, __liboru_##F##_strdup_body, )

        .text
        end_family sse4
        end_family sse2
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
/* The last-occurrence search needs nothing above SSE2: one routine, two names. */
        .globl  __zyrel_ssse3_strrchr
        .type   __zyrel_ssse3_strrchr, @function
        .set    __zyrel_ssse3_strrchr, __zyrel_sse2_strrchr

/* atoi, atol and atoll are one routine. */
THUNK(__zyrel_sse4_atoll, __liboru_sse4_atoi_body, )
        .globl  __zyrel_sse4_atoi
        .type   __zyrel_sse4_atoi, @function
        .set    __zyrel_sse4_atoi, __zyrel_sse4_atoll
        .globl  __zyrel_sse4_atol
        .type   __zyrel_sse4_atol, @function
        .set    __zyrel_sse4_atol, __zyrel_sse4_atoll

/* uintptr_t __liboru_str_call(const StrCall *k), ms_abi: calls k->fn(k->a, k->b, k->c) under the platform
 * convention for a body. The callee may change rsi, rdi, r9-r11 and every vector register, which
 * the body expects kept (r9-r11 and xmm1-5 are reserved in the body units, xmm6-15 and rsi/rdi
 * are ms_abi-saved). */
        .globl  __liboru_str_call
        .hidden __liboru_str_call
        .type   __liboru_str_call, @function
        .p2align 4
__liboru_str_call:
        pushq   %rbp
        movq    %rsp, %rbp
        pushq   %rsi
        pushq   %rdi
        pushq   %r9
        pushq   %r10
        pushq   %r11
        andq    $-16, %rsp
        subq    $240, %rsp
        movdqa  %xmm1, 0(%rsp)
        movdqa  %xmm2, 16(%rsp)
        movdqa  %xmm3, 32(%rsp)
        movdqa  %xmm4, 48(%rsp)
        movdqa  %xmm5, 64(%rsp)
        movdqa  %xmm6, 80(%rsp)
        movdqa  %xmm7, 96(%rsp)
        movdqa  %xmm8, 112(%rsp)
        movdqa  %xmm9, 128(%rsp)
        movdqa  %xmm10, 144(%rsp)
        movdqa  %xmm11, 160(%rsp)
        movdqa  %xmm12, 176(%rsp)
        movdqa  %xmm13, 192(%rsp)
        movdqa  %xmm14, 208(%rsp)
        movdqa  %xmm15, 224(%rsp)
        movq    8(%rcx), %rdi
        movq    16(%rcx), %rsi
        movq    24(%rcx), %rdx
        call    *(%rcx)
        movdqa  0(%rsp), %xmm1
        movdqa  16(%rsp), %xmm2
        movdqa  32(%rsp), %xmm3
        movdqa  48(%rsp), %xmm4
        movdqa  64(%rsp), %xmm5
        movdqa  80(%rsp), %xmm6
        movdqa  96(%rsp), %xmm7
        movdqa  112(%rsp), %xmm8
        movdqa  128(%rsp), %xmm9
        movdqa  144(%rsp), %xmm10
        movdqa  160(%rsp), %xmm11
        movdqa  176(%rsp), %xmm12
        movdqa  192(%rsp), %xmm13
        movdqa  208(%rsp), %xmm14
        movdqa  224(%rsp), %xmm15
        leaq    -40(%rbp), %rsp
        popq    %r11
        popq    %r10
        popq    %r9
        popq    %rdi
        popq    %rsi
        popq    %rbp
        ret
        .size   __liboru_str_call, .-__liboru_str_call

        .section .note.GNU-stack,"",@progbits
