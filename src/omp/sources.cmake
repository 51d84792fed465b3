oru_sources(omp_support.cpp reduction_final_avx2.cpp reduction_final_avx512.cpp)
# The combines are scalar where their results' flags must be the scalar ones: no vectorising of
# straight-line code across lanes that hold no element.
oru_isa(FILES omp_support.cpp FLAGS -O3 -fno-tree-slp-vectorize)
# The wide clones, reached only through reduction_final_strided's dispatcher; every rounding is
# the generic clone's, so nothing is fused.
oru_isa(FILES reduction_final_avx2.cpp reduction_final_avx512.cpp FLAGS -O3 -fno-tree-slp-vectorize -ffp-contract=off)
oru_isa(FILES reduction_final_avx2.cpp LEVEL AVX2)
oru_isa(FILES reduction_final_avx512.cpp LEVEL AVX512 FLAGS -mavx512dq -mavx512bw -mavx512vl -mprefer-vector-width=512)
