set(tbk_units tbk_backtrace.cpp tbk_lookup.cpp tbk_trace_section.cpp tbk_elf_reader.cpp
    tbk_proc_maps.cpp tbk_display.cpp tbk_unwinder.cpp)
oru_sources(${tbk_units})
# The walk passes through these units' own frames, so the unwinder needs their tables, and the skip
# counts rely on the thin wrappers keeping their frames (no sibling calls).
oru_isa(FILES ${tbk_units} FLAGS -fasynchronous-unwind-tables -fno-optimize-sibling-calls)
