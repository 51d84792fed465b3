oru_sources(kv32_quad.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/convert.cmake)
