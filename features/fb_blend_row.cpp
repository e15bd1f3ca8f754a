// The border buffer's row blend: each output byte the bilinear blend of two bytes of an upper and
// a lower image row, at byte offsets and weights formed once per buffer column. The portable
// kernel, and on x86-64 two twins that take 16 bytes at a time:
// - AVX2: the samples gathered as 4-byte words (their low byte kept);
// - AVX-512 (with its byte-permutation part): each block of 16 output bytes reads a 128-byte
//   window of each row, placed once for the buffer, and picks its samples out of it by
//   permutation; a block whose samples no window holds goes through the portable kernel.
// Both blend in 32-bit lanes. Every step of fb_lerp2 stays within 32 bits and is not negative
// (p (65536 - f) + q f with p, q bytes and f below 65536), so the shifts give the same integers.
#include "fb_feature.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#define SP_FB_X86 1
#endif

namespace {

constexpr MLong kWindow = 128;

void BlendSpan(const FbBlendPlan *plan, MLong from, MLong to, const MByte *r0, const MByte *r1, MLong fy, MByte *out) {
  const MLong *o0 = plan->o0, *o1 = plan->o1, *f = plan->f;
  for (MLong j = from; j < to; j++) out[j] = MByte(fb_lerp2(r0[o0[j]], r0[o1[j]], r1[o0[j]], r1[o1[j]], f[j], fy));
}

#if defined(SP_FB_X86)

#define SP_AVX2 __attribute__((target("avx2")))
#define SP_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

// The blend of sample words p00 p10 (upper row) and p01 p11 (lower) in 32-bit lanes, as
// fb_lerp2 forms it.
SP_AVX2 inline __m256i Lerp8(__m256i p00, __m256i p10, __m256i p01, __m256i p11, __m256i fx, __m256i fy) {
  const __m256i top = _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(p00, 16), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p10, p00))), 16);
  const __m256i bot = _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(p01, 16), _mm256_mullo_epi32(fx, _mm256_sub_epi32(p11, p01))), 16);
  return _mm256_srli_epi32(_mm256_add_epi32(_mm256_slli_epi32(top, 16), _mm256_mullo_epi32(fy, _mm256_sub_epi32(bot, top))), 16);
}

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
  return Lerp8(p00, p10, p01, p11, fx, fy);
}

SP_AVX2 void BlendRowAvx2(const FbBlendPlan *plan, const MByte *r0, const MByte *r1, MLong fy, MByte *out) {
  const __m256i vy = _mm256_set1_epi32(fy);
  const MLong n = plan->n;
  MLong j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m256i a = Blend8(r0, r1, vy, plan->o0 + j, plan->o1 + j, plan->f + j);
    const __m256i b = Blend8(r0, r1, vy, plan->o0 + j + 8, plan->o1 + j + 8, plan->f + j + 8);
    // 16-bit lanes a0-3 b0-3 | a4-7 b4-7, put in order, then narrowed to bytes.
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i v = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), v);
  }
  BlendSpan(plan, j, n, r0, r1, fy, out);
}

SP_VBMI inline __m512i Lerp16(__m512i p00, __m512i p10, __m512i p01, __m512i p11, __m512i fx, __m512i fy) {
  const __m512i top = _mm512_srli_epi32(_mm512_add_epi32(_mm512_slli_epi32(p00, 16), _mm512_mullo_epi32(fx, _mm512_sub_epi32(p10, p00))), 16);
  const __m512i bot = _mm512_srli_epi32(_mm512_add_epi32(_mm512_slli_epi32(p01, 16), _mm512_mullo_epi32(fx, _mm512_sub_epi32(p11, p01))), 16);
  return _mm512_srli_epi32(_mm512_add_epi32(_mm512_slli_epi32(top, 16), _mm512_mullo_epi32(fy, _mm512_sub_epi32(bot, top))), 16);
}

// The 16 samples of a block (32-bit lanes) picked out of a row's 128-byte window (wa, wb) by
// places k.
SP_VBMI inline __m512i Pick16(__m512i k, __m512i wa, __m512i wb) {
  return _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_permutex2var_epi8(wa, k, wb)));
}

SP_VBMI void BlendRowVbmi(const FbBlendPlan *plan, const MByte *r0, const MByte *r1, MLong fy, MByte *out) {
  const __m512i vy = _mm512_set1_epi32(fy);
  const MLong blocks = plan->n / FB_BLEND_BLOCK;
  for (MLong b = 0; b < blocks; b++) {
    const MLong j = b * FB_BLEND_BLOCK, at = plan->window[b];
    if (at < 0) {
      BlendSpan(plan, j, j + FB_BLEND_BLOCK, r0, r1, fy, out);
      continue;
    }
    const __m512i w0 = _mm512_loadu_si512(r0 + at), w0b = _mm512_loadu_si512(r0 + at + 64);
    const __m512i w1 = _mm512_loadu_si512(r1 + at), w1b = _mm512_loadu_si512(r1 + at + 64);
    const __m512i k0 = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(plan->place + 2 * j)));
    const __m512i k1 =
        _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(plan->place + 2 * j + 16)));
    const __m512i fx = _mm512_loadu_si512(plan->f + j);
    const __m512i v =
        Lerp16(Pick16(k0, w0, w0b), Pick16(k1, w0, w0b), Pick16(k0, w1, w1b), Pick16(k1, w1, w1b), fx, vy);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), _mm512_cvtepi32_epi8(v));
  }
  BlendSpan(plan, blocks * FB_BLEND_BLOCK, plan->n, r0, r1, fy, out);
}

#endif

}  // namespace

extern "C" {

void fb_blend_plan(FbBlendPlan *plan, MLong rowBytes) {
  for (MLong b = 0; b < plan->n / FB_BLEND_BLOCK; b++) {
    const MLong j = b * FB_BLEND_BLOCK;
    MLong lo = plan->o0[j], hi = lo;
    for (MLong i = j; i < j + FB_BLEND_BLOCK; i++) {
      const MLong a = plan->o0[i], c = plan->o1[i];
      lo = a < lo ? a : lo, lo = c < lo ? c : lo;
      hi = a > hi ? a : hi, hi = c > hi ? c : hi;
    }
    // The window starts at the block's first sample, or earlier where the row would end inside it.
    MLong at = lo + kWindow > rowBytes ? rowBytes - kWindow : lo;
    if (at < 0 || hi - at >= kWindow) at = -1;
    plan->window[b] = at;
    for (MLong i = 0; i < FB_BLEND_BLOCK; i++) {
      plan->place[2 * j + i] = at < 0 ? 0 : MByte(plan->o0[j + i] - at);
      plan->place[2 * j + FB_BLEND_BLOCK + i] = at < 0 ? 0 : MByte(plan->o1[j + i] - at);
    }
  }
}

void fb_blend_row_c(const FbBlendPlan *plan, const MByte *r0, const MByte *r1, MLong fy, MByte *out) {
  BlendSpan(plan, 0, plan->n, r0, r1, fy, out);
}

FbBlendRowFn fb_blend_row_avx2(void) {
#if defined(SP_FB_X86)
  return __builtin_cpu_supports("avx2") ? BlendRowAvx2 : nullptr;
#else
  return nullptr;
#endif
}

FbBlendRowFn fb_blend_row_vbmi(void) {
#if defined(SP_FB_X86)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                 __builtin_cpu_supports("avx512vbmi")
             ? BlendRowVbmi
             : nullptr;
#else
  return nullptr;
#endif
}

}  // extern "C"
