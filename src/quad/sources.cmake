oru_sources(kv32_quad.cpp kv32_addsubq.cpp kv32_mulq.cpp kv32_divq.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/convert.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/complex.cmake)
