// The border buffer's row blend: each output byte the bilinear blend of two bytes of an upper and
// a lower image row, at byte offsets and weights formed once per buffer column. The portable
// kernel, and an AVX2 twin on x86-64 that takes eight bytes at a time: the samples gathered as
// 4-byte words (their low byte kept), the blend in 32-bit lanes. Every step of fb_lerp2 stays
// within 32 bits (p * 65536 + f * (q - p) with p, q bytes and f below 65536 lies within +-2^25),
// and an arithmetic shift of the exact sum rounds down as the 64-bit arithmetic does, so the twin
// gives the same bytes.
#include "fb_feature.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SP_FB_AVX2 1
#endif

namespace {

#if defined(SP_FB_AVX2)

#define SP_AVX2 __attribute__((target("avx2")))

// Eight blends (32-bit lanes, values 0 ... 255) of the samples at offsets o0, o1 of r0 and r1.
SP_AVX2 inline __m256i Blend8(const MByte *r0, const MByte *r1, __m256i fy, const MLong *o0, const MLong *o1,
                              const MLong *f) {
  const __m256i lo = _mm256_set1_epi32(0xFF);
  const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o0));
  const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o1));
  const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(f));
  const int *b0 = reinterpret_cast<const int *>(r0), *b1 = reinterpret_cast<const int *>(r1);
  const __m256i p00 = _mm256_and_si256(_mm256_i32gather_epi32(b0, i0, 1), lo);
  const __m256i p10 = _mm256_and_si256(_mm256_i32gather_epi32(b0, i1, 1), lo);
  const __m256i p01 = _mm256_and_si256(_mm256_i32gather_epi32(b1, i0, 1), lo);
  const __m256i p11 = _mm256_and_si256(_mm256_i32gather_epi32(b1, i1, 1), lo);
  const __m256i top =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(p00, 16), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p10, p00))), 16);
  const __m256i bot =
      _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(p01, 16), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p11, p01))), 16);
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(top, 16), _mm256_mullo_epi32(fy, _mm256_sub_epi32(bot, top))),
                           16);
}

SP_AVX2 void BlendRowAvx2(const MByte *r0, const MByte *r1, MLong fy, const MLong *o0, const MLong *o1, const MLong *f,
                          MLong n, MByte *out) {
  const __m256i vy = _mm256_set1_epi32(fy);
  MLong j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = Blend8(r0, r1, vy, o0 + j, o1 + j, f + j);
    const __m256i b = Blend8(r0, r1, vy, o0 + j + 8, o1 + j + 8, f + j + 8);
    // 16-bit lanes a0-3 b0-3 | a4-7 b4-7, put in order, then narrowed to bytes.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i v = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), v);
  }
  if (j < n) fb_blend_row_c(r0, r1, fy, o0 + j, o1 + j, f + j, n - j, out + j);
}

#endif

}  // namespace

extern "C" {

void fb_blend_row_c(const MByte *r0, const MByte *r1, MLong fy, const MLong *o0, const MLong *o1, const MLong *f,
                    MLong n, MByte *out) {
  for (MLong j = 0; j < n; j++) out[j] = MByte(fb_lerp2(r0[o0[j]], r0[o1[j]], r1[o0[j]], r1[o1[j]], f[j], fy));
}

FbBlendRowFn fb_blend_row_avx2(void) {
#if defined(SP_FB_AVX2)
  return __builtin_cpu_supports("avx2") ? BlendRowAvx2 : nullptr;
#else
  return nullptr;
#endif
}

FbBlendRowFn fb_blend_row(void) {
  static const FbBlendRowFn chosen = [] {
    const FbBlendRowFn t = fb_blend_row_avx2();
    return t != nullptr ? t : fb_blend_row_c;
  }();
  return chosen;
}

}  // extern "C"
