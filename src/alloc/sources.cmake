oru_sources(xmm_malloc.cpp imalloc.cpp)
