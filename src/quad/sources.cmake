oru_sources(kv32_quad.cpp)
