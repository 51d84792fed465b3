# Installation as a system library: the header, liboru.so (its file name is what linked programs
# record, so it carries no version suffix), oru-info (tools/oru-info), a pkg-config file and a
# CMake package, both relocatable: they find the prefix from where they were installed.
include(CMakePackageConfigHelpers)

set(ORU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/liboru)
target_include_directories(oru INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                         $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(oru PROPERTIES EXPORT_NAME oru)
install(FILES include/oru/oru.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/oru)
install(TARGETS oru EXPORT liboruTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The binary128 companion joins the package as liboru::f128 once it is part of the build.
set(ORU_PACKAGE_COMPONENTS oru)
if(TARGET oru-f128)
  set_target_properties(oru-f128 PROPERTIES EXPORT_NAME f128)
  install(TARGETS oru-f128 EXPORT liboruTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(APPEND ORU_PACKAGE_COMPONENTS f128)
endif()
install(EXPORT liboruTargets NAMESPACE liboru:: DESTINATION ${ORU_CMAKE_DIR})
configure_package_config_file(cmake/liboruConfig.cmake.in ${CMAKE_BINARY_DIR}/liboruConfig.cmake
                              INSTALL_DESTINATION ${ORU_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/liboruConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/liboruConfig.cmake ${CMAKE_BINARY_DIR}/liboruConfigVersion.cmake
        DESTINATION ${ORU_CMAKE_DIR})

# pkg-config: the prefix is reached from the .pc file's own directory.
set(ORU_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH ORU_PC_TO_PREFIX /prefix/${ORU_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" ORU_PC_TO_PREFIX "${ORU_PC_TO_PREFIX}")
configure_file(cmake/liboru.pc.in ${CMAKE_BINARY_DIR}/liboru.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/liboru.pc DESTINATION ${ORU_PC_DIR})

# The link wrapper's CMake function, for projects that add line tables to their targets.
install(FILES cmake/OruTrace.cmake DESTINATION ${ORU_CMAKE_DIR})
