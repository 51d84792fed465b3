// Constant vectors shared by the string families and the number parsers.
#pragma once
#include <stdint.h>

#define ORU_STR_DATA extern "C" __attribute__((visibility("hidden")))

ORU_STR_DATA const uint8_t __liboru_spaces_vec[16];      // the six whitespace bytes, then zeros
ORU_STR_DATA const uint8_t __liboru_dig_range_vec[16];   // "09" eight times: a range operand
ORU_STR_DATA const uint8_t __liboru_zero_vec[16];        // sixteen '0'
ORU_STR_DATA const uint8_t __liboru_byte_factor_64[16];  // bytes 10, 1
ORU_STR_DATA const uint16_t __liboru_word_factor_64[8];  // words 100, 1
ORU_STR_DATA const uint32_t __liboru_dword_factor_64[4]; // 10000, 1, 10000, 1
ORU_STR_DATA const uint64_t __liboru_qword_factor_64[2]; // 100000000, 1
ORU_STR_DATA const uint32_t __liboru_factors_64[16];     // 10^7 .. 10^0, twice
ORU_STR_DATA const uint8_t __liboru_str_blank_vec[16];   // sixteen spaces
// Shuffle controls: k loaded unaligned from here moves a block down by k bytes and zero-fills.
ORU_STR_DATA const uint8_t __liboru_str_shift_ctl[32];
// A row of 16 0xFF then 16 zeros: 16 - k loaded from here masks the first k bytes of a block.
ORU_STR_DATA const uint8_t __liboru_str_head_mask[32];
