oru_sources(kv32_compareq.cpp kv32_convertq.cpp)
