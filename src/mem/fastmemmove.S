/* _zyrel_fast_memmove: the entry point, its cached target word and its first-call path. */
#include "mem/cached_entry_asm.h"

        oru_cached_entry _zyrel_fast_memmove, __real_memmove_impl, __real_memmove_impl_setup, __zyrel_get_fast_memmove_impl

        .section .note.GNU-stack,"",@progbits
