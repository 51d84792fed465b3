oru_sources(matmul.cpp matmul_general.cpp matmul_general_avx2.cpp matmul_general_avx512.cpp matmul_r8_KOVAx.cpp
            matmul_threads.cpp
            matmul_r8_tiles_avx.cpp matmul_r8_tiles_avx512.cpp packing.cpp)
# Every rounding is part of the result: never fuse a multiply into an add.
oru_isa(FILES matmul.cpp matmul_general.cpp matmul_r8_KOVAx.cpp packing.cpp FLAGS -ffp-contract=off)
# Reached only through the AVX2-level clones of __liboru_matmul_dtiles and __liboru_matmul_general;
# the tile pass uses AVX arithmetic only. No fused multiply-add anywhere.
oru_isa(FILES matmul_r8_tiles_avx.cpp LEVEL AVX FLAGS -ffp-contract=off)
oru_isa(FILES matmul_general_avx2.cpp LEVEL AVX2 FLAGS -ffp-contract=off)
# Reached only through the AVX-512-level clones of __liboru_matmul_drows and __liboru_matmul_general.
oru_isa(FILES matmul_r8_tiles_avx512.cpp matmul_general_avx512.cpp LEVEL AVX512 FLAGS -ffp-contract=off)
