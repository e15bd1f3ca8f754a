// The votes of eight bins of a LUT or sparse feature's 48-entry table in the lanes of an AVX2
// vector, and of sixteen in those of an AVX-512 vector, shared by the cascades' tuned row kernels
// (x86-64 builds only; the including file includes immintrin.h).
#ifndef SP_FD_VOTES_AVX2_H
#define SP_FD_VOTES_AVX2_H

#include "fd_cascade.h"

namespace fd_votes {

// The votes of eight bins (0..47) of a feature's table, picked within its eight-entry parts.
__attribute__((target("avx2"))) inline __m256i VotesAvx2(const MShort *lut, __m256i bin) {
  __m256i v = _mm256_permutevar8x32_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lut))), bin);
  for (int g = 1; g < FD_LUT_BINS / 8; g++) {
    const __m256i part =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lut + 8 * g)));
    v = _mm256_blendv_epi8(v, _mm256_permutevar8x32_epi32(part, bin), _mm256_cmpgt_epi32(bin, _mm256_set1_epi32(8 * g - 1)));
  }
  return v;
}

// Every lane: the masked forms of the AVX-512 operations, which give GCC no undefined source
// operand to warn of.
constexpr __mmask16 kAll16 = 0xFFFF;

// The bin of a lane as the row kernels carry it to Votes16: (x >> 21) of x = param1 * t + 2^20,
// clamped to 0..47, in the upper 16 bits of the lane, taken as x >> 5 clamped to 0 ..
// 47 * 2^16 + 65535 (the upper half of x >> 5 is x >> 21, and the clamp of the whole lane clamps
// its upper half the same way; the lower 16 bits are left over and not read).
constexpr int kBinShift = 5;
constexpr int32_t kLastBinHigh = int32_t((FD_LUT_BINS - 1) << 16 | 0xFFFF);

// The votes of sixteen bins of a feature's table, each bin in the upper half of its 32-bit lane
// (above), each in the upper half of its lane: one permutation of 16-bit entries across the
// table's first 32 entries and its last 16.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i VotesHigh16(const MShort *lut, __m512i bin) {
  static_assert(FD_LUT_BINS == 48, "the table fills one register and half of another");
  const __m512i first = _mm512_loadu_si512(lut);
  const __m512i last = _mm512_maskz_loadu_epi16(0xFFFFu, lut + 32);
  return _mm512_permutex2var_epi16(first, bin, last);
}

// The same votes brought down sign-extended by one arithmetic shift.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) inline __m512i Votes16(const MShort *lut, __m512i bin) {
  return _mm512_maskz_srai_epi32(kAll16, VotesHigh16(lut, bin), 16);
}

}  // namespace fd_votes

#endif
