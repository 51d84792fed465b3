// Constant vectors of the string families (see faststring_util.h).
#include "str/faststring_util.h"

// Supplies the operands that the SSE4.2 byte-set scans and integer parser load. The zeros left by
// this short initialiser end the whitespace set for the implicit-length compare.
alignas(16) const uint8_t __liboru_spaces_vec[16] = {0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20};
alignas(16) const uint8_t __liboru_dig_range_vec[16] = {'0', '9', '0', '9', '0', '9', '0', '9',
                                                        '0', '9', '0', '9', '0', '9', '0', '9'};
alignas(16) const uint8_t __liboru_zero_vec[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                                   '0', '0', '0', '0', '0', '0', '0', '0'};
// Multiply-add turns each digit pair into 0..99: '4','2' gives 4*10 + 2*1 = 42.
alignas(16) const uint8_t __liboru_byte_factor_64[16] = {10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1};
alignas(16) const uint16_t __liboru_word_factor_64[8] = {100, 1, 100, 1, 100, 1, 100, 1};
alignas(16) const uint32_t __liboru_dword_factor_64[4] = {10000, 1, 10000, 1};
alignas(16) const uint64_t __liboru_qword_factor_64[2] = {100000000, 1};
// Indexed by run length minus one to strip a short run's zero padding: "123" becomes 12300000, and
// entry 2 (100000) restores 123. The second half serves runs of 9 to 15.
alignas(64) const uint32_t __liboru_factors_64[16] = {10000000, 1000000, 100000, 10000, 1000, 100, 10, 1,
                                                      10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
alignas(16) const uint8_t __liboru_str_blank_vec[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// An index with its top bit set makes the shuffle write zero.
alignas(32) const uint8_t __liboru_str_shift_ctl[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Offsets 0 to 16 keep a 16-byte load inside the table.
alignas(32) const uint8_t __liboru_str_head_mask[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
