oru_sources(faststring_util.cpp sse4_string.cpp sse2_string.cpp strdup.cpp
            str_thunks.S)
# The bodies keep r9-r11 and xmm1-5 untouched so that their thunks need not save them (see
# str_body.h).
# Never instrumented: a sanitizer call would break the register contract, and the aligned block
# reads are meant to go past a string's end within its block.
set(ORU_STR_BODY_FLAGS -fno-sanitize=all -ffixed-r9 -ffixed-r10 -ffixed-r11
    -ffixed-xmm1 -ffixed-xmm2 -ffixed-xmm3 -ffixed-xmm4 -ffixed-xmm5)
oru_isa(FILES sse4_string.cpp LEVEL SSE42 FLAGS -mno-popcnt ${ORU_STR_BODY_FLAGS})
oru_isa(FILES sse2_string.cpp strdup.cpp FLAGS ${ORU_STR_BODY_FLAGS})
oru_string_unit(FILES sse4_string.cpp sse2_string.cpp strdup.cpp)
