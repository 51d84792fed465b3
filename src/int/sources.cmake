oru_sources(divmodei5.cpp cvtint64tofp-inline.cpp cvtint128.cpp)
