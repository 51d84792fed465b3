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
/* One-bit processor level (0x1 generic ... 0x10000000), 0 until __zyrel_cpu_indicator_init runs;
 * filled on the gated vendor only, every other processor reads 1. */
extern uint32_t __zyrel_cpu_indicator;
void __zyrel_cpu_indicator_init(void);
/* Core-type cache: entry (RDPID & 0x3FF) holds the core type last seen on that logical processor
 * (0: not yet seen); byte 1024 is the state, 0 unknown, 0xFE unavailable, 0xFF available. */
extern unsigned char __cpu_core_type[1025];
void __init_cpu_core_type(void);
/* The core type of the logical processor the caller runs on (and stored in its entry), or 0. */
int __detect_cpu_core_type(void);
int __detect_cpu_core_type_1n(void);

/* ---- start-up checks ---------------------------------------------------------------------- */
/* Called once at program start. Each returns when the processor suits the program and otherwise
 * prints a report on standard error and calls exit(1). mxcsr_flags: 1 flush-to-zero, 2
 * denormals-are-zero, 4 MXCSR bit 17 (set only where the processor admits it). */
void __zyrel_new_feature_proc_init_n(int word, uint64_t required);
void __zyrel_new_feature_proc_init(int mxcsr_flags, uint64_t required);
/* Processor-code checks (any vendor with the features passes); the first family requests FTZ and
 * DAZ itself. */
void __zyrel_proc_init(void);
void __zyrel_proc_init_B(void);
void __zyrel_proc_init_N(void);
void __zyrel_proc_init_P(void);
void __zyrel_proc_init_T(void);
void __zyrel_new_proc_init(int mxcsr_flags);
void __zyrel_new_proc_init_B(int mxcsr_flags);
void __zyrel_new_proc_init_E(int mxcsr_flags);
void __zyrel_new_proc_init_G(int mxcsr_flags);
void __zyrel_new_proc_init_H(int mxcsr_flags);
void __zyrel_new_proc_init_I(int mxcsr_flags);
void __zyrel_new_proc_init_L(int mxcsr_flags);
void __zyrel_new_proc_init_N(int mxcsr_flags);
void __zyrel_new_proc_init_P(int mxcsr_flags);
void __zyrel_new_proc_init_S(int mxcsr_flags);
void __zyrel_new_proc_init_T(int mxcsr_flags);

/* ---- cache sizes and fast memory entry points --------------------------------------------- */
/* Size in KiB of the data or unified cache of LEVEL (1 to 3); 0 for other levels and for a level
 * the processor does not report. */
uint32_t __cacheSize(uint32_t level);

/* ---- binary128 ----------------------------------------------------------------------------- */

/* ---- integer conversions ------------------------------------------------------------------- */

/* ---- MATMUL -------------------------------------------------------------------------------- */
/* Fortran MATMUL, C := op(A)·op(B), called as _MATMUL_<type>_<case>(a, b, c, m, k, n, lda, ldb,
 * ldc). Types r4, r8 (real), c4, c8 (complex: real part, then imaginary part; never conjugated);
 * the case's first letter applies to A, the second to B (n as stored, t transposed). Column-major,
 * leading dimensions counted in elements. Only C(i, j) with i < m, j < n is written; C must not
 * overlap A or B. */
#define ORU_MATMUL_ENTRY_(t, cs)                                                                   \
  void _MATMUL_##t##_##cs(const void *a, const void *b, void *c, uint64_t m, uint64_t k,           \
                          uint64_t n, uint64_t lda, uint64_t ldb, uint64_t ldc);
#define ORU_MATMUL_ENTRIES_(t) ORU_MATMUL_ENTRY_(t, n_n) ORU_MATMUL_ENTRY_(t, t_n)                 \
  ORU_MATMUL_ENTRY_(t, n_t) ORU_MATMUL_ENTRY_(t, t_t)
ORU_MATMUL_ENTRIES_(r4)
ORU_MATMUL_ENTRIES_(r8)
ORU_MATMUL_ENTRIES_(c4)
ORU_MATMUL_ENTRIES_(c8)
#undef ORU_MATMUL_ENTRIES_
#undef ORU_MATMUL_ENTRY_

/* ---- traceback ----------------------------------------------------------------------------- */
/* A walk of the calling thread's stack through the system unwinder (referenced weakly: without one
 * linked into the process a walk returns 1 and the error text says so), guarded so that a fault
 * raised while it runs ends it in order. Walks take turns: the guard (an action for the fault
 * signals, jumping through the exported tbk__jmp_env) serves one walk at a time, so a second
 * thread waits for the first to finish. Signals other than faults are blocked on the walking
 * thread for the walk and reach the program's own actions afterwards.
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
/* The smallest alternate signal stack (sigaltstack) on which a handler can take a report, for
 * instance after the thread's own stack overflowed. The report itself needs about 7 KiB; the rest
 * holds the kernel's signal frame of a processor with AVX-512 state (about 3.4 KiB), the handler's
 * own frame and the frame of a fault the walk may meet. Where the kernel's frame is larger
 * (getauxval(AT_MINSIGSTKSZ)), add the difference. */
#define TBK_MIN_SIGALTSTACK_SIZE 16384

/* ---- run-time checks ----------------------------------------------------------------------- */
/* A failed check prints its report on standard error (the constant-propagation check on standard
 * output) and aborts. */
/* Stack-variable descriptor: count32 entries of {int32 offset, int32 size, const char *name}, then
 * count64 entries of {int64 offset, int64 size, const char *name}; each variable is framed by the
 * guard words 0xCCCCCCCC. Keeps RAX, RDX, RDI, RSI and every vector register. */
