// The AVX-512 twin of the similarity sampling into a level image: sixteen destination pixels at a
// time on x86-64 processors with AVX-512's byte and vector-length parts. Their positions are the
// row's start plus lane times the step, in 64-bit lanes (the portable loop's sums, exactly), and
// are tested against the source's ends as the portable loop tests them. Each inside pixel's upper
// pair of source pixels is gathered as the four bytes from the pair on, its lower pair as the four
// bytes ending with it (so no read passes the source's last pixel or comes before its first row),
// and the two 16-bit halves join in one word as the 16-byte twin forms it; the row blends, the
// high halves of their exact products with the weights and the clamp to 0..255 are that twin's
// arithmetic. Sources whose rows do not lie one pitch apart, and weights beyond +-65536, go to the
// 16-byte twin. Beside it, the AVX-512 twin of the patches' normalisation factors along a row of
// corners (FactorsAvx512, below).
#include "gvs_image_kernels.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace {

constexpr __mmask8 kAll8 = 0xFF;
constexpr __mmask16 kAll16 = 0xFFFF;

// The rows' pitch when every row lies one pitch after the one before it (at least the width, the
// image below 2^31 bytes), else 0.
int64_t UniformPitch(const ImageChar *image) {
  if (image->height < 2) return 0;
  const int64_t pitch = image->rows[1] - image->rows[0];
  if (pitch < image->width || pitch * image->height >= (int64_t{1} << 31)) return 0;
  for (MLong y = 2; y < image->height; ++y)
    if (image->rows[y] - image->rows[0] != pitch * y) return 0;
  return pitch;
}

// The high 32 bits of the lanes' exact signed 64-bit products.
SP_AVX512 inline __m512i MulHi(__m512i a, __m512i b) {
  const __m512i even = _mm512_maskz_mul_epi32(kAll8, a, b);
  const __m512i odd = _mm512_maskz_mul_epi32(kAll8, _mm512_maskz_srli_epi64(kAll8, a, 32), _mm512_maskz_srli_epi64(kAll8, b, 32));
  return _mm512_mask_blend_epi32(0xAAAA, _mm512_maskz_srli_epi64(kAll8, even, 32), odd);
}

// The whole pixels of sixteen positions (lanes 0 to 7 in lo, 8 to 15 in hi; 16.16 fixed point)
// as 32-bit lanes: the low halves of the positions shifted down, picked from both by one
// permutation.
SP_AVX512 inline __m512i Narrow(__m512i lo, __m512i hi) {
  const __m512i lowHalves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  return _mm512_permutex2var_epi32(_mm512_maskz_srai_epi64(kAll8, lo, 16), lowHalves,
                                   _mm512_maskz_srai_epi64(kAll8, hi, 16));
}

// Eight positions (64-bit lanes) inside [0, end).
SP_AVX512 inline __mmask8 Inside(__m512i v, __m512i end) {
  return _mm512_mask_cmplt_epi64_mask(_mm512_cmpge_epi64_mask(v, _mm512_setzero_si512()), v, end);
}

