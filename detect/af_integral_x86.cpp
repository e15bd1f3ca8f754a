// The AVX2 twin of the 32-bit integral image with its squared sums (iafIntegralImage_8u32s_C1R),
// for x86-64 processors that have it, chosen once at start-up: eight pixels of a row at a time,
// their running sums by a prefix over the lanes (two shifts within each 128-bit half, then the
// lower half's total carried into the upper one), the row's total so far added to every lane and
// the row above added entry by entry. Everything is wrapping 32-bit arithmetic, as in the portable
// builder; a square is the pixel times itself (below 2^16, the table's value). The last pixels of
// a row that do not fill eight lanes go one at a time.
#include "fd_image.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace {

#define SP_AVX2 __attribute__((target("avx2")))

// The running sums of the eight lanes of v, plus carry (every lane of it the same).
SP_AVX2 inline __m256i Prefix8(__m256i v, __m256i carry) {
  v = _mm256_add_epi32(v, _mm256_slli_si256(v, 4));
  v = _mm256_add_epi32(v, _mm256_slli_si256(v, 8));
  // The lower half's total (its lane 3) into every lane of the upper half.
  const __m256i low = _mm256_permute2x128_si256(v, v, 0x08);
  return _mm256_add_epi32(_mm256_add_epi32(v, _mm256_shuffle_epi32(low, 0xFF)), carry);
}

SP_AVX2 inline __m256i Load8(const uint32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
SP_AVX2 inline void Store8(uint32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

SP_AVX2 void Integral32Avx2(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum, MLong sqStep,
                            MLong width, MLong height) {
  auto row = [](void *base, MLong step, MLong y) {
    return reinterpret_cast<uint32_t *>(static_cast<MByte *>(base) + int64_t(y) * step);
  };
  std::memset(sum, 0, sizeof(uint32_t) * size_t(width + 1));
  if (sqsum != nullptr) std::memset(sqsum, 0, sizeof(uint32_t) * size_t(width + 1));
  const __m256i last = _mm256_set1_epi32(7);
  for (MLong y = 0; y < height; y++) {
    const MByte *s = src + int64_t(y) * srcStep;
    const uint32_t *above = row(sum, sumStep, y);
    uint32_t *cur = row(sum, sumStep, y + 1);
    const uint32_t *sqAbove = sqsum != nullptr ? row(sqsum, sqStep, y) : nullptr;
    uint32_t *sqCur = sqsum != nullptr ? row(sqsum, sqStep, y + 1) : nullptr;
    cur[0] = 0;
    if (sqCur != nullptr) sqCur[0] = 0;
    __m256i run = _mm256_setzero_si256(), sqRun = _mm256_setzero_si256();
    MLong x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + x)));
      run = Prefix8(v, run);
      Store8(cur + x + 1, _mm256_add_epi32(run, Load8(above + x + 1)));
      run = _mm256_permutevar8x32_epi32(run, last);
      if (sqCur != nullptr) {
        sqRun = Prefix8(_mm256_mullo_epi32(v, v), sqRun);
        Store8(sqCur + x + 1, _mm256_add_epi32(sqRun, Load8(sqAbove + x + 1)));
        sqRun = _mm256_permutevar8x32_epi32(sqRun, last);
      }
    }
    uint32_t r = uint32_t(_mm256_cvtsi256_si32(run)), q = uint32_t(_mm256_cvtsi256_si32(sqRun));
    for (; x < width; x++) {
      r += s[x];
      cur[x + 1] = r + above[x + 1];
      if (sqCur != nullptr) {
        q += uint32_t(s[x]) * s[x];
        sqCur[x + 1] = q + sqAbove[x + 1];
      }
    }
  }
}

}  // namespace

extern "C" Integral32Fn af_integral32_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? Integral32Avx2 : nullptr;
}

#else

extern "C" Integral32Fn af_integral32_avx2(void) { return nullptr; }

#endif
