// The votes of eight bins of a LUT or sparse feature's 48-entry table in the lanes of an AVX2
// vector, and of sixteen in those of an AVX-512 vector, shared by the cascades' tuned row kernels
// (x86-64 builds only; the including file includes immintrin.h).
#ifndef SP_FD_VOTES_AVX2_H
#define SP_FD_VOTES_AVX2_H

#include "fd_cascade.h"

namespace fd_votes {

// The votes of four bins of a feature's table read one by one, each bin any 32-bit value clamped
// to 0 .. 47 on the way: the bins packed to 16-bit words with signed saturation, then to bytes with
// unsigned saturation (a negative bin to 0, one above 255 to 255), and the bytes' minimum with 47:
// the same as the clamp of the 32-bit value, in one 128-bit operation where the clamp took two a
// vector; the bytes taken to a general register at once (the integer units pick them apart, where
// lane-by-lane extraction costs two vector operations a bin), each entry loaded on its own,
// inserted into its 16-bit word and the four sign-extended at once. Where 256-bit operations are
// split in two (first-generation Zen) this costs less than half of picking eight votes from the
// table's entry pairs by cross-lane permutations.
__attribute__((target("avx2"))) inline __m128i VotesLoaded4(const MShort *lut, __m128i bin) {
  const __m128i w = _mm_packs_epi32(bin, bin);
  const __m128i bytes = _mm_min_epu8(_mm_packus_epi16(w, w), _mm_set1_epi8(FD_LUT_BINS - 1));
  const uint32_t b = uint32_t(_mm_cvtsi128_si32(bytes));
  __m128i v = _mm_cvtsi32_si128(uint16_t(lut[b & 0xFF]));
  v = _mm_insert_epi16(v, lut[(b >> 8) & 0xFF], 1);
  v = _mm_insert_epi16(v, lut[(b >> 16) & 0xFF], 2);
  v = _mm_insert_epi16(v, lut[b >> 24], 3);
  return _mm_cvtepi16_epi32(v);
}

// The votes of eight bins of a feature's table read one by one, each bin clamped to 0 .. 47 on the
// way, as VotesLoaded4 reads four. Where 256-bit operations are split in two this costs less than
// picking the votes from the table's entry pairs by three cross-lane permutations and blends.
__attribute__((target("avx2"))) inline __m256i VotesLoaded8(const MShort *lut, __m256i bin) {
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(bin), _mm256_extracti128_si256(bin, 1));
  const __m128i bytes = _mm_min_epu8(_mm_packus_epi16(w, w), _mm_set1_epi8(FD_LUT_BINS - 1));
  const uint64_t b = uint64_t(_mm_cvtsi128_si64(bytes));
  __m128i v = _mm_cvtsi32_si128(uint16_t(lut[b & 0xFF]));
  v = _mm_insert_epi16(v, lut[(b >> 8) & 0xFF], 1);
  v = _mm_insert_epi16(v, lut[(b >> 16) & 0xFF], 2);
  v = _mm_insert_epi16(v, lut[(b >> 24) & 0xFF], 3);
  v = _mm_insert_epi16(v, lut[(b >> 32) & 0xFF], 4);
  v = _mm_insert_epi16(v, lut[(b >> 40) & 0xFF], 5);
  v = _mm_insert_epi16(v, lut[(b >> 48) & 0xFF], 6);
  v = _mm_insert_epi16(v, lut[b >> 56], 7);
  return _mm256_cvtepi16_epi32(v);
}

// The votes of eight bins of a feature's table, each bin clamped to 0 .. 47 first, picked from the
// table's 16-bit entries taken in pairs, as 24 32-bit words in three parts of eight: bin >> 1 picks
// a word within each part (one permutation a part), bits 4 and 5 of the bin pick the part (one
// blend each, on the word's sign bit), and bit 0 the half of the word, brought to the top and down
// sign-extended (entry 2k is the pair's low half). The table is read exactly: three 32-byte loads
// of its 96 bytes. Where 256-bit operations run whole this costs less than VotesLoaded8's eight
// loads and insertions.
__attribute__((target("avx2"))) inline __m256i VotesPaired8(const MShort *lut, __m256i bin) {
  static_assert(FD_LUT_BINS == 48, "three parts of eight pairs");
  bin = _mm256_min_epi32(_mm256_max_epi32(bin, _mm256_setzero_si256()), _mm256_set1_epi32(FD_LUT_BINS - 1));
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
