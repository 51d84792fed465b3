// The string families against the C library. Our routines are called as generated code calls
// them: the first block examined inline, then a call with the inputs in the interface's registers
// (and the red zone stepped over, as a call from inside a leaf would). Sizes vary in alignment
// from call to call; the strings live in the first-level cache up to 16 KiB. Beside the C library's
// selected variant ("libc") runs its variant of our family's width ("libc<variant>", named in the
// label of ours), called by name.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>

#include <benchmark/benchmark.h>

#include <string>

#include "libc_variant.h"

// The empty parameter lists are placeholders: operands travel in registers that the inline callers
// below set by hand, so these names serve for their addresses and are not called as C++ functions.
#define ROUTINES(F)                                                                                                    \
  extern "C" void __zyrel_##F##_strlen(), __zyrel_##F##_strnlen(), __zyrel_##F##_strchr(), __zyrel_##F##_strrchr(),    \
      __zyrel_##F##_strcpy(), __zyrel_##F##_strncpy(), __zyrel_##F##_strcat(), __zyrel_##F##_strncmp(),                \
      __zyrel_##F##_strcspn(), __zyrel_##F##_strspn(), __zyrel_##F##_strpbrk();
ROUTINES(sse4)
ROUTINES(sse2)
extern "C" void __zyrel_sse4_atol(), __zyrel_ssse3_strcpy(), __zyrel_ssse3_strncpy();

namespace {

// The lea pair moves the stack pointer without touching the flags. The call pushes its return
// address, and without the 128-byte step that push could overwrite locals the compiler keeps below
// rsp, since it does not know the asm makes a call. Each asm must list every register its routine
// changes, because the compiler assumes the others survive.
#define CALL "lea -128(%%rsp), %%rsp\n\tcall *%[fn]\n\tlea 128(%%rsp), %%rsp"

// One family's entry addresses, held as untyped pointers because they go only into the asm call
// operand. Each inline caller picks the member it needs.
struct Fam {
  const void *strlen, *strnlen, *strchr, *strrchr, *strcpy, *strncpy, *strcat, *strncmp, *strcspn, *strspn, *strpbrk;
  // How strchr and strrchr take the byte sought in xmm1: copied to all 16 lanes when true, in the
  // lowest lane alone when false.
  bool broadcast;
};
#define FAM(F, B)                                                                                                      \
  Fam {                                                                                                                \
    (const void *)__zyrel_##F##_strlen, (const void *)__zyrel_##F##_strnlen, (const void *)__zyrel_##F##_strchr,       \
        (const void *)__zyrel_##F##_strrchr, (const void *)__zyrel_##F##_strcpy, (const void *)__zyrel_##F##_strncpy,  \
        (const void *)__zyrel_##F##_strcat, (const void *)__zyrel_##F##_strncmp, (const void *)__zyrel_##F##_strcspn,  \
        (const void *)__zyrel_##F##_strspn, (const void *)__zyrel_##F##_strpbrk, B                                     \
  }
// kssse3 exists because BENCH_OURS forms the name k##FAM. The SSSE3 benchmarks pass their
// routine's address directly and never read f, so its contents do not matter there.
const Fam ksse4 = FAM(sse4, false), ksse2 = FAM(sse2, true), kssse3 = ksse2;

// Rounds down to a 16-byte boundary. Operands relies on this too, to get back from an offset
// string to its allocation.
const char *block_of(const char *s) { return (const char *)(uintptr_t(s) & ~uintptr_t(15)); }
// Bit i of the result is set when byte i of the block is zero. The load needs a 16-byte aligned
// address. An aligned block never crosses a page, so reading the bytes around a short string
// cannot fault.
unsigned zeros(const char *blk) {
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)blk), _mm_setzero_si128())));
}

// ---- the inline callers ------------------------------------------------------------------------
// Forced inline with the family known at compile time, as in generated code: no call to the
// caller itself and no test of the family per call.

