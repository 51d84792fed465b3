// Clones of the copy selector: each names the copy _zyrel_fast_memcpy keeps for the process.
#include <string.h>

#include "mem/fast_mem_ops.h"

extern "C" {
// Returns fixed addresses as untyped pointers without testing the processor, so the choice lies in
// which clone is called; the dotted symbol names cannot be spelled as C++ identifiers.
ORU_PRIVATE void *copy_select_V(void) ORU_ASM_NAME("__zyrel_get_fast_memcpy_impl.V");
ORU_PRIVATE void *copy_select_P(void) ORU_ASM_NAME("__zyrel_get_fast_memcpy_impl.P");
ORU_PRIVATE void *copy_select_M(void) ORU_ASM_NAME("__zyrel_get_fast_memcpy_impl.M");
ORU_PRIVATE void *copy_select_J(void) ORU_ASM_NAME("__zyrel_get_fast_memcpy_impl.J");
ORU_PRIVATE void *copy_select_A(void) ORU_ASM_NAME("__zyrel_get_fast_memcpy_impl.A");

void *copy_select_V(void) { return (void *)&__zyrel_avx_rep_memcpy; }
void *copy_select_P(void) { return (void *)&__zyrel_ssse3_rep_memcpy; }
void *copy_select_M(void) { return (void *)&__zyrel_ssse3_memcpy; }
// Long copies through this one still read __liboru_mem_ops_method on each call, so selecting it
// does not by itself commit to SSE2.
void *copy_select_J(void) { return (void *)&__zyrel_new_memcpy; }
void *copy_select_A(void) { return (void *)&memcpy; }
}
