/* liboru: the public interface that user code and the compiler's other run-time libraries call.
 * Usable from C and C++. Everything the compiler's generated code calls through a register
 * interface of its own (string routines, dispatch clones) is not declared here. */
#ifndef ORU_ORU_H
#define ORU_ORU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- processor feature vector ------------------------------------------------------------ */
/* Two 64-bit words; bit n in word n/64; bit 0 set once initialised. The _x vector is filled on any
 * vendor, the plain one only on the gated vendor. Both initialisers change only RAX and the flags,
 * and return 0 or a negative status. */
extern uint64_t __zyrel_cpu_feature_indicator[2];
extern uint64_t __zyrel_cpu_feature_indicator_x[2];
int __zyrel_cpu_features_init(void);
int __zyrel_cpu_features_init_x(void);
/* Breakpoint trap for dispatchers that find no eligible variant; raises SIGTRAP. */
void __zyrel_cpu_dispatch_fail(void) __attribute__((noreturn));

/* ---- legacy processor indicator and hybrid core type -------------------------------------- */

/* ---- start-up checks ---------------------------------------------------------------------- */

/* ---- cache sizes and fast memory entry points --------------------------------------------- */

/* ---- binary128 ----------------------------------------------------------------------------- */

/* ---- integer conversions ------------------------------------------------------------------- */

/* ---- MATMUL -------------------------------------------------------------------------------- */

/* ---- traceback ----------------------------------------------------------------------------- */
/* A walk of the calling thread's stack through the system unwinder (referenced weakly: without one
 * linked into the process a walk returns 1 and the error text says so), guarded so that any signal
 * raised while it runs ends it in order. One walk at a time per process: the guard replaces every
 * signal action for the walk's duration and jumps through the exported tbk__jmp_env.
 * ctx is null or the interrupted thread's register slots as a signal handler receives them
 * (&((ucontext_t *)uc)->uc_mcontext.gregs[0]); only the rip slot is read. */
typedef struct tbk_frame_record {
  uint64_t pc;        /* the frame's instruction pointer */
  uint64_t ret_addr;  /* pc of the next outer frame; 0 for the outermost one recorded */
  uint64_t frame_ptr; /* always 0 */
} tbk_frame_record;
/* Called once per recorded frame, innermost first; skip_flag is 1 for frames to be left out.
 * Returns 0 to go on, -1 to stop quietly, -2 to stop because the output is full. */
typedef int (*tbk_display_callback)(const tbk_frame_record *record, void *user, int skip_flag);
#include <setjmp.h>
/* The guard's jump target (200 bytes). */
extern sigjmp_buf tbk__jmp_env;
/* 0 done, 1 no unwinder or a signal during the walk (see tbk_geterrorstring), 7 output full. */
int tbk_trace_stack_impl(const void *ctx, void *user, tbk_display_callback callback, int skip_given, int skip);
int tbk_trace_stack(const void *ctx, void *user, tbk_display_callback callback, int skip_given);
uint64_t tbk_getPC(const tbk_frame_record *record);
uint64_t tbk_getRetAddr(const tbk_frame_record *record);
uint64_t tbk_getFramePtr(const tbk_frame_record *record);
char *tbk_geterrorstring(void);
/* File name (no directory) of the module holding pc, cut to name_size bytes as strncpy does, or
 * "Unknown"; *base_out (if not null) gets the load address of a shared object, else 0. */
void tbk_getModuleName(uint64_t pc, char *name, int name_size, uint64_t *base_out);
/* Routine, source file and line of pc into three 4096-byte fields of out, each NUL-terminated,
 * "Unknown" where nothing is known. module is the module's file name or null for the main
 * executable; when it reads "Unknown" it must be a writable buffer of at least 256 bytes, and it
 * receives the name of the mapped file holding pc. Always returns 0. */
int tbk_get_pc_info_pie(char *out, uint64_t pc, uint64_t *base_io, char *module);
int tbk_get_pc_info(char *out, uint64_t pc, uint64_t base, char *module);
/* The text report of the calling thread's stack into buf (appended to the string it holds; null
 * to only count). Returns the bytes written (at most size) or, with buf null, the size a buffer
 * needs for the whole report. table_form 0 gives one block per frame, else one row per frame. */
uint64_t tbk_string_stack_signal_impl(const void *ctx, char *buf, uint64_t size, int table_form, int skip_given,
                                      int skip);
uint64_t tbk_string_stack_signal(const void *ctx, char *buf, uint64_t size, int table_form, int skip_given);

/* ---- run-time checks ----------------------------------------------------------------------- */

/* ---- allocation ---------------------------------------------------------------------------- */

/* ---- floating-point control ---------------------------------------------------------------- */

/* ---- SIMD reductions ----------------------------------------------------------------------- */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* ORU_ORU_H */
