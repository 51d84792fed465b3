oru_sources(divmodei5.cpp)
