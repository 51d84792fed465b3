# oru_trace_target(<target>)
#   Links an executable or shared-library target through `oru-trace link`, so that the module
#   carries .trace line tables for liboru's traceback, and compiles it with -g, which the tables
#   are made from. Include this file (installed beside liboru's pkg-config file) or, inside this
#   project, use it as it is; ORU_TRACE_EXECUTABLE names the tool, found on PATH when unset.
function(oru_trace_target target)
  if(NOT ORU_TRACE_EXECUTABLE)
    find_program(ORU_TRACE_EXECUTABLE oru-trace REQUIRED)
  endif()
  target_compile_options(${target} PRIVATE -g)
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "${ORU_TRACE_EXECUTABLE} link --")
  if(TARGET oru-trace)
    add_dependencies(${target} oru-trace)
  endif()
endfunction()