SP_AVX512 void AffineAvx512(const ImageChar *source, ImageChar *destination, MInt64 A, MInt64 B, MInt64 C, MInt64 D,
                            MLong fx, MLong fy) {
  const int64_t pitch = UniformPitch(source);
  if (fx < -65536 || fx > 65536 || fy < -65536 || fy > 65536 || pitch == 0) {
    const GvsAffineFn sse = gvs_affine_tuned();
    (sse != nullptr ? sse : gvs_affine_c)(source, destination, A, B, C, D, fx, fy);
    return;
  }
  const __m512i xEnd = _mm512_set1_epi64(static_cast<int64_t>(source->width - 1) * 65536);
  const __m512i yEnd = _mm512_set1_epi64(static_cast<int64_t>(source->height - 1) * 65536);
  // Lane l's offset from the first position: l steps (lanes 8 to 15 in the second vectors).
  const __m512i offX0 = _mm512_setr_epi64(0, A, 2 * A, 3 * A, 4 * A, 5 * A, 6 * A, 7 * A);
  const __m512i offY0 = _mm512_setr_epi64(0, B, 2 * B, 3 * B, 4 * B, 5 * B, 6 * B, 7 * B);
  const __m512i offX1 = _mm512_add_epi64(offX0, _mm512_set1_epi64(8 * A)), offY1 = _mm512_add_epi64(offY0, _mm512_set1_epi64(8 * B));
  const __m512i vfx = _mm512_set1_epi32(fx), vfy = _mm512_set1_epi32(fy), vfy1 = _mm512_set1_epi32(65536 - fy);
  const __m512i vpitch = _mm512_set1_epi32(static_cast<int32_t>(pitch));
  const __m512i lowerAt = _mm512_set1_epi32(static_cast<int32_t>(pitch - 2));
  const __m512i byte = _mm512_set1_epi32(0xFF);
  const MByte *base = source->rows[0];
  const MLong width = destination->width;
  int64_t rowX = C, rowY = D;
  for (MLong j = 0; j < destination->height; ++j) {
    int64_t x = rowX, y = rowY;
    MByte *d = destination->rows[j];
    for (MLong i = 0; i < width; i += 16, x += 16 * A, y += 16 * B) {
      const MLong lanes = width - i < 16 ? width - i : 16;
      const __mmask16 used = __mmask16((1u << lanes) - 1u);
      const __m512i x0 = _mm512_add_epi64(_mm512_set1_epi64(x), offX0), x1 = _mm512_add_epi64(_mm512_set1_epi64(x), offX1);
      const __m512i y0 = _mm512_add_epi64(_mm512_set1_epi64(y), offY0), y1 = _mm512_add_epi64(_mm512_set1_epi64(y), offY1);
      const __mmask16 inside =
          used & __mmask16(static_cast<unsigned>(Inside(x0, xEnd) & Inside(y0, yEnd)) |
                           static_cast<unsigned>(Inside(x1, xEnd) & Inside(y1, yEnd)) << 8);
      // The whole-pixel positions (inside lanes fit in 32 bits) and the upper pair's byte offset.
      const __m512i xi = Narrow(x0, x1), yi = Narrow(y0, y1);
      const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(yi, vpitch), xi);
      const __m512i zero = _mm512_setzero_si512();
      const __m512i upper = _mm512_mask_i32gather_epi32(zero, inside, at, base, 1);
      const __m512i lower = _mm512_mask_i32gather_epi32(zero, inside, _mm512_add_epi32(at, lowerAt), base, 1);
      // Upper pair in the low half, lower pair in the high half; zeros outside the source.
      const __m512i q = _mm512_mask_blend_epi16(0xAAAAAAAA, upper, lower);
      const __m512i a = _mm512_and_si512(q, byte), b = _mm512_and_si512(_mm512_maskz_srli_epi32(kAll16, q, 16), byte);
      const __m512i a1 = _mm512_and_si512(_mm512_maskz_srli_epi32(kAll16, q, 8), byte), b1 = _mm512_maskz_srli_epi32(kAll16, q, 24);
      const __m512i top = _mm512_add_epi32(_mm512_maskz_slli_epi32(kAll16, a, 16), _mm512_mullo_epi32(vfx, _mm512_sub_epi32(a1, a)));
      const __m512i bottom = _mm512_add_epi32(_mm512_maskz_slli_epi32(kAll16, b, 16), _mm512_mullo_epi32(vfx, _mm512_sub_epi32(b1, b)));
      const __m512i v = _mm512_add_epi32(MulHi(bottom, vfy1), MulHi(top, vfy));
      const __m512i clamped = _mm512_maskz_max_epi32(kAll16, _mm512_maskz_min_epi32(kAll16, v, _mm512_set1_epi32(255)), zero);
      _mm_mask_storeu_epi8(d + i, used, _mm512_maskz_cvtepi32_epi8(kAll16, clamped));
    }
    rowX -= B;
    rowY += A;
  }
}