[[gnu::always_inline]] inline size_t our_strlen(const Fam &f, const char *s) {
  const char *blk = block_of(s);
  // The shift drops bytes that lie before s, so bit 0 stands for s[0]. With s at offset 5 and the
  // terminator at block byte 9, bit 9 moves to bit 4 and the length is 4.
  if (unsigned m = zeros(blk) >> (s - blk)) return __builtin_ctz(m);
  // From here the first block is known to hold no terminator. The routine gets the block in rax
  // and the string in rdx, and leaves the length in rax.
  uint64_t rax = uint64_t(blk);
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strlen), "d"(s) : "memory", "cc");
  return rax;
}

[[gnu::always_inline]] inline size_t our_strnlen(const Fam &f, const char *s, size_t max) {
  const char *blk = block_of(s);
  unsigned m = zeros(blk) >> (s - blk);
  // Bytes of the string that this block covers, from 1 to 16: at offset 5 it is 11.
  size_t valid = size_t(blk + 16 - s);
  // A terminator beyond the limit must not count, hence the minimum. A max of 0 gives 0 here, and
  // on the next test when the block has no zero.
  if (m) return size_t(__builtin_ctz(m)) < max ? __builtin_ctz(m) : max;
  if (max <= valid) return max;
  uint64_t rax = uint64_t(blk);
  // The routine receives the end of the permitted range in rcx as well as the limit itself in rdx.
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strnlen), "c"(s + max), "d"(max) : "memory", "cc");
  return rax;
}

[[gnu::always_inline]] inline const char *our_strchr(const Fam &f, const char *s, int c) {
  const char *blk = block_of(s);
  __m128i v = _mm_load_si128((const __m128i *)blk), cv = _mm_set1_epi8(char(c));
  unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) >> (s - blk);
  unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cv))) >> (s - blk);
  // Keeps matches up to and including the first terminator. For z = 1000 in binary, z ^ (z - 1) is
  // 1111; for z = 0 it is all ones, so nothing is cut. Keeping the terminator's own bit lets a
  // search for 0 find it.
  m &= z ^ (z - 1);
  if (m) return s + __builtin_ctz(m);
  // The match test has to come first: a match in front of the terminator leaves both m and z
  // nonzero.
  if (z) return nullptr;
  // The register variable pins the operand to xmm1, where the routine expects it; an "x"
  // constraint alone would allow any vector register.
  register __m128i x1 asm("xmm1") = f.broadcast ? cv : _mm_cvtsi32_si128(c & 0xff);
  uint64_t rax = uint64_t(blk);
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strchr), "x"(x1) : "memory", "cc");
  return (const char *)rax;
}

[[gnu::always_inline]] inline const char *our_strrchr(const Fam &f, const char *s, int c) {
  const char *blk = block_of(s);
  __m128i v = _mm_load_si128((const __m128i *)blk), cv = _mm_set1_epi8(char(c));
  unsigned k = unsigned(s - blk);
  unsigned z = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) >> k;
  unsigned m = (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cv))) >> k) & (z ^ (z - 1));
  // The highest set bit is the last match: m = 10010 in binary has 27 leading zeros, so the result
  // is s + 4.
  const char *last = m ? s + 31 - __builtin_clz(m) : nullptr;
  if (z) return last;
  register __m128i x1 asm("xmm1") = f.broadcast ? cv : _mm_cvtsi32_si128(c & 0xff);
  // The match found so far goes in through rax, and rax is returned unexamined, so the routine has
  // to hand this value back when later blocks hold no match.
  uint64_t rax = uint64_t(last);
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strrchr), "x"(x1), "d"(blk) : "memory", "cc");
  return (const char *)rax;
}

[[gnu::always_inline]] inline char *our_strcpy(const Fam &f, char *d, const char *s) {
  char *d0 = d;
  // Copies up to three bytes until s is a multiple of 4, so the routine always starts on an
  // aligned source. The destination may have any alignment. A terminator met on the way ends the
  // copy.
  for (; uintptr_t(s) & 3; s++, d++)
    if (!(*d = *s)) return d0;
  // No output is taken from the routine: strcpy's result is the original destination, saved in d0
  // before d moved.
  asm volatile(CALL : : [fn] "r"(f.strcpy), "c"(s), "d"(d) : "memory", "cc");
  return d0;
}

