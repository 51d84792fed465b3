/* The one dispatch mechanism. Included by dispatchers.S; every dispatcher of the library comes
 * from a description in some src/<subsystem>/<unit>.dispatch.def, one line per element:
 *
 *   ORU_DISPATCHER(name, binding)            binding: weak | global | hidden
 *   ORU_CLONE(name, letter, mask, "result")  most demanding first; "result" is what the clone
 *                                            stands for (oru-info and the tests read it)
 *   ORU_GENERIC(name, "result")              the generic clone name.A, last
 *   ORU_SELECT(name, letter, mask, "result", target)   a selector clone: returns &target
 *   ORU_SELECT_GENERIC(name, "result", target)         (selector_clones.h makes its body)
 *
 * A dispatcher loads word 0 of __zyrel_cpu_feature_indicator_x (initialising it while it is 0),
 * tests each clone's mask with AND-NOT and tail-jumps to the first clone whose mask is wholly
 * present, else to name.A. Only RAX and the flags change, so every argument register, R10/R11
 * and the stack reach the clone as the caller left them. Masks are written with the level names
 * of isa_levels.h. */
#include "cpu/isa_levels.h"

        .macro oru_dispatcher name, binding
        .text
        .p2align 4
        .ifc \binding,weak
        .weak \name
        .else
        .globl \name
        .ifc \binding,hidden
        .hidden \name
        .endif
        .endif
        .type \name, @function
\name:
        .cfi_startproc  /* no frame of its own: the caller's return address is on top throughout */
1:      movq    __zyrel_cpu_feature_indicator_x@GOTPCREL(%rip), %rax
        movq    (%rax), %rax
        testq   %rax, %rax
        jnz     2f
        call    __zyrel_cpu_features_init_x
        jmp     1b
2:      notq    %rax
        .endm

        .macro oru_clone name, letter, mask
        .pushsection .rodata.oru_dispatch_masks, "a"
        .p2align 3
.Loru_mask\@:
        .quad   \mask
        .popsection
        testq   .Loru_mask\@(%rip), %rax
        jz      \name\().\letter
        .endm

        .macro oru_generic name
        jmp     \name\().A
        .cfi_endproc
        .size   \name, .-\name
        .endm

#define ORU_DISPATCHER(name, binding) oru_dispatcher name, binding
#define ORU_CLONE(name, letter, mask, result) oru_clone name, letter, mask
#define ORU_GENERIC(name, result) oru_generic name
#define ORU_SELECT(name, letter, mask, result, target) ORU_CLONE(name, letter, mask, result)
#define ORU_SELECT_GENERIC(name, result, target) ORU_GENERIC(name, result)
