# Build helpers shared by every subsystem.
#
# Each src/<subsystem>/sources.cmake is included (not added as a directory) from src/CMakeLists.txt,
# so the source-file properties it sets land in the scope of the library target:
#   oru_sources(a.cpp b.S)                      add units to the library
#   oru_isa(FILES x.cpp LEVEL AVX2 [FLAGS ...]) compile those units for a higher instruction-set level
#                                               (a level of src/cpu/isa_levels.h) and extra flags
#   oru_string_unit(FILES ...)                  units that must never be turned into libc calls
# Each tests/<subsystem>/CMakeLists.txt uses oru_add_suite().

function(oru_sources)
  foreach(f ${ARGN})
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    set_property(GLOBAL APPEND PROPERTY ORU_SOURCES "${abs}")
  endforeach()
endfunction()

# The compiler's instruction set for each level of src/cpu/isa_levels.h a unit may be built for:
# the level's vector extension alone; its scalar extras (FMA, BMI, ...) only where a unit names
# them in FLAGS, since code built with them must not run behind a mask that lacks them.
set(ORU_LEVEL_FLAGS_SSSE3 -mssse3)
set(ORU_LEVEL_FLAGS_SSE42 -msse4.2)
set(ORU_LEVEL_FLAGS_AVX -mavx)
set(ORU_LEVEL_FLAGS_AVX2 -mavx2)
set(ORU_LEVEL_FLAGS_AVX2_ADX -mavx2)
set(ORU_LEVEL_FLAGS_AVX512 -mavx512f)

function(oru_isa)
  cmake_parse_arguments(A "" "LEVEL" "FILES;FLAGS" ${ARGN})
  set(flags)
  if(A_LEVEL)
    if(NOT DEFINED ORU_LEVEL_FLAGS_${A_LEVEL})
      message(FATAL_ERROR "oru_isa: unknown level ${A_LEVEL}")
    endif()
    set(flags ${ORU_LEVEL_FLAGS_${A_LEVEL}})
  endif()
  list(APPEND flags ${A_FLAGS})
  foreach(f ${A_FILES})
    get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_LIST_DIR}")
    set_property(SOURCE "${abs}" APPEND PROPERTY COMPILE_OPTIONS ${flags})
  endforeach()
endfunction()

function(oru_string_unit)
  cmake_parse_arguments(A "" "" "FILES" ${ARGN})
  set(flags -fno-builtin -fno-tree-loop-distribute-patterns)
  if(ORU_SANITIZE)
    # Vector string and memory code reads whole aligned blocks past the end of its data, which is
    # safe within a page but not what the address sanitizer allows.
    list(APPEND flags -fno-sanitize=address)
  endif()
  oru_isa(FILES ${A_FILES} FLAGS ${flags})
endfunction()

# Processor models for the emulated runs: name;qemu -cpu argument.
set(ORU_EMULATED_MODELS
  "sse2|qemu64,-pni,vendor=GenuineZyrel"
  "ssse3|core2duo,vendor=GenuineZyrel"
  "sse42|Nehalem,vendor=GenuineZyrel"
  "avx|SandyBridge,-x2apic,-tsc-deadline,vendor=GenuineZyrel"
  "avx2|Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm,vendor=GenuineZyrel"
  "other-avx2|EPYC-Rome")

# Registers a GoogleTest executable's tests with CTest. Parameterised tests are named by their
# name generators, never by the bytes of the parameter. Tests named DISABLED_ are not registered:
# they run only as children of other tests or under registrations that give them an environment
# (with --gtest_also_run_disabled_tests), so they do not show up as disabled in every run.
function(oru_discover_tests target)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       TEST_FILTER "-DISABLED_*:*.DISABLED_*" ${ARGN})
endfunction()

