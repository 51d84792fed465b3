// Clones of the fill selector: each names the fill _zyrel_fast_memset keeps for the process.
#include <string.h>

#include "mem/fill.h"

extern "C" {
ORU_PRIVATE void *fill_select_V(void) ORU_ASM_NAME("__zyrel_get_fast_memset_impl.V");
ORU_PRIVATE void *fill_select_J(void) ORU_ASM_NAME("__zyrel_get_fast_memset_impl.J");
ORU_PRIVATE void *fill_select_A(void) ORU_ASM_NAME("__zyrel_get_fast_memset_impl.A");

void *fill_select_V(void) { return (void *)&__zyrel_avx_rep_memset; }
void *fill_select_J(void) { return (void *)&__zyrel_new_memset; }
void *fill_select_A(void) { return (void *)&memset; }
}
