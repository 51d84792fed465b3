oru_sources(matmul.cpp matmul_general.cpp matmul_r8_KOVAx.cpp matmul_r8_tiles_avx.cpp packing.cpp)
# Every rounding is part of the result: never fuse a multiply into an add.
oru_isa(FILES matmul.cpp matmul_general.cpp matmul_r8_KOVAx.cpp packing.cpp FLAGS -ffp-contract=off)
# Reached only through __liboru_matmul_dtiles's AVX2-level clone; AVX arithmetic, no FMA.
oru_isa(FILES matmul_r8_tiles_avx.cpp LEVEL AVX FLAGS -ffp-contract=off)