[[gnu::always_inline]] inline char *our_strncpy(const Fam &f, char *d, const char *s, size_t n) {
  char *d0 = d;
  for (; n && (uintptr_t(s) & 3); s++, d++, n--)
    if (!(*d = *s)) {
      // d and n have not stepped past the terminator yet, so this clears the n bytes still owed,
      // starting at the terminator's own place.
      memset(d, 0, n);
      return d0;
    }
  if (!n) return d0;
  uint64_t rax = uint64_t(d);
  // r8 goes in as the count left and comes back as the number of bytes still to be padded, with
  // rax pointing at the first of them.
  register uint64_t r8 asm("r8") = n;
  asm volatile(CALL : "+a"(rax), "+r"(r8) : [fn] "r"(f.strncpy), "d"(s) : "memory", "cc");
  // The zero padding is the caller's share of the work. It is skipped when the routine used up the
  // whole count.
  if (r8) memset((char *)rax, 0, r8);
  return d0;
}

// No block is examined inline here; the call is made at once. The result is the low 32 bits of
// rax, read as a signed int.
[[gnu::always_inline]] inline int our_strncmp(const Fam &f, const char *a, const char *b, size_t n) {
  uint64_t rax = uint64_t(a);
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strncmp), "c"(b), "d"(n) : "memory", "cc");
  return int(rax);
}

// The routine finds the end of d itself, so d must already hold a terminated string. Nothing is
// returned, and the benchmark supplies c.d as its own value.
[[gnu::always_inline]] inline void our_strcat(const Fam &f, char *d, const char *s) {
  uint64_t rax = uint64_t(d);
  asm volatile(CALL : "+a"(rax) : [fn] "r"(f.strcat), "d"(s) : "memory", "cc");
}

// Shared by strcspn, strspn and strpbrk, which take the same registers. The raw rax is a length
// for the first two and a pointer for strpbrk, whose benchmark casts it.
[[gnu::always_inline]] inline uint64_t set_call(const void *fn, const char *s, const char *set) {
  uint64_t rax;
  // The SSE2 set routines may change rsi and rdi.
  asm volatile(CALL : "=a"(rax) : [fn] "r"(fn), "c"(s), "d"(set) : "rsi", "rdi", "memory", "cc");
  return rax;
}

[[gnu::always_inline]] inline long our_atol(const char *s) {
  uint64_t rax;
  asm volatile(CALL : "=a"(rax) : [fn] "r"((const void *)__zyrel_sse4_atol), "c"(s) : "memory", "cc");
  return long(rax);
}

// These routines take destination and source in rdi and rsi as C does, but the count in r8. The
// strcpy benchmark passes 0 for it.
[[gnu::always_inline]] inline char *our_ssse3(const void *fn, char *d, const char *s, size_t n) {
  uint64_t rax;
  register uint64_t r8 asm("r8") = n;
  asm volatile(CALL : "=a"(rax) : [fn] "r"(fn), "D"(d), "S"(s), "r"(r8) : "memory", "cc");
  return (char *)rax;
}

// ---- data --------------------------------------------------------------------------------------

constexpr size_t kMax = 65536;

// The operands of one call: a string s of length n, an equal string t elsewhere, a destination,
// and a string u of the same length made of the four letters a to d.
struct Ctx {
  char *s, *t, *d, *u;
  // Length without the terminator, which sits at index n.
  size_t n;
};

// Four operand sets at offsets 0, 5, 10 and 15 within a block, taken in turn.
struct Operands {
  Ctx c[4];
  explicit Operands(size_t n) {
    for (int i = 0; i < 4; i++) {
      // Every offset used below stays under 16. The destructor depends on that, because it finds
      // each allocation by rounding the pointer down.
      size_t o = size_t(i) * 5;
      // The spare 128 bytes cover the offset, the terminator and the padded copies: at worst 15 +
      // 65536 + 40 = 65591 of 65664 bytes. The total stays a multiple of 64, as aligned_alloc
      // wants.
      char *a = (char *)aligned_alloc(64, kMax + 128), *b = (char *)aligned_alloc(64, kMax + 128);
      c[i] = {a + o, b + (15 - o), (char *)aligned_alloc(64, kMax + 128) + (o + 3) % 16,
              (char *)aligned_alloc(64, kMax + 128) + (o + 7) % 16, n};
      for (size_t k = 0; k < n; k++) {
        // Cycles through a to w, so 'a' recurs every 23 bytes and the strrchr benchmark meets many
        // matches before the last one.
        c[i].s[k] = c[i].t[k] = char('a' + k % 23);
        c[i].u[k] = char('a' + (k * 7 + k / 5) % 4);
      }
      c[i].s[n] = c[i].t[n] = c[i].u[n] = 0;
    }
  }
  ~Operands() {
    for (auto &x : c) {
      // The stored pointers carry offsets and cannot go to free as they are. Blocks are 64-byte
      // aligned, so rounding down to 16 gives the allocated address.
      free((void *)block_of(x.s));
      free((void *)block_of(x.t));
      free((void *)block_of(x.d));
      free((void *)block_of(x.u));
    }
  }
};

