// The numbered messages and the optional translated catalogue behind every report the library
// prints. The catalogue is opened lazily, once, on the first lookup of a real message, and never
// closed; the state is plain bytes so that racing first callers at worst both use the built-in text.
#include "startup/oru_msg_support.h"

#include <nl_types.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

struct oru_msg_entry {
  int number;
  const char *text;
};

ORU_PRIVATE extern const oru_msg_entry oru_msgtab[62];
ORU_PRIVATE unsigned char first_msg = 0;
ORU_PRIVATE unsigned char use_internal_msg = 0;
ORU_PRIVATE nl_catd message_catalog = (nl_catd)-1;
ORU_PRIVATE char get_msg_buf[512];
ORU_PRIVATE char print_buf[512];

// The numbers and English texts are a contract with the compiler's other tools and with every
// translated catalogue: never renumber, never edit a text.
const oru_msg_entry oru_msgtab[62] = {
    {0, "\n"},
    {1, "Constant propagation error (%s substitution):"},
    {2, "FORMAL"},
    {3, "RETURN"},
    {4, "GLOBAL"},
    {5, "\tI32 %lx != %lx"},
    {6, "\tSI32 %ld != %ld"},
    {7, "\tF32 %f != %f"},
    {8, "\tI64 %lx:%lx != %lx:%lx"},
    {9, "\tSI64 %ld:%ld != %ld:%ld"},
    {10, "\tF64 %f != %f"},
    {11, "Bad second argument"},
    {12, "Fatal Error: Can not initiate the Heap"},
    {13, "Usage: %s input_file output_file"},
    {14, "Usage: %s segment_size input_file [-trace]"},
    {15, "Conversion from text file %s to binary %s completed"},
    {16, "segment_size = 0x%x = %d"},
    {17, "Cannot allocate memory to hold segment (size = 0x%x)"},
    {18, "Input file: %s corrupted"},
    {19, "routine_name = '%s'"},
    {20, "file_name    = '%s'"},
    {21, "prof_dir     = '%s'"},
    {22, "Dynamic profile created from file %s completed"},
    {23, "Fatal Error: This program was not built to run on the processor in your system."},
    {24, "The allowed processors are: %s."},
    {25, "Run-Time Check Failure: The variable '%s' is being used without being initialized"},
    {26, "Error:  Buffer overrun occurred, forced exit"},
    {27, "Initialization of symbol handler failed. Error code %d"},
    {28, "NTDLL module not found"},
    {29, "RtlCaptureContext function not found in ntdll.dll"},
    {30, " Windows XP 64-bit Edition Version 2003 or newer should be used."},
    {31, "StackWalk is terminated abnormally. Error code %d"},
    {32, "Exception is raised during stack walking"},
    {33, "Signal %s is raised"},
    {34, "Signal %s is raised at 0x%p"},
    {35, "SIGSEGV"},
    {36, "SIGILL"},
    {37, "SIGBUS"},
    {38, "SIGFPE"},
    {39, "unknown"},
    {40, "No error"},
    {41, "You must link with libunwind to use traceback functionality"},
    {42, "Zyrel(R) Talvo(TM) Duo processors and compatible Zyrel processors with supplemental Streaming SIMD Extensions 3 (SSSE3) instruction support"},
    {43, "Zyrel(R) Marlune(R) 4 and compatible Zyrel processors with Zyrel(R) Streaming SIMD Extensions 3 (Zyrel(R) SSE3) instruction support"},
    {44, "Zyrel(R) Marlune(R) M and compatible Zyrel processors"},
    {45, "Zyrel(R) Marlune(R) 4 and compatible Zyrel processors. Enables new optimizations in addition to Zyrel processor-specific optimizations"},
    {46, "Zyrel(R) processors with Tressa New Instructions support"},
    {47, "Zyrel(R) processors with SSE4.2 and POPCNT instructions support"},
    {48, "Zyrel(R) processors with MOVBE instructions support"},
    {49, "Fatal Error: This program was not built to run in your system."},
    {50, "Please verify that both the operating system and the processor support Zyrel(R) AVX."},
    {51, "Please verify that both the operating system and the processor support Zyrel(R) AVX, F16C and RDRAND instructions."},
    {52, "Please verify that both the operating system and the processor support Zyrel(R) AVX2, BMI, LZCNT, HLE, RTM and FMA instructions."},
    {53, "Boundary Run-Time Check Failure for variable '%s'"},
    {54, "Boundary Run-Time Check Failure"},
    {55, "Conversion Run-Time Check Failure"},
    {56, "Please verify that both the operating system and the processor support Zyrel(R) %s instructions."},
    {57, " and "},
    {58, "Please verify that your application was built with compatible Zyrel(R) liboru library"},
    {59, "Use of incompatible or internally inconsistent Zyrel(R) liboru library"},
    {60, "Run-Time Check Failure: The variable '%s' is being used in %s without being initialized"},
    {61, "Cache size is incorrectly reported as 0. Please engage your hardware and/or OS support to address the problem."},
};

} // extern "C"

