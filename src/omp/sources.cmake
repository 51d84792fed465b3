oru_sources(omp_support.cpp)
# The combines are scalar where their results' flags must be the scalar ones: no vectorising of
# straight-line code across lanes that hold no element.
oru_isa(FILES omp_support.cpp FLAGS -O3 -fno-tree-slp-vectorize)
