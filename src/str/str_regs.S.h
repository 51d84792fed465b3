/* The register contract of the string entry points, for str_thunks.S (assembler only).
 *
 * Generated code calls an entry point with its inputs in the registers of that routine's
 * interface and expects every register but the results unchanged. Two ways keep that promise:
 *
 * - A short path changes a few registers and keeps them in the red zone (the 128 bytes below the
 *   stack pointer), with no frame and no call into a body. rz_layout names, once per routine,
 *   what it keeps.
 * - A thunk calls a body (ms_abi; see str_body.h, whose units leave r9-r11 and xmm1-5 alone):
 *   it keeps rcx, rdx, r8 and xmm0 in a frame, realigns the stack, maps the inputs onto the
 *   body's argument registers (rcx, rdx, r8) and calls it. */

/* ---- the red zone ----------------------------------------------------------------------------
 * rz_layout "gprs", "xmms": the general registers at -8, -16, ... in the order named, the vector
 * registers 16 bytes each below them, each at an offset of 8 modulo 16 (aligned when the caller's
 * stack is, so that no save crosses a cache line). rz_save and rz_restore then take any of them
 * by name. A routine that never goes on into a body may pass the whole red zone (-128) as floor.
 * Beneath them lie the handoff words: a short path that goes on into a body leaves there what the
 * body's set-up reads, below everything that thunk pushes and stores (its frame and home area end
 * above -112); the set-up reads them through the frame pointer, which is the entry's rsp - 8. */
#define RZ_FLOOR -112
#define RZ_ON -120(%rsp)
#define RZ_ON_FRAME -112(%rbp)

        .macro  rz_slots size, regs
        .irp    r, \regs
        .ifnb   \r
        .set    .Lrz_at, .Lrz_at - \size
        .if     \size == 16
        .set    .Lrz_at, ((.Lrz_at - 8) & ~15) + 8
        .endif
        .set    .Lrz_\r, .Lrz_at
        .set    .Lrz_v_\r, \size / 16
        .endif
        .endr
        .endm

        .macro  rz_layout gprs, xmms, floor=RZ_FLOOR
        .set    .Lrz_at, 0
        rz_slots 8, "\gprs"
        rz_slots 16, "\xmms"
        .if     .Lrz_at < \floor
        .error  "red-zone layout reaches the handoff words"
        .endif
        .endm

        .macro  rz_save regs:vararg
        .irp    r, \regs
        .if     .Lrz_v_\r
        movdqu  %\r, .Lrz_\r(%rsp)
        .else
        movq    %\r, .Lrz_\r(%rsp)
        .endif
        .endr
        .endm

        .macro  rz_restore regs:vararg
        .irp    r, \regs
        .if     .Lrz_v_\r
        movdqu  .Lrz_\r(%rsp), %\r
        .else
        movq    .Lrz_\r(%rsp), %\r
        .endif
        .endr
        .endm

/* ---- register lists kept in a frame ---------------------------------------------------------
 * push_list/pop_list: general registers (pop_list takes the list in push order). xmm_store and
 * xmm_load: vector registers at 16-byte aligned slots from \at(%rsp) up. */
        .macro  push_list regs:vararg
        .irp    r, \regs
        pushq   %\r
        .endr
        .endm

        .macro  pop_list r, regs:vararg
        .ifnb   \regs
        pop_list \regs
        .endif
        popq    %\r
        .endm

        .macro  xmm_store at, regs:vararg
        .set    .Lxs_at, \at
        .irp    r, \regs
        movdqa  %xmm\r, .Lxs_at(%rsp)
        .set    .Lxs_at, .Lxs_at + 16
        .endr
        .endm

        .macro  xmm_load at, regs:vararg
        .set    .Lxs_at, \at
        .irp    r, \regs
        movdqa  .Lxs_at(%rsp), %xmm\r
        .set    .Lxs_at, .Lxs_at + 16
        .endr
        .endm

/* ---- calls under the platform convention --------------------------------------------------
 * c_frame_enter/c_frame_leave: a frame that keeps the general registers \gprs and the vector
 * registers \xmms (numbers) around a call that may change them, the stack aligned for it.
 * c_call: the whole routine that hands rcx and rdx to the C library's \fn as its first two
 * arguments and returns its result in rax, every other register but rsi and rdi kept. */
        .macro  c_frame_enter gprs, xmms
        pushq   %rbp
        movq    %rsp, %rbp
        push_list \gprs
        andq    $-16, %rsp
        .set    .Lcf_n, 0
        .irp    r, \xmms
        .set    .Lcf_n, .Lcf_n + 16
        .endr
        subq    $.Lcf_n, %rsp
        xmm_store 0, \xmms
        .endm

        .macro  c_frame_leave gprs, xmms
        xmm_load 0, \xmms
        .set    .Lcf_n, 0
        .irp    r, \gprs
        .set    .Lcf_n, .Lcf_n - 8
        .endr
        leaq    .Lcf_n(%rbp), %rsp
        pop_list \gprs
        popq    %rbp
        .endm

        .macro  c_call fn
        c_frame_enter "rcx, rdx, r8, r9, r10, r11", "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"
        movq    %rcx, %rdi
        movq    %rdx, %rsi
        call    *\fn@GOTPCREL(%rip)
        c_frame_leave "rcx, rdx, r8, r9, r10, r11", "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15"
        ret
        .endm

/* ---- thunks ----------------------------------------------------------------------------------
 * The frame: rbp, then rcx, rdx, r8 and rax as they came (THUNK_RCX ... below rbp), the stack
 * realigned, the body's 32-byte home area, and xmm0 above it. */
#define THUNK_RCX -8(%rbp)
#define THUNK_RDX -16(%rbp)
#define THUNK_R8  -24(%rbp)
#define THUNK_RAX -32(%rbp)

        .macro  thunk_enter
        pushq   %rbp
        movq    %rsp, %rbp
        push_list rcx, rdx, r8, rax
        andq    $-16, %rsp
        subq    $48, %rsp
        xmm_store 32, 0
        .endm

        .macro  thunk_leave
        xmm_load 32, 0
        leaq    -24(%rbp), %rsp
        pop_list rcx, rdx, r8
        popq    %rbp
        ret
        .endm

/* What a thunk leaves in rax after the body: its result (value), rax as it came (keep_rax), or
 * the body's result plus the word the set-up left in rax's slot (offset). */
        .macro  thunk_result how
        .ifc    \how, keep_rax
        movq    THUNK_RAX, %rax
        .endif
        .ifc    \how, offset
        addq    THUNK_RAX, %rax
        .endif
        thunk_leave
        .endm

/* THUNK_AS(how, name, body, setup...): an entry point that calls the body at once.
 * SLOW_AS(how, label, body, setup...): a local one, the slow path of an entry point whose first
 * blocks the entry looked at itself; the setup may move the inputs on past those blocks. */
#define THUNK_AS(how, name, body, ...)                                                                 \
        .globl name; .type name, @function; .p2align 4; name: thunk_enter; __VA_ARGS__; call body;      \
        thunk_result how; .size name, .-name
#define SLOW_AS(how, label, body, ...) .p2align 4; label: thunk_enter; __VA_ARGS__; call body; thunk_result how
#define THUNK(name, body, ...) THUNK_AS(value, name, body, __VA_ARGS__)
#define SLOW(label, body, ...) SLOW_AS(value, label, body, __VA_ARGS__)
