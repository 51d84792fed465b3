# compiler-rt's binary128 conversions as a second peer of quad_conv_bench.cpp. They share libgcc's
# names, so a copy of the builtins archive with those names prefixed by __crt is linked instead;
# only the members the prefixed names pull in come along. The newest installed archive is used
# (older releases build no binary128 routines for x86-64); without one the crt rows are left out.
file(GLOB crt_archives /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.builtins-x86_64.a)
find_program(ORU_OBJCOPY objcopy)
if(crt_archives AND ORU_OBJCOPY)
  list(SORT crt_archives COMPARE NATURAL ORDER DESCENDING)
  list(GET crt_archives 0 crt_archive)
  set(crt_names extendsftf2 extenddftf2 extendxftf2 trunctfsf2 trunctfdf2 trunctfxf2
                fixtfsi fixtfdi fixtfti fixunstfsi fixunstfdi fixunstfti
                floatsitf floatditf floattitf floatunsitf floatunditf floatuntitf
                clzti2 fe_getround fe_raise_inexact)
  set(crt_map "")
  foreach(n ${crt_names})
    string(APPEND crt_map "__${n} __crt_${n}\n")
  endforeach()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/crt_peer.map "${crt_map}")
  set(crt_lib ${CMAKE_CURRENT_BINARY_DIR}/libcrt_peer.a)
  add_custom_command(OUTPUT ${crt_lib}
                     COMMAND ${ORU_OBJCOPY} --redefine-syms=${CMAKE_CURRENT_BINARY_DIR}/crt_peer.map
                             ${crt_archive} ${crt_lib}
                     DEPENDS ${crt_archive} ${CMAKE_CURRENT_BINARY_DIR}/crt_peer.map VERBATIM)
  add_custom_target(oru_crt_peer DEPENDS ${crt_lib})
  add_dependencies(oru-bench oru_crt_peer)
  target_link_libraries(oru-bench PRIVATE ${crt_lib})
  target_compile_definitions(oru-bench PRIVATE ORU_BENCH_CRT=1)
endif()
