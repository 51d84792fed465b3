// Clones of the move selector: each names the move _zyrel_fast_memmove keeps for the process.
#include <string.h>

#include "mem/fast_mem_ops.h"

#define ORU_SELECTOR_DEF "mem/fastmemmove.dispatch.def"
#include "cpu/selector_clones.h"
