// The three-point mask warp's runs on AVX2, chosen at start-up where the processor has it: eight
// target pixels at a time, one in each 32-bit lane, with the portable run's integer steps. Each
// pixel's two pairs of source bytes come in two 16-bit reads (on the processor measured, loads one
// by one beat the gather instruction, and they read no byte past the pixels the sample uses).
#include <string.h>

#include "afm_deform3_rows.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

typedef __m256i V;

inline V Set(uint32_t v) { return _mm256_set1_epi32((int)v); }

// (d * f) >> 16 in every lane, d a difference of bytes and f a 16-bit fraction (the product fits).
inline V MulShift(V d, V f) { return _mm256_srai_epi32(_mm256_mullo_epi32(d, f), 16); }

MLong RunAvx2(const AfmDeformRun *r, int join) {
  const V lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  V rx = _mm256_add_epi32(Set(r->rx), _mm256_mullo_epi32(lanes, Set(r->ax)));
  V ry = _mm256_add_epi32(Set(r->ry), _mm256_mullo_epi32(lanes, Set(r->ay)));
  const V stepX = Set(r->ax * 8u), stepY = Set(r->ay * 8u), pitch = Set((uint32_t)r->pitch);
  const V byteMask = Set(0xFF), fracMask = Set(0xFFFF);
  const MByte *src = r->src;
  const ptrdiff_t below = r->pitch;
  MLong i = 0;
  for (; i + 8 <= r->n; i += 8) {
    const V at = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(ry, 16), pitch), _mm256_srli_epi32(rx, 16));
    alignas(32) uint32_t o[8];
    _mm256_store_si256(reinterpret_cast<V *>(o), at);
    // Per pixel: its pixel and the next in bytes 0 and 1, the two below them in bytes 2 and 3.
    alignas(32) uint32_t w[8];
    for (int k = 0; k < 8; ++k) {
      uint16_t top, bot;
      memcpy(&top, src + o[k], 2);
      memcpy(&bot, src + o[k] + below, 2);
      w[k] = (uint32_t)top | (uint32_t)bot << 16;
    }
    const V q = _mm256_load_si256(reinterpret_cast<const V *>(w));
    const V p00 = _mm256_and_si256(q, byteMask), p01 = _mm256_and_si256(_mm256_srli_epi32(q, 8), byteMask);
    const V p10 = _mm256_and_si256(_mm256_srli_epi32(q, 16), byteMask), p11 = _mm256_srli_epi32(q, 24);
    const V fx = _mm256_and_si256(rx, fracMask), fy = _mm256_and_si256(ry, fracMask);
    const V t = _mm256_add_epi32(p00, MulShift(_mm256_sub_epi32(p01, p00), fx));
    const V b = _mm256_add_epi32(p10, MulShift(_mm256_sub_epi32(p11, p10), fx));
    const V v = _mm256_add_epi32(t, MulShift(_mm256_sub_epi32(b, t), fy));
    // Every value is a byte already: the packs only narrow.
    const __m128i w16 = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    __m128i bytes = _mm_packus_epi16(w16, w16);
    MByte *d = r->dst + i;
    if (join != kAfmJoinReplace) {
      const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d));
      bytes = join == kAfmJoinMax ? _mm_max_epu8(old, bytes) : _mm_subs_epu8(old, bytes);
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), bytes);
    rx = _mm256_add_epi32(rx, stepX);
    ry = _mm256_add_epi32(ry, stepY);
  }
  return i;
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

AfmDeformRunFn afmDeformRunTuned() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? RunAvx2 : nullptr;
}

#else

AfmDeformRunFn afmDeformRunTuned() { return nullptr; }

#endif