void sizes(benchmark::internal::Benchmark *b) {
  // No size may exceed kMax, which fixes how much Operands allocates.
  for (long n : {1, 8, 20, 40, 64, 128, 256, 1024, 4096, 16384, 65536}) b->Arg(n);
}

template <class F> void run(benchmark::State &st, F f) {
  Operands ops(size_t(st.range(0)));
  unsigned i = 0;
  for (auto _ : st) {
    // The result is stored so that it can be kept alive below, so f must return a value. That is
    // why the strcat expression ends in c.d.
    auto r = f(ops.c[i & 3]);
    benchmark::DoNotOptimize(r);
    i++;
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * st.range(0));
}

const char kSet3[] = "#$%";                                  // never in the strings: a full scan
const char kSet16[] = "#$%&()*+,-./:;<=";                    // as long as the SSE2 family keeps
const char kSet20[] = "#$%&()*+,-./:;<=>?@!";                // a long set: the SSE2 family hands it over
const char kAlpha[] = "abcdefghijklmnopqrstuvw";             // every byte of the strings
const char kAbcd[] = "dcba", kAbcd16[] = "ponmlkjihgfedcba"; // every byte of u

// The C library's variants our families are held against: SSE4.2's and SSE2's.
struct Level {
  const char *func, *sse4, *sse2;
};
// A row with the same name in both columns yields one peer, not two. Being constexpr, the table is
// ready before the registrations that run during static initialization. Each variant must read
// "__", the function's name, then "_", as peer_name skips that prefix by length.
constexpr Level kLevels[] = {
    {"strlen", "__strlen_sse2", "__strlen_sse2"},
    {"strnlen", "__strnlen_sse2", "__strnlen_sse2"},
    {"strchr", "__strchr_sse2", "__strchr_sse2"},
    {"strrchr", "__strrchr_sse2", "__strrchr_sse2"},
    {"strcpy", "__strcpy_sse2_unaligned", "__strcpy_sse2_unaligned"},
    {"strncpy", "__strncpy_sse2_unaligned", "__strncpy_sse2_unaligned"},
    {"strcat", "__strcat_sse2_unaligned", "__strcat_sse2_unaligned"},
    {"strncmp", "__strncmp_sse42", "__strncmp_sse2"},
    {"strcspn", "__strcspn_sse42", "__strcspn_generic"},
    {"strspn", "__strspn_sse42", "__strspn_generic"},
    {"strpbrk", "__strpbrk_sse42", "__strpbrk_generic"},
};
const Level &level_of(const char *func) {
  for (const Level &l : kLevels)
    if (!strcmp(l.func, func)) return l;
  // Reached when a benchmark names a function without a row in kLevels. For the peers this stops
  // the program during start-up, before any measurement.
  abort();
}
// "__strcpy_sse2_unaligned" -> "libcsse2unaligned"
std::string peer_name(const char *func, const char *variant) {
  std::string r = "libc";
  // The 3 counts the two leading underscores and the one after the name: for strcpy, 3 + 6 = 9
  // characters, the length of "__strcpy_".
  for (const char *p = variant + 3 + strlen(func); *p; p++)
    if (*p != '_') r += *p;
  return r;
}

