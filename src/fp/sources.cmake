oru_sources(fp.cpp)
