// The library's one channel for diagnostics: numbered messages, optionally translated.
#pragma once
#include "oru_export.h"

extern "C" {
// Text of message NUMBER (0..61): "" for 0, else the catalogue's text or the built-in one.
ORU_PRIVATE const char *oru_ptr_msg(int number);
// The text itself when nargs < 1, else the text formatted with the arguments (valid until the
// next formatted call).
ORU_PRIVATE const char *__liboru_get_msg(int number, int nargs, ...);
// One line on standard error (stream 1) or standard output (any other stream).
ORU_PRIVATE int __liboru_print(int stream, int number, int nargs, ...);
}

// Numbers of the messages the library prints itself (the catalogue's numbering).
enum OruMsg : int {
  kMsgBlank = 0,
  kMsgCpHeader = 1,    // constant-propagation report, then one of the kinds 2..4
  kMsgCpKindNames = 2, // FORMAL, RETURN, GLOBAL
  kMsgCpI32 = 5,       // the value lines, one per operand type 0..5
  kMsgCpSI32 = 6,
  kMsgCpF32 = 7,
  kMsgCpI64 = 8,
  kMsgCpSI64 = 9,
  kMsgCpF64 = 10,
  kMsgCpBadType = 11,
  kMsgNotForProcessor = 23,
  kMsgAllowedProcessors = 24,
  kMsgUninit = 25,
  kMsgBufferOverrun = 26,
  kMsgNotForSystem = 49,
  kMsgBoundaryNamed = 53,
  kMsgBoundary = 54,
  kMsgConversion = 55,
  kMsgMissingFeatures = 56,
  kMsgAnd = 57,
  kMsgBadBuild = 58,
  kMsgBadLibrary = 59,
  kMsgUninitWhere = 60,
  kMsgZeroCache = 61,
};

namespace oru::startup {

// One line of a report: a message and up to two string arguments.
struct MsgLine {
  int number = kMsgBlank; // kMsgBlank: no line
  int nargs = 0;
  const char *a = nullptr, *b = nullptr;
};

enum class End { kExit, kAbort }; // exit(1), or abort()

// A fatal report on standard error: a blank line, the message lines, a blank line; then the end.
[[noreturn]] void fatal_report(End end, MsgLine first, MsgLine second = {});

} // namespace oru::startup
