# Build helpers shared by every subsystem.
#
# Each src/<subsystem>/sources.cmake is included (not added as a directory) from src/CMakeLists.txt,
# so the source-file properties it sets land in the scope of the library target:
#   oru_sources(a.cpp b.S)                      add units to the library
#   oru_isa(FILES x.cpp y.cpp FLAGS -mavx2)     compile those units for a higher instruction-set level
#   oru_string_unit(FILES ...)                  units that must never be turned into libc calls
# Each tests/<subsystem>/CMakeLists.txt uses oru_add_suite().

function(oru_sources)
  foreach(f ${ARGN})
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    set_property(GLOBAL APPEND PROPERTY ORU_SOURCES "${abs}")
  endforeach()
endfunction()

function(oru_isa)
  cmake_parse_arguments(A "" "" "FILES;FLAGS" ${ARGN})
  foreach(f ${A_FILES})
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    set_property(SOURCE "${abs}" APPEND PROPERTY COMPILE_OPTIONS ${A_FLAGS})
  endforeach()
endfunction()

function(oru_string_unit)
  cmake_parse_arguments(A "" "" "FILES" ${ARGN})
  oru_isa(FILES ${A_FILES} FLAGS -fno-builtin -fno-tree-loop-distribute-patterns)
endfunction()

# Processor models for the emulated runs: name;qemu -cpu argument.
set(ORU_EMULATED_MODELS
  "sse2|qemu64,-pni,vendor=GenuineZyrel"
  "ssse3|core2duo,vendor=GenuineZyrel"
  "sse42|Nehalem,vendor=GenuineZyrel"
  "avx|SandyBridge,-x2apic,-tsc-deadline,vendor=GenuineZyrel"
  "avx2|Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm,vendor=GenuineZyrel"
  "other-avx2|EPYC-Rome")

# oru_add_suite(NAME name SOURCES ... [LIBS ...] [EMULATED] [MODELS sse2 ssse3 ...] [STATIC_LIBS ...])
#   A GoogleTest executable linked with the library's object files (so private units are reachable).
#   EMULATED also builds a static twin and reruns it under each processor model (label "emulated");
#   MODELS narrows the list. The test sees ORU_EMULATED_MODEL=<name> in its environment there.
function(oru_add_suite)
  cmake_parse_arguments(S "EMULATED" "NAME" "SOURCES;LIBS;MODELS;STATIC_LIBS;LABELS" ${ARGN})
  set(common_inc ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
      ${CMAKE_BINARY_DIR}/generated)
  set(defs ORU_SHARED_DIR="${ORU_SHARED_DIR}" ORU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ORU_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_executable(${S_NAME} ${S_SOURCES} $<TARGET_OBJECTS:oru_objs>)
  target_include_directories(${S_NAME} PRIVATE ${common_inc})
  target_compile_definitions(${S_NAME} PRIVATE ${defs})
  target_link_libraries(${S_NAME} PRIVATE GTest::gtest GTest::gtest_main ${S_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  gtest_discover_tests(${S_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "native;${S_LABELS}")
  if(S_EMULATED AND ORU_EMULATED AND ORU_QEMU)
    add_executable(${S_NAME}_static ${S_SOURCES} $<TARGET_OBJECTS:oru_objs>)
    target_include_directories(${S_NAME}_static PRIVATE ${common_inc})
    target_compile_definitions(${S_NAME}_static PRIVATE ${defs} ORU_STATIC_TEST=1)
    target_link_options(${S_NAME}_static PRIVATE -static)
    if(S_STATIC_LIBS)
      set(libs ${S_STATIC_LIBS})
    else()
      set(libs ${S_LIBS})
    endif()
    target_link_libraries(${S_NAME}_static PRIVATE GTest::gtest GTest::gtest_main ${libs} Threads::Threads)
    foreach(m ${ORU_EMULATED_MODELS})
      string(REPLACE "|" ";" parts "${m}")
      list(GET parts 0 mname)
      list(GET parts 1 mcpu)
      if(S_MODELS AND NOT mname IN_LIST S_MODELS)
        continue()
      endif()
      add_test(NAME ${S_NAME}@${mname}
               COMMAND ${CMAKE_SOURCE_DIR}/tests/emulated/run-emulated ${ORU_QEMU} ${mname} ${mcpu}
                       $<TARGET_FILE:${S_NAME}_static>)
      set_tests_properties(${S_NAME}@${mname} PROPERTIES LABELS "emulated;${S_LABELS}" TIMEOUT 900)
    endforeach()
  endif()
endfunction()
