oru_sources(divmodei5.cpp cvtint64tofp-inline.cpp cvtint128.cpp)
# The wide division's word loops stay loops (its operands are shorter than a library call).
oru_isa(FILES divmodei5.cpp FLAGS -fno-tree-loop-distribute-patterns)
