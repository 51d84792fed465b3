/* _zyrel_fast_memcpy: the entry point, its cached target word and its first-call path. */
#include "mem/cached_entry_asm.h"

        oru_cached_entry _zyrel_fast_memcpy, __real_memcpy_impl, __real_memcpy_impl_setup, __zyrel_get_fast_memcpy_impl

        .section .note.GNU-stack,"",@progbits