// The named variants of FUNC that our families are held against, each called as the C library's
// own entry is.
template <class Fn, class Call> bool register_peers(const char *name, const char *func, Call call) {
  const Level &l = level_of(func);
  for (int i = 0; i < 2; i++) {
    const char *v = i ? l.sse2 : l.sse4;
    // strlen has one variant for both levels and would otherwise be registered twice under one
    // name; strncmp has two and gets both.
    if (i && !strcmp(v, l.sse4)) continue;
    const Fn fn = bench::libc_variant<Fn>(func, v);
    // The lambda runs long after this function has returned, so it holds fn and call by value.
    benchmark::RegisterBenchmark(("BM_" + std::string(name) + "_" + peer_name(func, v)).c_str(),
                                 [fn, call](benchmark::State &st) {
                                   // A variant that was not found is still registered and shows up
                                   // as an error in the results, and the null pointer is never
                                   // called.
                                   if (!fn) return st.SkipWithError("the C library lacks this variant");
                                   run(st, [&](Ctx &c) { return call(fn, c); });
                                 })
        ->Apply(sizes);
  }
  // The value carries no information. It lets BENCH_PEERS run the registration as the initializer
  // of a namespace-scope constant.
  return true;
}

// EXPR is pasted into the lambda's body and refers to the operand set by the name c.
#define BENCH_LIBC(NAME, EXPR)                                                                                         \
  void BM_##NAME##_libc(benchmark::State &st) {                                                                        \
    run(st, [](Ctx &c) { return EXPR; });                                                                              \
  }                                                                                                                    \
  BENCHMARK(BM_##NAME##_libc)->Apply(sizes);
// EXPR may use c and the family f. The label names the matching C library peer: the fourth letter
// of the family's name is '4' only for sse4, so sse2 and ssse3 both take the SSE2 column.
#define BENCH_OURS(NAME, FAM, FUNC, EXPR)                                                                              \
  void BM_##NAME##_##FAM(benchmark::State &st) {                                                                       \
    [[maybe_unused]] const Fam &f = k##FAM;                                                                            \
    run(st, [&](Ctx &c) { return EXPR; });                                                                             \
    const Level &l = level_of(FUNC);                                                                                   \
    st.SetLabel(peer_name(FUNC, #FAM[3] == '4' ? l.sse4 : l.sse2));                                                    \
  }                                                                                                                    \
  BENCHMARK(BM_##NAME##_##FAM)->Apply(sizes);
// ARGS comes with its own parentheses and is set straight after fn to form the call. The lambda
// captures nothing, so everything it uses comes from c or from constants.
#define BENCH_PEERS(NAME, FUNC, TYPE, ARGS)                                                                            \
  const bool NAME##_peers = register_peers<TYPE>(#NAME, FUNC, [](TYPE fn, Ctx &c) { return fn ARGS; });
// NAME: the benchmark; FUNC, TYPE, ARGS: the C function, its type and the call's arguments;
// OURS: the same call through our inline caller.
#define BENCH3(NAME, FUNC, TYPE, ARGS, OURS)                                                                           \
  BENCH_LIBC(NAME, FUNC ARGS)                                                                                          \
  BENCH_PEERS(NAME, #FUNC, TYPE, ARGS)                                                                                 \
  BENCH_OURS(NAME, sse4, #FUNC, OURS) BENCH_OURS(NAME, sse2, #FUNC, OURS)

using Len = size_t (*)(const char *);
using NLen = size_t (*)(const char *, size_t);
using Chr = const char *(*)(const char *, int);
using Cpy = char *(*)(char *, const char *);
using NCpy = char *(*)(char *, const char *, size_t);
using NCmp = int (*)(const char *, const char *, size_t);
using Span = size_t (*)(const char *, const char *);
using Brk = const char *(*)(const char *, const char *);

// Limits of c.n + 8 let the terminator end the scan. strncpy with c.n copies exactly the string
// and no terminator, while c.n + 40 adds 40 bytes of padding. '#' never occurs, so strchr reads to
// the end. strcat empties c.d before each call, or the destination would grow on every iteration.
BENCH3(strlen, strlen, Len, (c.s), our_strlen(f, c.s))
BENCH3(strnlen, strnlen, NLen, (c.s, c.n + 8), our_strnlen(f, c.s, c.n + 8))
BENCH3(strchr, strchr, Chr, (c.s, '#'), our_strchr(f, c.s, '#'))
BENCH3(strrchr, strrchr, Chr, (c.s, 'a'), our_strrchr(f, c.s, 'a'))
BENCH3(strcpy, strcpy, Cpy, (c.d, c.s), our_strcpy(f, c.d, c.s))
BENCH3(strncpy, strncpy, NCpy, (c.d, c.s, c.n), our_strncpy(f, c.d, c.s, c.n))
BENCH3(strncpypad, strncpy, NCpy, (c.d, c.s, c.n + 40), our_strncpy(f, c.d, c.s, c.n + 40))
BENCH3(strcat, strcat, Cpy, ((c.d[0] = 0, c.d), c.s), (c.d[0] = 0, our_strcat(f, c.d, c.s), c.d))
BENCH3(strncmp, strncmp, NCmp, (c.s, c.t, c.n + 8), our_strncmp(f, c.s, c.t, c.n + 8))
BENCH3(strcspn, strcspn, Span, (c.s, kSet3), set_call(f.strcspn, c.s, kSet3))
BENCH3(strcspn16, strcspn, Span, (c.s, kSet16), set_call(f.strcspn, c.s, kSet16))
BENCH3(strcspnlong, strcspn, Span, (c.s, kSet20), set_call(f.strcspn, c.s, kSet20))
BENCH3(strspn, strspn, Span, (c.s, kAlpha), set_call(f.strspn, c.s, kAlpha))
BENCH3(strspn4, strspn, Span, (c.u, kAbcd), set_call(f.strspn, c.u, kAbcd))
BENCH3(strspn16, strspn, Span, (c.u, kAbcd16), set_call(f.strspn, c.u, kAbcd16))
BENCH3(strpbrk, strpbrk, Brk, (c.s, kSet3), (char *)set_call(f.strpbrk, c.s, kSet3))
BENCH_LIBC(ssse3strcpy, strcpy(c.d, c.s))
BENCH_PEERS(ssse3strcpy, "strcpy", Cpy, (c.d, c.s))
BENCH_OURS(ssse3strcpy, ssse3, "strcpy", our_ssse3((const void *)__zyrel_ssse3_strcpy, c.d, c.s, 0))
BENCH_LIBC(ssse3strncpy, strncpy(c.d, c.s, c.n + 40))
BENCH_PEERS(ssse3strncpy, "strncpy", NCpy, (c.d, c.s, c.n + 40))
BENCH_OURS(ssse3strncpy, ssse3, "strncpy", our_ssse3((const void *)__zyrel_ssse3_strncpy, c.d, c.s, c.n + 40))

// Numbers of 1 to 19 digits with a sign and leading blanks, and of 22 (an overflow).
void digits(benchmark::internal::Benchmark *b) {
  for (long n : {1, 4, 9, 15, 19, 22}) b->Arg(n);
}
template <class F> void run_num(benchmark::State &st, F f) {
  char text[4][40];
  for (int i = 0; i < 4; i++) {
    // Text i starts i bytes into its row, to vary alignment; the timed loop adds the same offset.
    // The longest takes 3 + 2 + 22 + 1 = 28 of the 40 bytes.
    char *p = text[i] + i;
    *p++ = ' ';
    *p++ = i & 1 ? '-' : '+';
    // Digits run from 1 to 9 and never 0, so each one counts towards the value. Text 3 begins 4,
    // 5, 6.
    for (long k = 0; k < st.range(0); k++) *p++ = char('1' + (k + i) % 9);
    *p = 0;
  }
  unsigned i = 0;
  for (auto _ : st) {
    long r = f(text[i & 3] + (i & 3));
    benchmark::DoNotOptimize(r);
    i++;
  }
}
void BM_atol_libc(benchmark::State &st) {
  run_num(st, [](const char *s) { return atol(s); });
}
void BM_atol_sse4(benchmark::State &st) {
  run_num(st, [](const char *s) { return our_atol(s); });
}
// These must use digits, not sizes, whose larger lengths would overrun the 40-byte rows in
// run_num.
BENCHMARK(BM_atol_libc)->Apply(digits);
BENCHMARK(BM_atol_sse4)->Apply(digits);

} // namespace
