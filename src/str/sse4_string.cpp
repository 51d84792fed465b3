// The SSE4.2 string family: bodies behind the register-interface thunks of str_thunks.S.
// Built with -msse4.2 and xmm1-5 reserved; reached only from code generated for SSE4.2.
#include <nmmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <errno.h>

#include "str/faststring_util.h"
#include "str/str_body.h"

extern "C" int *__errno_location(void);

namespace oru::str {
namespace {

// Block operations with the implicit-length string comparisons.
struct Sse42Ops {
  static int zero_index(__m128i v) { return _mm_cmpistri(v, v, 0x3a); }
  static __m128i char_vec(unsigned c) { return _mm_cvtsi32_si128(int(c)); }
  static int find_char(__m128i v, __m128i cv, bool *has_zero) {
    *has_zero = _mm_cmpistrz(cv, v, 0x02);
    return _mm_cmpistri(cv, v, 0x02);
  }
  static int last_char(__m128i v, __m128i cv) {
    int i = _mm_cmpistri(cv, v, 0x42);
    return i < 16 ? i : -1;
  }
  static int cmp(__m128i a, __m128i b, bool *ended) {
    *ended = _mm_cmpistrz(a, b, 0x1a) || _mm_cmpistrs(a, b, 0x1a);
    return _mm_cmpistri(a, b, 0x1a);
  }
};
using O = Sse42Ops;

// The aligned block holding p, moved down so that p's byte comes first; zeros fill the top.
ORU_STR_INLINE __m128i block_from(const char *p, __m128i raw) {
  return _mm_shuffle_epi8(raw, load_u(__liboru_str_shift_ctl + misalign(p, 16)));
}

// A byte set as 16-byte chunks: the first moved down to begin at the set's first byte, then the
// set's following aligned blocks up to the one that holds its terminator.
struct ByteSet {
  __m128i c0;
  const char *more; // first further chunk, or null
};

// A set of up to 16 bytes that crosses a 16-byte boundary is joined into one chunk from its two
// aligned blocks (the second holds set bytes, so it is mapped), so that its scan takes one
// string comparison per block of the string.
ORU_STR_INLINE ByteSet make_set(const char *set) {
  const char *a = align16(set);
  const unsigned k = misalign(set, 16);
  __m128i raw = load_a(a), c0 = block_from(set, raw);
  if (zmask(raw) >> k) return {c0, nullptr};
  const __m128i next = load_a(a + 16);
  if (!(zmask(next) & ((2u << k) - 1))) return {c0, a + 16}; // longer than 16 bytes
  const __m128i up = _mm_add_epi8(load_a(__liboru_str_shift_ctl), _mm_set1_epi8(char(k - 16)));
  return {_mm_or_si128(c0, _mm_shuffle_epi8(next, up)), nullptr};
}

// Byte mask of the bytes of v (up to its terminator) that are in the set (In) or not (!In).
template <bool In> ORU_STR_INLINE unsigned set_mask(__m128i v, const ByteSet &s) {
  if (In) {
    unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpistrm(s.c0, v, 0x62)));
    if (s.more && !(m & 1))
      for (const char *c = s.more;; c += 16) {
        __m128i ch = load_a(c);
        m |= unsigned(_mm_movemask_epi8(_mm_cmpistrm(ch, v, 0x62)));
        if ((m & 1) || zmask(ch)) break; // the first byte is in: nothing can come earlier
      }
    return m;
  }
  unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpistrm(s.c0, v, 0x72)));
  if (s.more && m)
    for (const char *c = s.more;; c += 16) {
      __m128i ch = load_a(c);
      m &= unsigned(_mm_movemask_epi8(_mm_cmpistrm(ch, v, 0x72)));
      if (!m || zmask(ch)) break;
    }
  return m;
}

// The same for a set of one chunk, with one index search per block: 0x02 finds the first byte in
// the set; 0x12, whose negative polarity also covers the bytes after the terminator, finds the
// first byte not in the set or else the terminator.
template <bool In> ORU_STR_INLINE char *span1(const char *s, __m128i set) {
  const char *a = align16(s);
  __m128i raw = load_a(a);
  unsigned k = misalign(s, 16);
  __m128i v = block_from(s, raw);
  if (In) {
    int i = _mm_cmpistri(set, v, 0x02);
    if (i < 16) return const_cast<char *>(s + i);
    if (unsigned z = zmask(raw) >> k) return const_cast<char *>(s + __builtin_ctz(z));
    // One comparison per block gives both the index and whether the block ends the string (the
    // intrinsics would spend a second one on the flag).
    for (a += 16;; a += 16) {
      bool ends;
      asm("pcmpistri $0x02, %[blk], %[set]"
          : "=c"(i), "=@ccz"(ends)
          : [set] "x"(set), [blk] "m"(*reinterpret_cast<const __m128i *>(a)));
      if (i < 16) return const_cast<char *>(a + i);
      if (ends) return const_cast<char *>(a + O::zero_index(load_a(a)));
    }
  }
  int i = _mm_cmpistri(set, v, 0x12);
  if (unsigned(i) < 16 - k) return const_cast<char *>(s + i);
  for (a += 16;; a += 16) {
    i = _mm_cmpistri(set, load_a(a), 0x12);
    if (i < 16) return const_cast<char *>(a + i);
  }
}

