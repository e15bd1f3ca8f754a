// The 8 x 8 transforms of JpgDQIDCT8Fast and JpgDQIDCT8Narrow in eight 32-bit lanes for x86-64
// processors with AVX2 (two blocks at once in sixteen lanes with AVX-512), chosen at run time.
// Same arithmetic as the portable kernel, so the samples are identical.
#include "jpeg_int.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "jpeg_avx2.h"

#define SP_AVX2 __attribute__((target("avx2")))

namespace {

typedef int32_t v8i __attribute__((vector_size(32)));

constexpr int32_t kLimit = (1 << 20) - 1;
constexpr int32_t kBias = 0x40000;

SP_AVX2 inline v8i splat(int32_t x) { return v8i{x, x, x, x, x, x, x, x}; }
SP_AVX2 inline v8i vmin(v8i a, v8i b) { return a < b ? a : b; }
SP_AVX2 inline v8i vmax(v8i a, v8i b) { return a > b ? a : b; }
SP_AVX2 inline v8i vsat(v8i a, int32_t lim) { return vmin(vmax(a, splat(-lim)), splat(lim)); }
SP_AVX2 inline v8i vmul(v8i a, int32_t k) { return (a * k) >> 8; }
SP_AVX2 inline v8i vdeq(v8i q, v8i c) { return (q >> 6) * c + (((q & 63) * c) >> 6); }

SP_AVX2 inline void aan8(const v8i *x, v8i *y) {
  v8i t10 = x[0] + x[4], t11 = x[0] - x[4];
  v8i t13 = x[2] + x[6];
  v8i t12 = vmul(x[2] - x[6], 362) - t13;
  v8i e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  v8i z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  v8i t7 = z11 + z13;
  v8i u11 = vmul(z11 - z13, 362);
  v8i z5 = vmul(z10 + z12, 473);
  v8i u10 = vmul(z12, 277) - z5;
  v8i u12 = vmul(z10, -669) + z5;
  v8i t6 = u12 - t7;
  v8i t5 = u11 - t6;
  v8i t4 = u10 + t5;
  y[0] = e0 + t7;
  y[7] = e0 - t7;
  y[1] = e1 + t6;
  y[6] = e1 - t6;
  y[2] = e2 + t5;
  y[5] = e2 - t5;
  y[4] = e3 + t4;
  y[3] = e3 - t4;
}

// 8 x 8 transpose of 32-bit lanes.
SP_AVX2 inline void transpose(v8i *m) {
  __m256i r[8];
  std::memcpy(r, m, sizeof(r));
  JpgTranspose8x32Avx2(r);
  std::memcpy(m, r, sizeof(r));
}

// Narrow: the table is within JPG_DQ_NARROW_MAX, one product per dequantised value.
template <bool Narrow>
SP_AVX2 inline void s_Idct8Avx2T(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  v8i x[8], y[8];
  for (int u = 0; u < 8; ++u) {
    __m128i cs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * u));
    v8i c = reinterpret_cast<v8i>(_mm256_cvtepi16_epi32(cs));
    v8i q;
    std::memcpy(&q, dq + 8 * u, sizeof(q));
    const v8i k = vsat(c, 2047);
    if constexpr (Narrow) x[u] = vsat((q * k) >> 6, kLimit);
    else x[u] = vsat(vdeq(q, k), kLimit);
  }
  JpgClearBlock(coef);
  aan8(x, y);  // lanes are columns, y[v] is row v
  for (int v = 0; v < 8; ++v) y[v] = vsat(y[v], kLimit);
  transpose(y);  // y[k] is column k, lanes are rows
  y[0] += splat(kBias);
  aan8(y, x);  // x[k] is output column k, lanes are rows
  for (int k = 0; k < 8; ++k) x[k] = vmin(vmax(x[k] >> 11, splat(0)), splat(255));
  transpose(x);  // x[r] is output row r
  for (int r = 0; r < 8; r += 4) {
    __m256i a = _mm256_packus_epi32(reinterpret_cast<__m256i>(x[r]), reinterpret_cast<__m256i>(x[r + 1]));
    __m256i b = _mm256_packus_epi32(reinterpret_cast<__m256i>(x[r + 2]), reinterpret_cast<__m256i>(x[r + 3]));
    __m256i c = _mm256_packus_epi16(a, b);
    c = _mm256_permutevar8x32_epi32(c, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    alignas(32) uint64_t rows[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(rows), c);
    for (int i = 0; i < 4; ++i) std::memcpy(dst + (r + i) * pitch, &rows[i], 8);
  }
}

