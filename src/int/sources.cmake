oru_sources(divmodei5.cpp long_divide.cpp long_divide_adx.cpp cvtint64tofp-inline.cpp cvtint128.cpp)
# The wide division's word loops stay loops (its operands are shorter than a library call).
oru_isa(FILES divmodei5.cpp long_divide.cpp long_divide_adx.cpp FLAGS -fno-tree-loop-distribute-patterns)
# Reached only through the ADX-level clone of __liboru_divmod_long.
oru_isa(FILES long_divide_adx.cpp LEVEL AVX2_ADX FLAGS -mbmi2 -madx)
