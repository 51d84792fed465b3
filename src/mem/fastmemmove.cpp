// Clones of the move selector: each names the move _zyrel_fast_memmove keeps for the process.
#include <string.h>

#include "mem/fast_mem_ops.h"

extern "C" {
ORU_PRIVATE void *move_select_V(void) ORU_ASM_NAME("__zyrel_get_fast_memmove_impl.V");
ORU_PRIVATE void *move_select_P(void) ORU_ASM_NAME("__zyrel_get_fast_memmove_impl.P");
ORU_PRIVATE void *move_select_M(void) ORU_ASM_NAME("__zyrel_get_fast_memmove_impl.M");
ORU_PRIVATE void *move_select_A(void) ORU_ASM_NAME("__zyrel_get_fast_memmove_impl.A");

void *move_select_V(void) { return (void *)&__zyrel_avx_memmove; }
void *move_select_P(void) { return (void *)&__zyrel_ssse3_rep_memmove; }
void *move_select_M(void) { return (void *)&__zyrel_ssse3_memmove; }
void *move_select_A(void) { return (void *)&memmove; }
}
