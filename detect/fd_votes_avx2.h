// The votes of eight bins of a LUT or sparse feature's 48-entry table in the lanes of an AVX2
// vector, and of sixteen in those of an AVX-512 vector, shared by the cascades' tuned row kernels
// (x86-64 builds only; the including file includes immintrin.h).
#ifndef SP_FD_VOTES_AVX2_H
#define SP_FD_VOTES_AVX2_H

#include "fd_cascade.h"

namespace fd_votes {

// The votes of eight bins (0..47) of a feature's table. The table's 16-bit entries are taken in
// pairs, as 24 32-bit words in three parts of eight: bin >> 1 picks a word within each part (one
// permutation a part), bits 4 and 5 of the bin pick the part (one blend each, on the word's sign
// bit), and bit 0 the half of the word, brought to the top and down sign-extended (entry 2k is the
// pair's low half). The table is read exactly: three 32-byte loads of its 96 bytes.
__attribute__((target("avx2"))) inline __m256i VotesAvx2(const MShort *lut, __m256i bin) {
  static_assert(FD_LUT_BINS == 48, "three parts of eight pairs");
  const __m256i pair = _mm256_srli_epi32(bin, 1);
  const auto *p = reinterpret_cast<const __m256i *>(lut);
  const __m256 w0 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(p), pair));
  const __m256 w1 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(p + 1), pair));
  const __m256 w2 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(p + 2), pair));
  // Bins 16..31 have bit 4 set, bins 32..47 bit 5 (and not bit 4).
  __m256 w = _mm256_blendv_ps(w0, w1, _mm256_castsi256_ps(_mm256_slli_epi32(bin, 27)));
  w = _mm256_blendv_ps(w, w2, _mm256_castsi256_ps(_mm256_slli_epi32(bin, 26)));
  const __m256 low = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_castps_si256(w), 16));
  const __m256 entry = _mm256_blendv_ps(low, w, _mm256_castsi256_ps(_mm256_slli_epi32(bin, 31)));
  return _mm256_srai_epi32(_mm256_castps_si256(entry), 16);
}

// The votes of four bins (0..47) of a feature's table read one by one: the bins stored, each
// entry loaded on its own and the four put back into a 128-bit vector. Where 256-bit operations
// are split in two (first-generation Zen) this costs less than half the eight lanes' pairs.
__attribute__((target("avx2"))) inline __m128i VotesLoaded4(const MShort *lut, __m128i bin) {
  alignas(16) int32_t b[4];
  _mm_store_si128(reinterpret_cast<__m128i *>(b), bin);
  __m128i v = _mm_cvtsi32_si128(uint16_t(lut[b[0]]));
  v = _mm_insert_epi16(v, lut[b[1]], 1);
  v = _mm_insert_epi16(v, lut[b[2]], 2);
  v = _mm_insert_epi16(v, lut[b[3]], 3);
  return _mm_cvtepi16_epi32(v);
}

// The votes of eight bins (0..47) of a feature's table read one by one: the bins stored, each
// 16-bit entry inserted into its word of a 128-bit vector straight from the table, and the eight
// sign-extended to 32-bit lanes at once. Where 256-bit operations are split in two (first-generation
// Zen) the entry pairs' three cross-lane permutations and blends cost more than the eight loads.
__attribute__((target("avx2"))) inline __m256i VotesLoaded8(const MShort *lut, __m256i bin) {
  alignas(32) int32_t b[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(b), bin);
  __m128i v = _mm_cvtsi32_si128(uint16_t(lut[b[0]]));
  v = _mm_insert_epi16(v, lut[b[1]], 1);
  v = _mm_insert_epi16(v, lut[b[2]], 2);
  v = _mm_insert_epi16(v, lut[b[3]], 3);
  v = _mm_insert_epi16(v, lut[b[4]], 4);
  v = _mm_insert_epi16(v, lut[b[5]], 5);
  v = _mm_insert_epi16(v, lut[b[6]], 6);
  v = _mm_insert_epi16(v, lut[b[7]], 7);
  return _mm256_cvtepi16_epi32(v);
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
