// The tuned twin of the classifiers' row kernel: eight patch corners in the lanes of AVX2 vectors,
// chosen at start-up on x86-64 processors that have AVX2. The same arithmetic as the portable
// kernel: the feature in wrapping 32-bit lanes, its product with the normalisation factor in
// 64-bit lanes (even and odd corners apart), the bin by the same comparisons and the vote from the
// weak classifier's table; the last corners of a row go through masked loads.
#include "gvs_score.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define SP_AVX2 __attribute__((target("avx2")))

namespace {

// The bin of eight products r (64-bit lanes) as gvs_response_bin gives it: the last bin from max
// up, 0 up to min, between them (scale (r - min)) >> 26 cut at the last bin.
SP_AVX2 inline __m256i Bins(__m256i r, __m256i minv, __m256i maxm1, __m256i scale, __m256i last) {
  const __m256i geMax = _mm256_cmpgt_epi64(r, maxm1);
  const __m256i gtMin = _mm256_cmpgt_epi64(r, minv);
  // Between min and max, r - min lies below 2^32: its low half is the whole difference.
  __m256i b = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_sub_epi64(r, minv), scale), 26);
  b = _mm256_blendv_epi8(b, last, _mm256_cmpgt_epi64(b, last));
  b = _mm256_and_si256(b, gtMin);
  return _mm256_blendv_epi8(b, last, geMax);
}

SP_AVX2 inline __m256i Load(const void *p, bool full, __m256i mask) {
  return full ? _mm256_loadu_si256(static_cast<const __m256i *>(p))
              : _mm256_maskload_epi32(static_cast<const int *>(p), mask);
}

SP_AVX2 void ScoreRowAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                          MLong *scores) {
  const __m256i last = _mm256_set1_epi64x(GVS_SCORE_BINS - 1);
  for (MLong x = 0; x < n; x += 8) {
    const MLong lanes = n - x < 8 ? n - x : 8;
    const __m256i mask =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const bool full = lanes == 8;
    // Corners past the row's end have k = 0 and read nothing: every lane's bin stays in the table.
    const __m256i kv = Load(k + x, full, mask);
    const __m256i kOdd = _mm256_srli_epi64(kv, 32);
    __m256i acc = Load(scores + x, full, mask);
    for (MLong i = 0; i < count; ++i) {
      const GvsWeakPoints &w = weaks[i];
      __m256i f = _mm256_setzero_si256();
      for (int32_t p = 0; p < w.n; ++p)
        f = _mm256_add_epi32(f, _mm256_mullo_epi32(_mm256_set1_epi32(w.wt[p]), Load(origin + w.off[p] + x, full, mask)));
      const __m256i minv = _mm256_set1_epi64x(w.min), maxm1 = _mm256_set1_epi64x(static_cast<int64_t>(w.max) - 1);
      const __m256i scale = _mm256_set1_epi64x(w.scale);
      const __m256i even = Bins(_mm256_mul_epi32(f, kv), minv, maxm1, scale, last);
      const __m256i odd = Bins(_mm256_mul_epi32(_mm256_srli_epi64(f, 32), kOdd), minv, maxm1, scale, last);
      const __m256i bins = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
      // The vote: bins 0..31 looked up in the table's four quarters, the quarter chosen by bits 3
      // and 4 of the bin.
      const __m256i *t = reinterpret_cast<const __m256i *>(w.table);
      const __m256 b3 = _mm256_castsi256_ps(_mm256_slli_epi32(bins, 28)), b4 = _mm256_castsi256_ps(_mm256_slli_epi32(bins, 27));
      const __m256 q0 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t), bins));
      const __m256 q1 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 1), bins));
      const __m256 q2 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 2), bins));
      const __m256 q3 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 3), bins));
      const __m256 vote = _mm256_blendv_ps(_mm256_blendv_ps(q0, q1, b3), _mm256_blendv_ps(q2, q3, b3), b4);
      acc = _mm256_add_epi32(acc, _mm256_castps_si256(vote));
    }
    if (full)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(scores + x), acc);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int *>(scores + x), mask, acc);
  }
}

}  // namespace

extern "C" GvsScoreRowFn gvs_score_row_avx2(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? ScoreRowAvx2 : nullptr;
}

#else

extern "C" GvsScoreRowFn gvs_score_row_avx2(void) { return nullptr; }

#endif
