# The copy and move families and their entry points.
set(ORU_COPY_UNITS avx_rep_memcpy.cpp avx_memmove.cpp ssse3_rep_copy.cpp ssse3_copy.cpp new_copy.cpp avx512_copy.cpp)
oru_sources(fastmemcpy.S fastmemcpy.cpp fastmemmove.S fastmemmove.cpp fast_calloc.cpp ${ORU_COPY_UNITS})
oru_string_unit(FILES ${ORU_COPY_UNITS} fast_calloc.cpp)
oru_isa(FILES avx_rep_memcpy.cpp LEVEL AVX2)
oru_isa(FILES avx_memmove.cpp LEVEL AVX2)
oru_isa(FILES ssse3_rep_copy.cpp LEVEL SSE42)
oru_isa(FILES ssse3_copy.cpp LEVEL SSSE3)
oru_isa(FILES avx512_copy.cpp LEVEL AVX512)
# General-register paths must stay general-register code.
oru_isa(FILES new_copy.cpp FLAGS -fno-tree-vectorize -fno-tree-slp-vectorize)
