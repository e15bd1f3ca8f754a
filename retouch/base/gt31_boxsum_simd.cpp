// The tuned twin of the column sums: 16 bytes of a row at a time in 16-bit lanes (SSE2 on x86-64,
// NEON on 32-bit ARM, one body behind a few lane helpers). Up to 256 rows are summed in 16-bit
// lanes (256 x 255 < 65536), then widened into the 32-bit sums; the last bytes of a row that do
// not fill a vector are summed one by one. The sums are exact, so they are the portable kernel's.
#include "gt31_boxsum.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define SP_BOX_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define SP_BOX_NEON 1
#endif

#if defined(SP_BOX_SSE2) || defined(SP_BOX_NEON)

namespace {

#if defined(SP_BOX_SSE2)

struct Acc {
  __m128i lo, hi;  // 16-bit sums of bytes 0-7 and 8-15
};
inline Acc AccZero() { return Acc{_mm_setzero_si128(), _mm_setzero_si128()}; }
inline void AccAdd(Acc &a, const MByte *p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), z = _mm_setzero_si128();
  a.lo = _mm_add_epi16(a.lo, _mm_unpacklo_epi8(v, z));
  a.hi = _mm_add_epi16(a.hi, _mm_unpackhi_epi8(v, z));
}
// sums[0 .. 15] += the sixteen 16-bit lanes.
inline void AccFlush(const Acc &a, MDWord *sums) {
  const __m128i z = _mm_setzero_si128();
  const __m128i w[4] = {_mm_unpacklo_epi16(a.lo, z), _mm_unpackhi_epi16(a.lo, z), _mm_unpacklo_epi16(a.hi, z),
                        _mm_unpackhi_epi16(a.hi, z)};
  for (int k = 0; k < 4; ++k) {
    __m128i *s = reinterpret_cast<__m128i *>(sums + 4 * k);
    _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), w[k]));
  }
}

#else

struct Acc {
  uint16x8_t lo, hi;
};
inline Acc AccZero() { return Acc{vdupq_n_u16(0), vdupq_n_u16(0)}; }
inline void AccAdd(Acc &a, const MByte *p) {
  const uint8x16_t v = vld1q_u8(p);
  a.lo = vaddw_u8(a.lo, vget_low_u8(v));
  a.hi = vaddw_u8(a.hi, vget_high_u8(v));
}
inline void AccFlush(const Acc &a, MDWord *sums) {
  const uint16x4_t w[4] = {vget_low_u16(a.lo), vget_high_u16(a.lo), vget_low_u16(a.hi), vget_high_u16(a.hi)};
  for (int k = 0; k < 4; ++k) vst1q_u32(sums + 4 * k, vaddw_u16(vld1q_u32(sums + 4 * k), w[k]));
}

#endif

// Rows summed in 16-bit lanes before they are widened: 256 x 255 = 65280 fits.
constexpr MLong kRowsPer16 = 256;

void ColumnSumsTuned(const MByte *src, MLong pitch, MLong rows, MLong bytes, MDWord *sums) {
  const MLong vec = bytes & ~15;
  for (MLong b = 0; b < bytes; ++b) sums[b] = 0;
  // Four vectors side by side, so that each row's loads are independent of one another.
  MLong b = 0;
  for (; b + 64 <= vec; b += 64) {
    for (MLong r0 = 0; r0 < rows; r0 += kRowsPer16) {
      const MLong r1 = r0 + kRowsPer16 < rows ? r0 + kRowsPer16 : rows;
      Acc a[4] = {AccZero(), AccZero(), AccZero(), AccZero()};
      const MByte *p = src + (ptrdiff_t)r0 * pitch + b;
      for (MLong r = r0; r < r1; ++r, p += pitch)
        for (int k = 0; k < 4; ++k) AccAdd(a[k], p + 16 * k);
      for (int k = 0; k < 4; ++k) AccFlush(a[k], sums + b + 16 * k);
    }
  }
  for (; b < vec; b += 16) {
    for (MLong r0 = 0; r0 < rows; r0 += kRowsPer16) {
      const MLong r1 = r0 + kRowsPer16 < rows ? r0 + kRowsPer16 : rows;
      Acc a = AccZero();
      const MByte *p = src + (ptrdiff_t)r0 * pitch + b;
      for (MLong r = r0; r < r1; ++r, p += pitch) AccAdd(a, p);
      AccFlush(a, sums + b);
    }
  }
  for (MLong r = 0; r < rows; ++r) {
    const MByte *row = src + (ptrdiff_t)r * pitch;
    for (MLong t = vec; t < bytes; ++t) sums[t] += row[t];
  }
}

}  // namespace

extern "C" GT31ColumnSumsFn GT31ColumnSumsTuned(void) { return ColumnSumsTuned; }

#else

extern "C" GT31ColumnSumsFn GT31ColumnSumsTuned(void) { return nullptr; }

#endif
