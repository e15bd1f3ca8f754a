// The AVX2 twin of the conversion of 32-bit pixels to YUYV 4:2:2 (x86-64 processors that have it,
// chosen once at start-up): eight pixels, four pairs, at a time in 32-bit lanes. Each lane takes
// its pixel's three bytes apart, forms Y, U and V by the same 16.16 products and flooring shifts
// as the portable conversion, and a pair's chroma is its two lanes' sum halved, moved up by 128
// and clamped; the four bytes of a pair are put together in its first lane and the four pairs'
// words stored at once. All eight pixels are read before their sixteen bytes are written, so the
// conversion still runs in place.
#include "sp_pixconv_rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

namespace {

#define SP_AVX2 __attribute__((target("avx2")))

SP_AVX2 inline __m256i Clamp255(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// A pair's chroma in the first lane of the pair: ((c0 + c1) >> 1) + 128, clamped.
SP_AVX2 inline __m256i PairChroma(__m256i c) {
  const __m256i sum = _mm256_add_epi32(c, _mm256_srli_epi64(c, 32));
  return Clamp255(_mm256_add_epi32(_mm256_srai_epi32(sum, 1), _mm256_set1_epi32(128)));
}

// k v in each lane.
SP_AVX2 inline __m256i Mul(int k, __m256i v) { return _mm256_mullo_epi32(_mm256_set1_epi32(k), v); }

// Byte R, G and B of each pixel are its bytes R, G and B (0 to 3, little-endian words).
template <int R, int G, int B>
SP_AVX2 MLong PairsAvx2(const MByte *s, MByte *d, MLong pairs) {
  const __m256i low = _mm256_set1_epi32(0xFF), firsts = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  MLong i = 0;
  for (; i + 4 <= pairs; i += 4, s += 32, d += 16) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s));
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(px, 8 * R), low);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(px, 8 * G), low);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px, 8 * B), low);
    const __m256i y =
        Clamp255(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(Mul(19595, r), Mul(38470, g)), Mul(7471, b)), 16));
    const __m256i u =
        _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Mul(32768, b), Mul(11059, r)), Mul(21709, g)), 16);
    const __m256i v =
        _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Mul(32768, r), Mul(27439, g)), Mul(5329, b)), 16);
    // In each pair's first lane: Y0, U, Y1, V from its low byte up.
    const __m256i word = _mm256_or_si256(
        _mm256_or_si256(y, _mm256_slli_epi32(PairChroma(u), 8)),
        _mm256_or_si256(_mm256_slli_epi32(_mm256_srli_epi64(y, 32), 16), _mm256_slli_epi32(PairChroma(v), 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                     _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(word, firsts)));
  }
  return i;
}

}  // namespace

extern "C" YuyvPairsFn sp_yuyv_pairs_avx2(MLong order) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  switch (order) {
    case SP_PIX_RGBA: return PairsAvx2<0, 1, 2>;
    case SP_PIX_BGRA: return PairsAvx2<2, 1, 0>;
    case SP_PIX_ARGB: return PairsAvx2<1, 2, 3>;
    default: return nullptr;
  }
}

#else

extern "C" YuyvPairsFn sp_yuyv_pairs_avx2(MLong) { return nullptr; }

#endif
