// Clones of the fill selector: each names the fill _zyrel_fast_memset keeps for the process.
#include <string.h>

#include "mem/fill.h"

#define ORU_SELECTOR_DEF "mem/fastmemset.dispatch.def"
#include "cpu/selector_clones.h"