SP_AVX2 void s_Idct8Avx2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct8Avx2T<false>(dst, coef, pitch, dq);
}
SP_AVX2 void s_Idct8NarrowAvx2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct8Avx2T<true>(dst, coef, pitch, dq);
}

// ---- two 8 x 8 blocks in sixteen lanes (AVX-512) ----
//
// Block a in lanes 0..7, block b in lanes 8..15, each half the eight lanes of s_Idct8Avx2T with
// the same steps lane by lane, so each block's samples are those of the single-block kernels.

#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

typedef int32_t v16i __attribute__((vector_size(64)));

SP_AVX512 inline v16i splat16(int32_t x) { return v16i{x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
SP_AVX512 inline v16i vmin(v16i a, v16i b) { return a < b ? a : b; }
SP_AVX512 inline v16i vmax(v16i a, v16i b) { return a > b ? a : b; }
SP_AVX512 inline v16i vsat(v16i a, int32_t lim) { return vmin(vmax(a, splat16(-lim)), splat16(lim)); }
SP_AVX512 inline v16i vmul(v16i a, int32_t k) { return (a * k) >> 8; }
SP_AVX512 inline v16i vdeq(v16i q, v16i c) { return (q >> 6) * c + (((q & 63) * c) >> 6); }

SP_AVX512 inline void aan8(const v16i *x, v16i *y) {
  v16i t10 = x[0] + x[4], t11 = x[0] - x[4];
  v16i t13 = x[2] + x[6];
  v16i t12 = vmul(x[2] - x[6], 362) - t13;
  v16i e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  v16i z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  v16i t7 = z11 + z13;
  v16i u11 = vmul(z11 - z13, 362);
  v16i z5 = vmul(z10 + z12, 473);
  v16i u10 = vmul(z12, 277) - z5;
  v16i u12 = vmul(z10, -669) + z5;
  v16i t6 = u12 - t7;
  v16i t5 = u11 - t6;
  v16i t4 = u10 + t5;
  y[0] = e0 + t7;
  y[7] = e0 - t7;
  y[1] = e1 + t6;
  y[6] = e1 - t6;
  y[2] = e2 + t5;
  y[5] = e2 - t5;
  y[4] = e3 + t4;
  y[3] = e3 - t4;
}

// 8 x 8 transposes of 32-bit lanes in both 256-bit halves at once: m[i] lane j of a half becomes
// m[j] lane i of that half.
SP_AVX512 inline void transpose2(v16i *m) {
  __m512i r[8], t[8], u[8];
  std::memcpy(r, m, sizeof(r));
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  // Each half's low 128 bits from u[i], its high ones from u[i + 4] (rows 0..3 and 4..7).
  const __m512i lo = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13), hi = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm512_permutex2var_epi64(u[i], lo, u[i + 4]);
    r[i + 4] = _mm512_permutex2var_epi64(u[i], hi, u[i + 4]);
  }
  std::memcpy(m, r, sizeof(r));
}

