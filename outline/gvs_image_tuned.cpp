// The tuned twins of the outline search's image kernels: 16-byte vectors of SSE2 (x86-64) or NEON
// (32-bit ARM) behind a few small lane helpers, one body for both. The same arithmetic as the
// portable kernels, so the images come out byte for byte and word for word the same:
// - the similarity sampling takes four destination pixels at a time: their positions are stepped
//   and tested as the portable loop steps and tests them, the four source pixels of each are read
//   one by one (a pixel outside the source reads zeros, which give 0), and the weights are applied
//   in 32-bit lanes: a row's blend (65536 - fx) p0 + fx p1 is the same integer as
//   (p0 << 16) + fx (p1 - p0), which stays below 2^25, and each (blend * weight) >> 32 is the high
//   half of the exact 64-bit product; the sum is clamped to 0..255 by two saturating narrowings;
//   weights beyond +-65536 (which no stage passes) go to the portable kernel;
// - an integral image row is a running sum: eight pixels at a time are summed within the vector
//   (16-bit lanes hold up to 8 x 255, 32-bit lanes their squares), then the running total so far
//   and the row above are added; all in wrapping 32-bit arithmetic, as the portable sums are;
// - the patches' normalisation factors along a row of corners, four at a time (x86-64 only).
#include "gvs_image_kernels.h"
#include "msimd.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define SP_GVS_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define SP_GVS_NEON 1
#endif

#if defined(SP_GVS_SSE2) || defined(SP_GVS_NEON)