namespace {

constexpr unsigned kMsgCount = sizeof oru_msgtab / sizeof oru_msgtab[0];
constexpr char kCatalogName[] = "oru_msg.cat";
constexpr int kCatalogSet = 1;

inline bool catalog_ok(nl_catd c) { return c != (nl_catd)-1; }

// catopen() reads LANG when its flag is 0. A locale name with a codeset ("de_DE.UTF-8") often has
// its catalogue installed under the bare name, so retry once with the codeset cut off and put the
// caller's LANG back exactly as it was.
void open_catalog() {
  nl_catd cat = catopen(kCatalogName, 0);
  if (!catalog_ok(cat)) {
    if (const char *lang = getenv("LANG")) {
      char cut[128];
      strncpy(cut, lang, sizeof cut - 1);
      cut[sizeof cut - 1] = '\0';
      if (char *dot = strchr(cut, '.')) {
        *dot = '\0';
        // setenv() may recycle the old string, so keep a copy of the value to restore.
        const size_t len = strlen(lang);
        if (char *saved = static_cast<char *>(malloc(len + 1))) {
          memcpy(saved, lang, len + 1);
          setenv("LANG", cut, 1);
          cat = catopen(kCatalogName, 0);
          setenv("LANG", saved, 1);
          free(saved);
        }
      }
    }
  }
  message_catalog = cat;
  if (catalog_ok(cat)) __atomic_store_n(&use_internal_msg, 1, __ATOMIC_RELEASE);
}

} // namespace

extern "C" {

const char *oru_ptr_msg(int number) {
  // Callers only pass table numbers; anything else reads as the empty text rather than running
  // off the table.
  if (number == 0 || static_cast<unsigned>(number) >= kMsgCount) return "";
  const char *builtin = oru_msgtab[number].text;
  if (__atomic_load_n(&first_msg, __ATOMIC_RELAXED) == 0) {
    __atomic_store_n(&first_msg, 1, __ATOMIC_RELAXED);
    open_catalog();
  }
  if (__atomic_load_n(&use_internal_msg, __ATOMIC_ACQUIRE) == 1)
    return catgets(message_catalog, kCatalogSet, number, builtin);
  return builtin;
}

const char *__liboru_get_msg(int number, int nargs, ...) {
  const char *text = oru_ptr_msg(number);
  if (nargs < 1) return text;
  va_list ap;
  va_start(ap, nargs);
  vsnprintf(get_msg_buf, sizeof get_msg_buf, text, ap);
  va_end(ap);
  return get_msg_buf;
}

int __liboru_print(int stream, int number, int nargs, ...) {
  FILE *out = stream == 1 ? stderr : stdout;
  if (number == 0) return fprintf(out, "\n");
  const char *text = oru_ptr_msg(number);
  if (nargs > 0) {
    va_list ap;
    va_start(ap, nargs);
    vsnprintf(print_buf, sizeof print_buf, text, ap);
    va_end(ap);
    text = print_buf;
  }
  return fprintf(out, "%s\n", text);
}

} // extern "C"

namespace oru::startup {

void fatal_report(End end, MsgLine first, MsgLine second) {
  __liboru_print(1, kMsgBlank, 0);
  if (first.number != kMsgBlank) __liboru_print(1, first.number, first.nargs, first.a, first.b);
  if (second.number != kMsgBlank) __liboru_print(1, second.number, second.nargs, second.a, second.b);
  __liboru_print(1, kMsgBlank, 0);
  if (end == End::kAbort) abort();
  exit(1);
}

} // namespace oru::startup
