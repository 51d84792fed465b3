oru_sources(fast_mem_ops.cpp)
include(${CMAKE_CURRENT_LIST_DIR}/copy.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fill.cmake)
