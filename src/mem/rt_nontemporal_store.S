/* __liboru_nontemporal_store: the streaming-store entry point and its cached target word. */
#include "mem/cached_entry_asm.h"

        oru_cached_entry __liboru_nontemporal_store, __liboru_nontemporal_store._impl_func, __liboru_nontemporal_store_setup, __liboru_get_nontemporal_store_func

        .section .note.GNU-stack,"",@progbits
