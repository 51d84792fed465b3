// Clones of the copy selector: each names the copy _zyrel_fast_memcpy keeps for the process.
#include <string.h>

#include "mem/fast_mem_ops.h"

#define ORU_SELECTOR_DEF "mem/fastmemcpy.dispatch.def"
#include "cpu/selector_clones.h"
