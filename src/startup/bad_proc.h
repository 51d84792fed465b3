// The reports of the processor-code checks' generic clones. Neither returns.
#pragma once
#include "oru_export.h"

extern "C" {
// Blank line, message 23, message 24 naming the processors the program was built for, blank line,
// exit(1).
ORU_PRIVATE [[noreturn]] void __bad_processor_detected(int description);
// Blank line, message 49, message message_number as it stands, blank line, exit(1).
ORU_PRIVATE [[noreturn]] void __bad_processor_or_os(int message_number);
}
