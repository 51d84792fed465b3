/* Limits shared by the entry points of str_thunks.S and the bodies (plain C preprocessor only). */
#pragma once

/* strncpy fills at most this many zeros itself after the terminator; a longer padding is left to
 * the caller, whose fill is faster there. */
#define ORU_STR_PAD_SHORT 1024