// The first byte of s that is in the set (In) or not in it (!In), else the terminator.
template <bool In> ORU_STR_INLINE char *span(const char *s, const ByteSet &set) {
  if (!set.more) return span1<In>(s, set.c0);
  const char *a = align16(s);
  __m128i raw = load_a(a);
  unsigned m = set_mask<In>(block_from(s, raw), set);
  if (m) return const_cast<char *>(s + __builtin_ctz(m));
  if (unsigned z = zmask(raw) >> misalign(s, 16)) return const_cast<char *>(s + __builtin_ctz(z));
  for (a += 16;; a += 16) {
    __m128i v = load_a(a);
    if ((m = set_mask<In>(v, set))) return const_cast<char *>(a + __builtin_ctz(m));
    int i = O::zero_index(v);
    if (i < 16) return const_cast<char *>(a + i);
  }
}

char *g_last_token __asm__("g_last_token");

__attribute__((noinline, ms_abi)) int64_t range_error(bool neg) {
  *reinterpret_cast<int *>(libc_call(reinterpret_cast<const void *>(&__errno_location))) = ERANGE;
  return neg ? INT64_MIN : INT64_MAX;
}

} // namespace
} // namespace oru::str

using namespace oru::str;

ORU_STR_COMMON_BODIES(sse4)
ORU_STR_BODY size_t __liboru_sse4_strcspn_body(const char *s, const char *reject) {
  return size_t(span<true>(s, make_set(reject)) - s);
}
ORU_STR_BODY size_t __liboru_sse4_strspn_body(const char *s, const char *accept) {
  return size_t(span<false>(s, make_set(accept)) - s);
}
ORU_STR_BODY char *__liboru_sse4_strpbrk_body(const char *s, const char *accept) {
  char *p = span<true>(s, make_set(accept));
  return *p ? p : nullptr;
}
ORU_STR_BODY char *__liboru_sse4_strtok_body(char *s, const char *delim) {
  if (!s && !(s = g_last_token)) return nullptr; // no stream to continue
  const ByteSet set = make_set(delim);
  return tokenize(
      s, &g_last_token, [&](char *p) { return span<false>(p, set); }, [&](char *p) { return span<true>(p, set); });
}

// The number parser of atoi, atol and atoll: 64-bit result, ERANGE on overflow.
// 1. Skip whitespace block by block (the bytes before the string blanked).
// 2. One sign. 3. The initial run of up to 16 digits as a byte mask.
// 4. Digits to two 8-digit groups by multiply-adds. 5. Scale by the run's length.
// 6. A full run: up to three more digits; a fourth is an overflow.
ORU_STR_BODY int64_t __liboru_sse4_atoi_body(const char *s) {
  const __m128i spaces = load_a(__liboru_spaces_vec);
  const char *a = align16(s);
  __m128i head = load_u(__liboru_str_head_mask + 16 - misalign(s, 16));
  __m128i v = _mm_or_si128(_mm_andnot_si128(head, load_a(a)), _mm_and_si128(head, load_a(__liboru_str_blank_vec)));
  int i;
  while ((i = _mm_cmpistri(spaces, v, 0x12)) == 16) {
    a += 16;
    v = load_a(a);
  }
  const char *p = a + i;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';

  const char *cur = align16(p);
  __m128i raw = load_a(cur);
  __m128i d = (zmask(raw) >> misalign(p, 16)) ? block_from(p, raw) : load_u(p);
  unsigned dm = unsigned(_mm_movemask_epi8(_mm_cmpistrm(load_a(__liboru_dig_range_vec), d, 0x46)));
  unsigned run = dm & (~dm - 1);
  if (run == 0) return 0;
  unsigned k = unsigned(__builtin_ctz(~run)); // run is the low bits up to the first non-digit

  __m128i digits = _mm_and_si128(_mm_sub_epi8(d, load_a(__liboru_zero_vec)), load_u(__liboru_str_head_mask + 16 - k));
  __m128i w16 = _mm_maddubs_epi16(digits, load_a(__liboru_byte_factor_64));
  __m128i w32 = _mm_madd_epi16(w16, load_a(__liboru_word_factor_64));
  __m128i g = _mm_mullo_epi32(w32, load_a(__liboru_dword_factor_64));
  g = _mm_hadd_epi32(g, g);
  uint64_t g0 = uint32_t(_mm_cvtsi128_si32(g)), g1 = uint32_t(_mm_extract_epi32(g, 1));

  uint64_t val;
  if (k <= 8) {
    val = g0 / __liboru_factors_64[k - 1];
  } else {
    val = g0 * __liboru_qword_factor_64[0] + g1;
    if (k < 16) {
      val /= __liboru_factors_64[k - 1];
    } else {
      const char *q = p + 16;
      unsigned more = 0, extra = 0;
      while (more < 4 && unsigned(q[more] - '0') < 10) extra = extra * 10 + unsigned(q[more++] - '0');
      if (more == 4) return range_error(neg);
      for (unsigned j = 0; j < more; j++) val *= 10;
      val += extra;
    }
  }
  if (neg) {
    if (val > (uint64_t(1) << 63)) return range_error(true);
    return int64_t(0 - val);
  }
  if (val >= (uint64_t(1) << 63)) return range_error(false);
  return int64_t(val);
}
