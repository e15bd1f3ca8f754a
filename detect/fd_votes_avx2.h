// The votes of eight bins of a LUT or sparse feature's 48-entry table in the lanes of an AVX2
// vector, shared by the cascades' tuned row kernels (x86-64 builds only; the including file
// includes immintrin.h).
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

}  // namespace fd_votes

#endif