// Block a's samples to da, b's to db (rows pa and pb apart), both blocks cleared.
template <bool Narrow>
SP_AVX512 inline void s_Idct8PairAvx512T(MByte *da, MLong pa, MByte *db, MLong pb, int16_t *a, int16_t *b,
                                         const int32_t *dq) {
  v16i x[8], y[8];
  for (int u = 0; u < 8; ++u) {
    const __m256i ab = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8 * u))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 8 * u)), 1);
    const v16i c = reinterpret_cast<v16i>(_mm512_cvtepi16_epi32(ab));
    const v16i q = reinterpret_cast<v16i>(
        _mm512_broadcast_i64x4(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(dq + 8 * u))));
    const v16i k = vsat(c, 2047);
    if constexpr (Narrow) x[u] = vsat((q * k) >> 6, kLimit);
    else x[u] = vsat(vdeq(q, k), kLimit);
  }
  JpgClearBlock(a);
  JpgClearBlock(b);
  aan8(x, y);  // lanes are columns, y[v] is row v
  for (int v = 0; v < 8; ++v) y[v] = vsat(y[v], kLimit);
  transpose2(y);  // y[k] is column k, lanes are rows
  y[0] += splat16(kBias);
  aan8(y, x);  // x[k] is output column k
  for (int k = 0; k < 8; ++k) x[k] = vmin(vmax(x[k] >> 11, splat16(0)), splat16(255));
  transpose2(x);  // x[r] is output row r: a's eight samples, then b's
  for (int r = 0; r < 8; ++r) {
    const __m128i row = _mm512_cvtepi32_epi8(reinterpret_cast<__m512i>(x[r]));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(da + r * pa), row);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(db + r * pb), _mm_unpackhi_epi64(row, row));
  }
}

SP_AVX512 void s_Idct8PairAvx512(MByte *da, MLong pa, MByte *db, MLong pb, int16_t *a, int16_t *b, const int32_t *dq) {
  s_Idct8PairAvx512T<false>(da, pa, db, pb, a, b, dq);
}
SP_AVX512 void s_Idct8PairNarrowAvx512(MByte *da, MLong pa, MByte *db, MLong pb, int16_t *a, int16_t *b,
                                       const int32_t *dq) {
  s_Idct8PairAvx512T<true>(da, pa, db, pb, a, b, dq);
}

// The 4-point step of the 4 x 4 transform (djpeg_idct_lanes.h) on eight lanes.
SP_AVX2 inline void pt4x2(v8i *x) {
  const v8i e0 = x[0] + x[2], e1 = x[0] - x[2];
  const v8i o0 = x[1] + x[3], o1 = vmul(x[1], 106) - vmul(x[3], 618);
  x[0] = e0 + o0;
  x[1] = e1 + o1;
  x[2] = e1 - o1;
  x[3] = e0 - o0;
}

