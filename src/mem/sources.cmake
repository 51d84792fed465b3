oru_sources(fast_mem_ops.cpp)