typedef struct {
  int32_t offset, size;
  const char *name;
} __zyrel_rtc_var32;
typedef struct {
  int64_t offset, size;
  const char *name;
} __zyrel_rtc_var64;
typedef struct {
  int32_t count32;
  const __zyrel_rtc_var32 *table32;
  int32_t count64;
  const __zyrel_rtc_var64 *table64;
} __zyrel_rtc_frame_desc;
void __zyrel_rtc_CheckStackVars(void *first, void *second, const __zyrel_rtc_frame_desc *descriptor,
                                const void *frame);
int16_t _RTC_Check_2_to_1(int16_t value);
int32_t _RTC_Check_4_to_1(int32_t value);
int32_t _RTC_Check_4_to_2(int32_t value);
uint64_t _RTC_Check_8_to_1(int64_t value);
uint64_t _RTC_Check_8_to_2(int64_t value);
uint64_t _RTC_Check_8_to_4(int64_t value);
void __zyrel_rtc_uninit_use(const char *name) __attribute__((noreturn));
void __zyrel_rtc_uninit_use_src(const char *name, const char *where) __attribute__((noreturn));
/* The stack cookie: random, settled at load, never changed. */
extern uint64_t __zyrel_security_cookie;
void __zyrel_security_init_cookie(void);
void __zyrel_security_check_cookie(uint64_t value);
/* kind: 0 formal, 1 return, 2 global; type 0 I32, 1 SI32, 2 F32, 3 I64, 4 SI64, 5 F64. */
void _IPO_Check_CP(uint32_t kind, uint32_t type, uint64_t expected0, uint64_t expected1, uint64_t actual0,
                   uint64_t actual1);
/* ranges: count {first, last} pairs (last inclusive), sorted by first on return; 1 if any overlap. */
int __zyrel_rtdd_indep(void *ranges, uint32_t count);

/* ---- allocation ---------------------------------------------------------------------------- */
/* Pools for up to 50 registered malloc sizes and 50 calloc sizes (count * size); every other request
 * goes to the C library. Register once (sizes ended by 0), before the first pooled request.
 * Each thread claims a pool's slots a batch at a time and hands them out in address order; so on
 * several threads a slab's slots are handed out in batches, not one by one in order. A block a
 * thread frees is handed out again by that thread's next request of the same size and kind (the
 * last freed first; calloc blocks zeroed again) until the thread keeps a few hundred such blocks
 * per pool: then they go back to the slab, whose slots are reused only once all of them came back,
 * from the slab's first slot. A thread gives back what it keeps when it exits, and on its next
 * free into a pool whose slots are all claimed. */
void *__fast_lock(void *lock);
void *__fast_unlock(void *lock);
void __i_pool_init(const uint64_t *sizes, int for_calloc);
void *__i_pool_malloc(size_t size);
void *__i_pool_calloc(size_t count, size_t size);
void *__i_pool_realloc(void *ptr, size_t size);
void __i_pool_free(void *ptr);
/* Memory aligned to max(alignment, 8) (a power of two), freed with _mm_free. The compiler's
 * <mm_malloc.h> (g++'s or clang's) defines inline versions under the same names: whichever header
 * comes first wins, and ours keeps the other from being declared. */
#if !defined(_MM_MALLOC_H_INCLUDED) && !defined(__MM_MALLOC_H)
#define _MM_MALLOC_H_INCLUDED /* g++'s guard */
#define __MM_MALLOC_H         /* clang's guard */
void *_mm_malloc(size_t size, size_t alignment);
void _mm_free(void *ptr);
#endif

/* ---- floating-point control ---------------------------------------------------------------- */
/* Portable status bits: 0x1 inexact, 0x2 underflow, 0x4 overflow, 0x8 divide by zero, 0x10 invalid,
 * 0x80000 denormal. Portable control word: the same bits as exception masks, rounding 0x300,
 * precision 0x30000 (x87 only), denormal handling 0x3000000 (MXCSR only). */
unsigned int _statusfp(void);
unsigned int _clearfp(void);
unsigned int _status87(void);
unsigned int _clear87(void);
unsigned int _controlfp(unsigned int new_value, unsigned int mask);
unsigned int _control87(unsigned int new_value, unsigned int mask);
void save_fp_state(void *area108);
void restore_fp_state(const void *area108);
void get_fp_statusword(uint16_t *word);
void get_fp_controlword(uint16_t *word);
void set_fp_controlword(const uint16_t *word);

/* ---- SIMD reductions ----------------------------------------------------------------------- */
/* Array reductions of vectorised loops. Element types: 1/2 u8/s8, 3/4 u16/s16, 5/6 u32/s32,
 * 7/8 u64/s64, 9 float, 10 double, 13 binary128, 20 complex float, 21 complex double,
 * 23 complex binary128. Operations: 1 +, 2 *, 3 -, 4 max, 5 min, 6 logical and, 7 logical or,
 * 8 bitwise and, 9 or, 10/11 xor, 12 equivalence, 13 non-equivalence. Invalid codes abort (an
 * out-of-table operation on an integer type is ignored by the final combine).
 * The final combine reads source element j at src[j * stride] when strided is non-zero, else at
 * src[j]; stride counts elements, for complex types whole complex elements (both parts), for
 * every operation. */
void __zyrel_reduction_init_array(void *dst, uint64_t count, int32_t op, int32_t type);
void __zyrel_simd_reduction_final_array(void *dst, const void *src, uint64_t count, int32_t stride,
                                        int32_t strided, int32_t op, int32_t type);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* ORU_ORU_H */