namespace {

// ---- lane helpers -------------------------------------------------------------------------------

#if defined(SP_GVS_SSE2)
using I32x4 = __m128i;
using U16x8 = __m128i;
using U32x4 = __m128i;

inline I32x4 MakeI32(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // Built in registers: a vector stored lane by lane and loaded whole would wait on the stores.
  const __m128i ab = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)));
  const __m128i cd = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_cvtsi32_si128(static_cast<int>(d)));
  return _mm_unpacklo_epi64(ab, cd);
}
// Byte n of each lane as the lane's value.
template <int n>
inline I32x4 ByteOfI32(I32x4 v) {
  return _mm_and_si128(n == 0 ? v : _mm_srli_epi32(v, 8 * n), _mm_set1_epi32(0xFF));
}
inline I32x4 SplatI32(int32_t v) { return _mm_set1_epi32(v); }
inline I32x4 AddI32(I32x4 a, I32x4 b) { return _mm_add_epi32(a, b); }
inline I32x4 SubI32(I32x4 a, I32x4 b) { return _mm_sub_epi32(a, b); }
inline I32x4 ShlI32By16(I32x4 a) { return _mm_slli_epi32(a, 16); }
// The low 32 bits of the lanes' products (the two halves' unsigned products, which have the same
// low halves as the signed ones).
inline I32x4 MulLoI32(I32x4 a, I32x4 b) {
  const __m128i e = _mm_mul_epu32(a, b), o = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(e, _MM_SHUFFLE(0, 0, 2, 0)), _mm_shuffle_epi32(o, _MM_SHUFFLE(0, 0, 2, 0)));
}
// The high 32 bits of the lanes' exact signed 64-bit products, that is (a * b) >> 32: the
// unsigned product's high half less b where a is negative and a where b is negative.
inline I32x4 MulHiI32(I32x4 a, I32x4 b) {
  const __m128i e = _mm_mul_epu32(a, b), o = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  __m128i hi = _mm_unpacklo_epi32(_mm_shuffle_epi32(e, _MM_SHUFFLE(3, 1, 3, 1)), _mm_shuffle_epi32(o, _MM_SHUFFLE(3, 1, 3, 1)));
  hi = _mm_sub_epi32(hi, _mm_and_si128(_mm_srai_epi32(a, 31), b));
  return _mm_sub_epi32(hi, _mm_and_si128(_mm_srai_epi32(b, 31), a));
}
// Four lanes clamped to 0..255 as four bytes.
inline uint32_t ClampToBytes(I32x4 v) {
  const __m128i w = _mm_packs_epi32(v, v);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

// Eight bytes as 16-bit lanes.
inline U16x8 Load8Widen(const MByte *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}
// Lane i gets lanes 0..i summed (16-bit lanes).
inline U16x8 PrefixU16(U16x8 v) {
  v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
  v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
  return _mm_add_epi16(v, _mm_slli_si128(v, 8));
}
inline U32x4 PrefixU32(U32x4 v) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
}
inline U32x4 LowU16ToU32(U16x8 v) { return _mm_unpacklo_epi16(v, _mm_setzero_si128()); }
inline U32x4 HighU16ToU32(U16x8 v) { return _mm_unpackhi_epi16(v, _mm_setzero_si128()); }
// The squares of eight samples below 256, each below 2^16.
inline U16x8 SquareU16(U16x8 v) { return _mm_mullo_epi16(v, v); }
inline U32x4 AddU32(U32x4 a, U32x4 b) { return _mm_add_epi32(a, b); }
inline U32x4 ZeroU32() { return _mm_setzero_si128(); }
inline U32x4 LastLaneU32(U32x4 v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)); }
inline U32x4 LoadU32(const MDWord *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void StoreU32(MDWord *p, U32x4 v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
inline MDWord FirstLaneU32(U32x4 v) { return static_cast<MDWord>(_mm_cvtsi128_si32(v)); }
#else
using I32x4 = int32x4_t;
using U16x8 = uint16x8_t;
using U32x4 = uint32x4_t;

inline I32x4 MakeI32(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  const uint32x2_t lo = vset_lane_u32(b, vdup_n_u32(a), 1), hi = vset_lane_u32(d, vdup_n_u32(c), 1);
  return vreinterpretq_s32_u32(vcombine_u32(lo, hi));
}
template <int n>
inline I32x4 ByteOfI32(I32x4 v) {
  const uint32x4_t u = vreinterpretq_u32_s32(v);
  return vreinterpretq_s32_u32(vandq_u32(n == 0 ? u : vshrq_n_u32(u, n == 0 ? 1 : 8 * n), vdupq_n_u32(0xFF)));
}
inline I32x4 SplatI32(int32_t v) { return vdupq_n_s32(v); }
inline I32x4 AddI32(I32x4 a, I32x4 b) { return vaddq_s32(a, b); }
inline I32x4 SubI32(I32x4 a, I32x4 b) { return vsubq_s32(a, b); }
inline I32x4 ShlI32By16(I32x4 a) { return vshlq_n_s32(a, 16); }
inline I32x4 MulLoI32(I32x4 a, I32x4 b) { return vmulq_s32(a, b); }
inline I32x4 MulHiI32(I32x4 a, I32x4 b) {
  const int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(b)), hi = vmull_s32(vget_high_s32(a), vget_high_s32(b));
  return vcombine_s32(vshrn_n_s64(lo, 32), vshrn_n_s64(hi, 32));
}
inline uint32_t ClampToBytes(I32x4 v) {
  const int16x4_t w = vqmovn_s32(v);
  const uint8x8_t b = vqmovun_s16(vcombine_s16(w, w));
  return vget_lane_u32(vreinterpret_u32_u8(b), 0);
}

inline U16x8 Load8Widen(const MByte *p) { return vmovl_u8(vld1_u8(p)); }
inline U16x8 PrefixU16(U16x8 v) {
  const uint16x8_t z = vdupq_n_u16(0);
  v = vaddq_u16(v, vextq_u16(z, v, 7));
  v = vaddq_u16(v, vextq_u16(z, v, 6));
  return vaddq_u16(v, vextq_u16(z, v, 4));
}
inline U32x4 PrefixU32(U32x4 v) {
  const uint32x4_t z = vdupq_n_u32(0);
  v = vaddq_u32(v, vextq_u32(z, v, 3));
  return vaddq_u32(v, vextq_u32(z, v, 2));
}
inline U32x4 LowU16ToU32(U16x8 v) { return vmovl_u16(vget_low_u16(v)); }
inline U32x4 HighU16ToU32(U16x8 v) { return vmovl_u16(vget_high_u16(v)); }
inline U16x8 SquareU16(U16x8 v) { return vmulq_u16(v, v); }
inline U32x4 AddU32(U32x4 a, U32x4 b) { return vaddq_u32(a, b); }
inline U32x4 ZeroU32() { return vdupq_n_u32(0); }
inline U32x4 LastLaneU32(U32x4 v) { return vdupq_lane_u32(vget_high_u32(v), 1); }
inline U32x4 LoadU32(const MDWord *p) { return vld1q_u32(p); }
inline void StoreU32(MDWord *p, U32x4 v) { vst1q_u32(p, v); }
inline MDWord FirstLaneU32(U32x4 v) { return vgetq_lane_u32(v, 0); }
#endif

// ---- similarity sampling ------------------------------------------------------------------------

// The four source pixels of a position as one word (upper pair low, lower pair high), or 0 where
// the position is outside the source as the portable kernel tests it.
inline uint32_t Quad(const ImageChar *source, int64_t x, int64_t y, int64_t xEnd, int64_t yEnd) {
  if (x < 0 || x >= xEnd || y < 0 || y >= yEnd) return 0;
  const MLong xi = static_cast<MLong>(x >> 16), yi = static_cast<MLong>(y >> 16);
  uint16_t upper, lower;  // each row's pair, the left pixel in the low byte
  std::memcpy(&upper, source->rows[yi] + xi, 2);
  std::memcpy(&lower, source->rows[yi + 1] + xi, 2);
  return static_cast<uint32_t>(upper) | static_cast<uint32_t>(lower) << 16;
}

void AffineTuned(const ImageChar *source, ImageChar *destination, MInt64 A, MInt64 B, MInt64 C, MInt64 D, MLong fx,
                 MLong fy) {
  if (fx < -65536 || fx > 65536 || fy < -65536 || fy > 65536) {
    gvs_affine_c(source, destination, A, B, C, D, fx, fy);
    return;
  }
  const int64_t xEnd = static_cast<int64_t>(source->width - 1) * 65536, yEnd = static_cast<int64_t>(source->height - 1) * 65536;
  const I32x4 vfx = SplatI32(fx), vfy = SplatI32(fy), vfy1 = SplatI32(65536 - fy);
  const MLong width = destination->width;
  int64_t rowX = C, rowY = D;
  for (MLong j = 0; j < destination->height; ++j) {
    int64_t x = rowX, y = rowY;
    MByte *d = destination->rows[j];
    MLong i = 0;
    for (; i < width; i += 4) {
      const MLong lanes = width - i < 4 ? width - i : 4;
      // Each lane's four source pixels in one word: upper row's pair in the low half, lower row's
      // pair in the high half; zeros outside the source.
      uint32_t q[4] = {0, 0, 0, 0};
      if (lanes == 4) {
        q[0] = Quad(source, x, y, xEnd, yEnd);
        q[1] = Quad(source, x + A, y + B, xEnd, yEnd);
        q[2] = Quad(source, x + 2 * A, y + 2 * B, xEnd, yEnd);
        q[3] = Quad(source, x + 3 * A, y + 3 * B, xEnd, yEnd);
        x += 4 * A, y += 4 * B;
      } else {
        for (MLong l = 0; l < lanes; ++l, x += A, y += B) q[l] = Quad(source, x, y, xEnd, yEnd);
      }
      const I32x4 v = MakeI32(q[0], q[1], q[2], q[3]);
      const I32x4 a = ByteOfI32<0>(v), b = ByteOfI32<2>(v);
      const I32x4 top = AddI32(ShlI32By16(a), MulLoI32(vfx, SubI32(ByteOfI32<1>(v), a)));
      const I32x4 bottom = AddI32(ShlI32By16(b), MulLoI32(vfx, SubI32(ByteOfI32<3>(v), b)));
      const uint32_t four = ClampToBytes(AddI32(MulHiI32(bottom, vfy1), MulHiI32(top, vfy)));
      if (lanes == 4)
        std::memcpy(d + i, &four, 4);
      else
        for (MLong l = 0; l < lanes; ++l) d[i + l] = static_cast<MByte>(four >> (8 * l));
    }
    rowX -= B;
    rowY += A;
  }
}

// ---- integral images ----------------------------------------------------------------------------

// One row y >= 1 of an integral image: s[x] = above[x] + p[0] + ... + p[x - 1] for x = 1..w
// (above null on the first row), or the squares' sums.
template <bool kSquares>
void IntegRow(const MByte *p, const MDWord *above, MDWord *s, MLong w) {
  U32x4 run = ZeroU32();  // the row's sum so far in every lane
  MLong x = 0;
  for (; x + 8 <= w; x += 8) {
    U16x8 v = Load8Widen(p + x);
    U32x4 lo, hi;
    if (kSquares) {
      v = SquareU16(v);
      lo = PrefixU32(LowU16ToU32(v));
      hi = AddU32(PrefixU32(HighU16ToU32(v)), LastLaneU32(lo));
    } else {
      v = PrefixU16(v);
      lo = LowU16ToU32(v);
      hi = HighU16ToU32(v);
    }
    lo = AddU32(lo, run);
    hi = AddU32(hi, run);
    run = LastLaneU32(hi);
    if (above != nullptr) {
      lo = AddU32(lo, LoadU32(above + x + 1));
      hi = AddU32(hi, LoadU32(above + x + 5));
    }
    StoreU32(s + x + 1, lo);
    StoreU32(s + x + 5, hi);
  }
  MDWord total = FirstLaneU32(run);
  for (; x < w; ++x) {
    total += kSquares ? static_cast<MDWord>(p[x]) * p[x] : p[x];
    s[x + 1] = (above != nullptr ? above[x + 1] : 0) + total;
  }
}

void IntegTuned(const ImageChar *image, ImageInt *sum, ImageInt *squareSum) {
  const MLong w = image->width, h = image->height;
  // Row 0 and column 0 are zero, as the portable kernel writes them.
  std::memset(sum->rows[0], 0, 4 * static_cast<size_t>(w + 1));
  if (squareSum != nullptr) std::memset(squareSum->rows[0], 0, 4 * static_cast<size_t>(w + 1));
  for (MLong y = 1; y <= h; ++y) {
    sum->rows[y][0] = 0;
    if (squareSum != nullptr) squareSum->rows[y][0] = 0;
  }
  // The first row adds no row above.
  for (MLong y = 1; y <= h; ++y) {
    const MByte *p = image->rows[y - 1];
    IntegRow<false>(p, y > 1 ? sum->rows[y - 1] : nullptr, sum->rows[y], w);
    if (squareSum != nullptr) IntegRow<true>(p, y > 1 ? squareSum->rows[y - 1] : nullptr, squareSum->rows[y], w);
  }
}

// ---- normalisation factors (SSE2) -----------------------------------------------------------

#if defined(SP_GVS_SSE2)
// Four corners at a time, each step the portable one in the same order: the patch's sum and
// squared sum in wrapping 32-bit lanes, converted to float; the variance as inverseArea * s2 -
// mean * mean; its reciprocal root by the same bit estimate and one Newton step; 0 where the
// variance is not positive; times 65536, truncated, INT32_MAX from 2^31 up. A row's corners beyond
// a multiple of four are its last four again (a row of fewer than four goes to the portable
// kernel).
void FactorsSse2(const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w, MLong h,
                 MLong *k) {
  const __m128 inverseArea = _mm_set1_ps(InvFloat(static_cast<float>(w * h)));
  const MDWord *s0 = sum->rows[y] + x0, *s1 = sum->rows[y + h] + x0;
  const MDWord *q0 = squareSum->rows[y] + x0, *q1 = squareSum->rows[y + h] + x0;
  auto load = [](const MDWord *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
  const auto four = [&](MLong i) {
    const __m128i s = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load(s1 + i + w), load(s0 + i + w)), load(s1 + i)),
                                    load(s0 + i));
    const __m128i s2 = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load(q1 + i + w), load(q0 + i + w)), load(q1 + i)),
                                     load(q0 + i));
    const __m128 mean = _mm_mul_ps(inverseArea, _mm_cvtepi32_ps(s));
    const __m128 v = _mm_sub_ps(_mm_mul_ps(inverseArea, _mm_cvtepi32_ps(s2)), _mm_mul_ps(mean, mean));
    const __m128 y0 =
        _mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5F375A86), _mm_srai_epi32(_mm_castps_si128(v), 1)));
    const __m128 t = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), v), y0);
    const __m128 root = _mm_mul_ps(y0, _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(y0, t)));
    const __m128 f = _mm_and_ps(_mm_mul_ps(root, _mm_set1_ps(65536.0f)), _mm_cmpgt_ps(v, _mm_setzero_ps()));
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(f, _mm_set1_ps(2147483647.0f)));
    const __m128i out = _mm_or_si128(_mm_andnot_si128(big, _mm_cvttps_epi32(f)), _mm_and_si128(big, _mm_set1_epi32(INT32_MAX)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k + i), out);
  };
  MLong i = 0;
  for (; i + 4 <= n; i += 4) four(i);
  // A row of at least four corners has its last one to three as its last four (each corner's
  // factor is its own, so the ones taken twice come out the same).
  if (i < n && n >= 4)
    four(n - 4);
  else
    gvs_factors_c(sum, squareSum, x0 + i, y, n - i, w, h, k + i);
}
#endif

}  // namespace

extern "C" GvsAffineFn gvs_affine_tuned(void) { return MSimdAllows(MSIMD_BASE) ? AffineTuned : nullptr; }
extern "C" GvsIntegFn gvs_integ_tuned(void) { return MSimdAllows(MSIMD_BASE) ? IntegTuned : nullptr; }
#if defined(SP_GVS_SSE2)
extern "C" GvsFactorsFn gvs_factors_tuned(void) { return MSimdAllows(MSIMD_BASE) ? FactorsSse2 : nullptr; }
#else
extern "C" GvsFactorsFn gvs_factors_tuned(void) { return nullptr; }
#endif

#else

extern "C" GvsAffineFn gvs_affine_tuned(void) { return nullptr; }
extern "C" GvsIntegFn gvs_integ_tuned(void) { return nullptr; }
extern "C" GvsFactorsFn gvs_factors_tuned(void) { return nullptr; }

#endif
