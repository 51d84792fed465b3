oru_sources(matmul.cpp matmul_general.cpp matmul_r8_KOVAx.cpp packing.cpp)
# Every rounding is part of the result: never fuse a multiply into an add.
oru_isa(FILES matmul.cpp matmul_general.cpp matmul_r8_KOVAx.cpp packing.cpp FLAGS -ffp-contract=off)