// The sums of the patches w wide at the lanes of m from the integral rows r0 (their top) and r1
// (their bottom), wrapping as 32-bit words: r1[w] - r0[w] - r1[0] + r0[0], in that order.
SP_AVX512 inline __m512i PatchSums(__mmask16 m, const MDWord *r0, const MDWord *r1, MLong w) {
  const __m512i a = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(m, r1 + w), _mm512_maskz_loadu_epi32(m, r0 + w));
  return _mm512_add_epi32(_mm512_sub_epi32(a, _mm512_maskz_loadu_epi32(m, r1)), _mm512_maskz_loadu_epi32(m, r0));
}

// The patches' normalisation factors sixteen corners at a time, each step the 16-byte twin's (and
// so the portable one's) in the same order: the patch's sum and squared sum in wrapping 32-bit
// lanes, converted to float; the variance as inverseArea * s2 - mean * mean; its reciprocal root by
// the same bit estimate and one Newton step; 0 where the variance is not positive; times 65536,
// truncated, INT32_MAX from 2^31 up. A row's last corners take a masked vector (the lanes past
// them read and write nothing), so a point window's row of 9 to 19 corners is one or two vectors.
SP_AVX512 void FactorsAvx512(const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w,
                             MLong h, MLong *k) {
  if (n <= 0) return;
  const __m512 inverseArea = _mm512_set1_ps(InvFloat(static_cast<float>(w * h)));
  const MDWord *s0 = sum->rows[y] + x0, *s1 = sum->rows[y + h] + x0;
  const MDWord *q0 = squareSum->rows[y] + x0, *q1 = squareSum->rows[y + h] + x0;
  const __m512 half = _mm512_set1_ps(0.5f), threeHalves = _mm512_set1_ps(1.5f), scale = _mm512_set1_ps(65536.0f);
  const __m512 top = _mm512_set1_ps(2147483647.0f);
  const __m512i magic = _mm512_set1_epi32(0x5F375A86), largest = _mm512_set1_epi32(INT32_MAX);
  for (MLong i = 0; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? kAll16 : __mmask16((1u << (n - i)) - 1u);
    const __m512i s = PatchSums(m, s0 + i, s1 + i, w), s2 = PatchSums(m, q0 + i, q1 + i, w);
    const __m512 mean = _mm512_mul_ps(inverseArea, _mm512_maskz_cvtepi32_ps(kAll16, s));
    const __m512 v = _mm512_sub_ps(_mm512_mul_ps(inverseArea, _mm512_maskz_cvtepi32_ps(kAll16, s2)), _mm512_mul_ps(mean, mean));
    const __m512 y0 = _mm512_castsi512_ps(_mm512_sub_epi32(magic, _mm512_maskz_srai_epi32(kAll16, _mm512_castps_si512(v), 1)));
    const __m512 t = _mm512_mul_ps(_mm512_mul_ps(half, v), y0);
    const __m512 root = _mm512_mul_ps(y0, _mm512_sub_ps(threeHalves, _mm512_mul_ps(y0, t)));
    const __mmask16 positive = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512 f = _mm512_maskz_mul_ps(positive, root, scale);
    const __mmask16 big = _mm512_cmp_ps_mask(f, top, _CMP_GE_OQ);
    const __m512i out = _mm512_mask_mov_epi32(_mm512_maskz_cvttps_epi32(kAll16, f), big, largest);
    _mm512_mask_storeu_epi32(k + i, m, out);
  }
}

}  // namespace

extern "C" GvsFactorsFn gvs_factors_avx512(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX512) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                 __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
             ? FactorsAvx512
             : nullptr;
}

extern "C" GvsAffineFn gvs_affine_avx512(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX512) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                 __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
             ? AffineAvx512
             : nullptr;
}

#else

extern "C" GvsAffineFn gvs_affine_avx512(void) { return nullptr; }
extern "C" GvsFactorsFn gvs_factors_avx512(void) { return nullptr; }

#endif