// 4 x 4 transposes in both 128-bit halves.
SP_AVX2 inline void transpose4x2(v8i *m) {
  const v8i t0 = __builtin_shufflevector(m[0], m[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const v8i t1 = __builtin_shufflevector(m[0], m[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const v8i t2 = __builtin_shufflevector(m[2], m[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const v8i t3 = __builtin_shufflevector(m[2], m[3], 2, 10, 3, 11, 6, 14, 7, 15);
  m[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  m[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  m[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  m[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Two 4 x 4 transforms in one: block a in the low four lanes, b in the high four, the same steps
// as s_Idct4Lanes lane by lane; row r of the output is a's row r then b's.
SP_AVX2 void s_Idct4PairAvx2(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq) {
  v8i x[4];
  for (int u = 0; u < 4; ++u) {
    const __m128i ca = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + 8 * u));
    const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + 8 * u));
    const v8i c = reinterpret_cast<v8i>(_mm256_cvtepi16_epi32(_mm_unpacklo_epi64(ca, cb)));
    const __m128i q4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dq + 8 * u));
    const v8i q = reinterpret_cast<v8i>(_mm256_broadcastsi128_si256(q4));
    x[u] = vsat(vdeq(q, vsat(c, 2047)), kLimit);
  }
  JpgClearBlock(a);
  JpgClearBlock(b);
  pt4x2(x);  // columns: x[v] is row v
  for (int v = 0; v < 4; ++v) x[v] = vsat(x[v], kLimit);
  transpose4x2(x);  // x[k] is column k, lanes are rows
  x[0] += splat(kBias);
  pt4x2(x);  // x[k] is output column k
  for (int k = 0; k < 4; ++k) x[k] = vmin(vmax(x[k] >> 11, splat(0)), splat(255));
  const __m256i p0 = _mm256_packus_epi32(reinterpret_cast<__m256i>(x[0]), reinterpret_cast<__m256i>(x[1]));
  const __m256i p1 = _mm256_packus_epi32(reinterpret_cast<__m256i>(x[2]), reinterpret_cast<__m256i>(x[3]));
  const __m256i cols = _mm256_packus_epi16(p0, p1);  // each half: column after column
  const __m256i rows = _mm256_shuffle_epi8(
      cols, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6,
                             10, 14, 3, 7, 11, 15));
  const __m256i out = _mm256_permutevar8x32_epi32(rows, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  alignas(32) uint64_t r[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(r), out);
  for (int i = 0; i < 4; ++i) std::memcpy(dst + i * pitch, &r[i], 8);
}

}  // namespace

// The 4 x 4 and paired 2 x 2 transforms compiled for AVX2 from the portable kernels' bodies.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#include "djpeg_idct_lanes.h"
// The columns narrowed to bytes (column after column), then a byte shuffle into rows.
inline void s_StoreColumns4Avx2(MByte *dst, MLong pitch, v4i *x) {
  const __m128i a = _mm_packus_epi32(reinterpret_cast<__m128i>(x[0]), reinterpret_cast<__m128i>(x[1]));
  const __m128i b = _mm_packus_epi32(reinterpret_cast<__m128i>(x[2]), reinterpret_cast<__m128i>(x[3]));
  const __m128i rows = _mm_shuffle_epi8(_mm_packus_epi16(a, b), _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  const uint32_t r0 = static_cast<uint32_t>(_mm_cvtsi128_si32(rows)), r1 = static_cast<uint32_t>(_mm_extract_epi32(rows, 1));
  const uint32_t r2 = static_cast<uint32_t>(_mm_extract_epi32(rows, 2)), r3 = static_cast<uint32_t>(_mm_extract_epi32(rows, 3));
  std::memcpy(dst, &r0, 4);
  std::memcpy(dst + pitch, &r1, 4);
  std::memcpy(dst + 2 * pitch, &r2, 4);
  std::memcpy(dst + 3 * pitch, &r3, 4);
}
void s_Idct4Avx2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct4Lanes(dst, coef, pitch, dq, s_StoreColumns4Avx2);
}
void s_Idct2PairAvx2(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq) {
  s_Idct2PairLanes(dst, a, b, pitch, dq);
}
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

JpgIdctFastFn JpgIdct8FastAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? s_Idct8Avx2 : nullptr;
}
JpgIdctFastFn JpgIdct8NarrowAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? s_Idct8NarrowAvx2 : nullptr;
}
JpgIdctFastFn JpgIdct4FastAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? avx2::s_Idct4Avx2 : nullptr;
}
JpgIdctPairFn JpgIdct4PairAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? s_Idct4PairAvx2 : nullptr;
}
JpgIdctPairFn JpgIdct2PairAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? avx2::s_Idct2PairAvx2 : nullptr;
}
static bool s_HasAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
JpgIdct8PairFn JpgIdct8PairAvx512() { return s_HasAvx512() ? s_Idct8PairAvx512 : nullptr; }
JpgIdct8PairFn JpgIdct8PairNarrowAvx512() { return s_HasAvx512() ? s_Idct8PairNarrowAvx512 : nullptr; }

#else

JpgIdctFastFn JpgIdct8FastAvx2() { return nullptr; }
JpgIdctFastFn JpgIdct8NarrowAvx2() { return nullptr; }
JpgIdctFastFn JpgIdct4FastAvx2() { return nullptr; }
JpgIdctPairFn JpgIdct4PairAvx2() { return nullptr; }
JpgIdctPairFn JpgIdct2PairAvx2() { return nullptr; }
JpgIdct8PairFn JpgIdct8PairAvx512() { return nullptr; }
JpgIdct8PairFn JpgIdct8PairNarrowAvx512() { return nullptr; }

#endif
