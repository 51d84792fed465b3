/* _zyrel_fast_memset: the fill entry point, its cached target word and its first-call path. */
#include "mem/cached_entry_asm.h"

        oru_cached_entry _zyrel_fast_memset, __real_memset_impl, __real_memset_impl_setup, __zyrel_get_fast_memset_impl

        .section .note.GNU-stack,"",@progbits