# oru_add_suite(NAME name SOURCES ... [LIBS ...] [EMULATED] [MODELS sse2 ssse3 ...] [STATIC_LIBS ...])
#   A GoogleTest executable linked with the library's object files (so private units are reachable).
#   EMULATED also builds a static twin and reruns it under each processor model (label "emulated");
#   MODELS narrows the list. The test sees ORU_EMULATED_MODEL=<name> in its environment there.
#   NO_SANITIZE leaves the suite out of the sanitizer build.
function(oru_add_suite)
  cmake_parse_arguments(S "EMULATED;NO_SANITIZE" "NAME" "SOURCES;LIBS;MODELS;STATIC_LIBS;LABELS" ${ARGN})
  if(S_NO_SANITIZE AND ORU_SANITIZE)
    return() # e.g. a suite that replaces malloc, which the sanitizer runtime owns
  endif()
  set(common_inc ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
      ${CMAKE_BINARY_DIR}/generated)
  set(defs ORU_SHARED_DIR="${ORU_SHARED_DIR}" ORU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ORU_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_executable(${S_NAME} ${S_SOURCES} $<TARGET_OBJECTS:oru_objs>)
  target_include_directories(${S_NAME} PRIVATE ${common_inc})
  target_compile_definitions(${S_NAME} PRIVATE ${defs})
  target_link_libraries(${S_NAME} PRIVATE GTest::gtest GTest::gtest_main ${S_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  oru_discover_tests(${S_NAME} PROPERTIES LABELS "native;${S_LABELS}")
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

# oru_add_fuzzer(NAME name SOURCES harness.cpp src/...cpp [DEPENDS files-or-targets...]
#                [SEEDS dir...] [RUNS n] [MAX_LEN n] [LABELS ...])
#   A libFuzzer harness built with clang (sources are relative to the project root), run as a
#   short bounded ctest (label "fuzz"): ORU_FUZZ_SECONDS each, or RUNS inputs where given, and
#   always ORU_FUZZ_SECONDS with ORU_LONG_TESTS. DEPENDS names what the harness compiles in besides
#   its sources (headers, units it includes) and what makes the seeds; SEEDS are corpus folders
#   read at the start (the run's own corpus is kept in the build tree).
find_program(ORU_CLANGXX NAMES clang++ clang++-14)
if(ORU_LONG_TESTS)
  set(ORU_FUZZ_SECONDS 300 CACHE STRING "seconds per fuzzer run")
else()
  set(ORU_FUZZ_SECONDS 10 CACHE STRING "seconds per fuzzer run")
endif()
function(oru_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;RUNS;MAX_LEN" "SOURCES;DEPENDS;SEEDS;LABELS" ${ARGN})
  if(NOT ORU_CLANGXX OR ORU_SANITIZE)
    return()
  endif()
  # C++ sources are compiled as the library's are, with the public header first; assembly units
  # (which that header would break) are assembled on their own. Every header counts as a
  # dependency, so a fuzzer is never left stale by a change it includes.
  set(inc -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR}/src -I${CMAKE_SOURCE_DIR}/tests
          -I${CMAKE_BINARY_DIR}/generated)
  set(srcs "")
  set(objs "")
  set(asm_cmds "")
  foreach(s ${F_SOURCES})
    set(abs ${CMAKE_SOURCE_DIR}/${s})
    if(s MATCHES "\\.S$")
      get_filename_component(base ${s} NAME_WE)
      set(obj ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}_${base}.o)
      list(APPEND asm_cmds COMMAND ${ORU_CLANGXX} -c ${inc} ${abs} -o ${obj})
      list(APPEND objs ${obj})
    endif()
    list(APPEND srcs ${abs})
  endforeach()
  set(cxx_srcs ${srcs})
  list(FILTER cxx_srcs EXCLUDE REGEX "\\.S$")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h ${CMAKE_SOURCE_DIR}/src/*.h
       ${CMAKE_SOURCE_DIR}/src/*.def ${CMAKE_SOURCE_DIR}/tests/*.h)
  set(out ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz
    ${asm_cmds}
    COMMAND ${ORU_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            ${inc} -include ${CMAKE_SOURCE_DIR}/include/oru/oru.h ${cxx_srcs} ${objs} -o ${out}
    DEPENDS ${srcs} ${headers} ${F_DEPENDS} VERBATIM COMMENT "fuzzer ${F_NAME}")
  add_custom_target(fuzz_${F_NAME} ALL DEPENDS ${out})
  set(budget -max_total_time=${ORU_FUZZ_SECONDS})
  if(F_RUNS AND NOT ORU_LONG_TESTS)
    set(budget -runs=${F_RUNS} -seed=1)
  endif()
  set(opts -rss_limit_mb=1024 -print_final_stats=0)
  if(F_MAX_LEN)
    list(APPEND opts -max_len=${F_MAX_LEN})
  endif()
  set(corpus "")
  if(F_SEEDS)
    set(corpus ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}_corpus)
    file(MAKE_DIRECTORY ${corpus})
  endif()
  add_test(NAME fuzz_${F_NAME} COMMAND ${out} ${budget} ${opts} ${corpus} ${F_SEEDS}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_tests_properties(fuzz_${F_NAME} PROPERTIES LABELS "fuzz;${F_LABELS}" TIMEOUT 900)
endfunction()
