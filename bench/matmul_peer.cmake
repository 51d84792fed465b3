# The gfortran MATMUL peer of matmul_bench.cpp, built twice (-O2, and -O3 -march=native) when
# gfortran and its run-time library are there; without them the gfortran rows are left out.
find_program(ORU_GFORTRAN_COMPILER gfortran)
if(ORU_GFORTRAN_COMPILER AND ORU_GFORTRAN)
  set(peer_src ${CMAKE_CURRENT_SOURCE_DIR}/matmul_peer.F90)
  set(peer_objs)
  foreach(build "o2|-O2" "native|-O3;-march=native")
    string(REPLACE "|" ";" parts "${build}")
    list(GET parts 0 tag)
    list(SUBLIST parts 1 -1 flags)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/matmul_peer_${tag}.o)
    add_custom_command(OUTPUT ${obj}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/peer_${tag}
                       COMMAND ${ORU_GFORTRAN_COMPILER} -cpp "-DPREFIX=\"oru_peer_${tag}_\""
                               -ffree-line-length-none ${flags} -J ${CMAKE_CURRENT_BINARY_DIR}/peer_${tag}
                               -c ${peer_src} -o ${obj}
                       DEPENDS ${peer_src} VERBATIM)
    list(APPEND peer_objs ${obj})
  endforeach()
  target_sources(oru-bench PRIVATE ${peer_objs})
endif()
# OpenBLAS gemm, single-threaded, when the library was found.
if(ORU_OPENBLAS)
  target_compile_definitions(oru-bench PRIVATE ORU_BENCH_OPENBLAS=1)
endif()
