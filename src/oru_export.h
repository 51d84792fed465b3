// Visibility and naming helpers shared by every unit of the library.
#pragma once

// Names the library exports (the linker's version script is the final word; this keeps the
// compiler from binding them hidden under -fvisibility=hidden).
#define ORU_EXPORT __attribute__((visibility("default")))
#define ORU_PRIVATE __attribute__((visibility("hidden")))

// An exported name that C++ cannot spell (a dispatch clone such as "__mulq.L").
#define ORU_ASM_NAME(str) __asm__(str)
