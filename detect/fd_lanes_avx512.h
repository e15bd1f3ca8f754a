// The lanes of the AVX-512 row kernels (LUT Haar and sparse cascades, x86-64 builds only; the
// including file includes immintrin.h): sixteen windows in a 512-bit vector, or eight in a 256-bit
// one through the vector-length parts, the same operations at the narrower vectors' higher rate
// once a row's live windows lie in one half of it. Loads read only the lanes of their mask.
#ifndef SP_FD_LANES_AVX512_H
#define SP_FD_LANES_AVX512_H

#include "fd_cascade.h"
#include "msimd.h"
#include "fd_votes_avx2.h"

// Every processor with AVX-512 that the row kernels are chosen on has its double-word and conflict
// parts as well (the inverse roots use their conversions and leading-zero counts).
#define SP_LANES_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq,avx512cd")))

// Whether the processor runs the kernels built with SP_LANES_AVX512 and SP_SIMD allows them.
inline bool fd_lanes_avx512_supported() {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX512) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd");
}

namespace fd_lanes {

// QuotientLanes: a / n truncated for unsigned a below 2^32 and 1 <= n < 2^20, from the product of a
// and the double nearest 1 / n, truncated, then raised by one where a - q n is still n or more.
// The product lies within 2^-20 / n of a / n (a / n < 2^32 / n, two roundings of 2^-53 each), so
// where a / n is not an integer its truncation is exact (the fraction is at least 1 / n), and
// where it is one the truncation gives it or one less; a single check mends that.

using fd_votes::kAll16;
using fd_votes::Votes16;

struct Lanes16 {
  using V = __m512i;
  using M = __mmask16;
  static constexpr int kCount = 16;
  SP_LANES_AVX512 static V Zero() { return _mm512_setzero_si512(); }
  SP_LANES_AVX512 static V Set(int32_t v) { return _mm512_set1_epi32(v); }
  SP_LANES_AVX512 static V Load(M m, const void *p) { return _mm512_maskz_loadu_epi32(m, p); }
  // The sixteen bytes at p as 32-bit lanes.
  SP_LANES_AVX512 static V Bytes(const MByte *p) {
    return _mm512_maskz_cvtepu8_epi32(kAll16, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  }
  SP_LANES_AVX512 static void Store(void *p, V v) { _mm512_storeu_si512(p, v); }
  SP_LANES_AVX512 static V Add(V a, V b) { return _mm512_add_epi32(a, b); }
  SP_LANES_AVX512 static V Sub(V a, V b) { return _mm512_sub_epi32(a, b); }
  SP_LANES_AVX512 static V Mul(V a, V b) { return _mm512_mullo_epi32(a, b); }
  template <int S>
  SP_LANES_AVX512 static V Sra(V a) { return _mm512_maskz_srai_epi32(kAll16, a, S); }
  SP_LANES_AVX512 static V Srl10(V a) { return _mm512_maskz_srli_epi32(kAll16, a, 10); }
  SP_LANES_AVX512 static V Clamp(V a, V lo, V hi) {
    return _mm512_maskz_min_epi32(kAll16, _mm512_maskz_max_epi32(kAll16, a, lo), hi);
  }
  SP_LANES_AVX512 static V Votes(const MShort *lut, V bin) { return Votes16(lut, bin); }
  SP_LANES_AVX512 static M Greater(V a, V b) { return _mm512_cmpgt_epi32_mask(a, b); }
  SP_LANES_AVX512 static M Greater(M m, V a, V b) { return _mm512_mask_cmpgt_epi32_mask(m, a, b); }
  SP_LANES_AVX512 static V MaskAdd(V acc, M m, V v) { return _mm512_mask_add_epi32(acc, m, acc, v); }
  SP_LANES_AVX512 static void MaskStore(void *p, M m, V v) { _mm512_mask_storeu_epi32(p, m, v); }
  SP_LANES_AVX512 static V MaskMov(V a, M m, V b) { return _mm512_mask_mov_epi32(a, m, b); }
  // The lanes' unsigned values below 2^32 divided by n (1 <= n < 2^20), truncated: QuotientLanes.
  SP_LANES_AVX512 static V Quotient(V a, int64_t n) {
    const __m512d r = _mm512_set1_pd(1.0 / double(n));
    const __m256i lo = _mm512_maskz_cvttpd_epu32(
        0xFF, _mm512_maskz_mul_pd(0xFF, _mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, a, 0)), r));
    const __m256i hi = _mm512_maskz_cvttpd_epu32(
        0xFF, _mm512_maskz_mul_pd(0xFF, _mm512_maskz_cvtepu32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, a, 1)), r));
    const V q = _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(lo), hi, 1);
    const V nv = Set(int32_t(n));
    return _mm512_mask_add_epi32(q, _mm512_cmpge_epu32_mask(Sub(a, Mul(q, nv)), nv), q, Set(1));
  }
};

struct Lanes8 {
  using V = __m256i;
  using M = __mmask8;
  static constexpr int kCount = 8;
  SP_LANES_AVX512 static V Zero() { return _mm256_setzero_si256(); }
  SP_LANES_AVX512 static V Set(int32_t v) { return _mm256_set1_epi32(v); }
  SP_LANES_AVX512 static V Load(M m, const void *p) { return _mm256_maskz_loadu_epi32(m, p); }
  // The eight bytes at p as 32-bit lanes.
  SP_LANES_AVX512 static V Bytes(const MByte *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
  }
  SP_LANES_AVX512 static void Store(void *p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
  SP_LANES_AVX512 static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
  SP_LANES_AVX512 static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  SP_LANES_AVX512 static V Mul(V a, V b) { return _mm256_mullo_epi32(a, b); }
  template <int S>
  SP_LANES_AVX512 static V Sra(V a) { return _mm256_srai_epi32(a, S); }
  SP_LANES_AVX512 static V Srl10(V a) { return _mm256_srli_epi32(a, 10); }
  SP_LANES_AVX512 static V Clamp(V a, V lo, V hi) { return _mm256_min_epi32(_mm256_max_epi32(a, lo), hi); }
  // The votes of the bins (each in its lane's upper half) by the sixteen-lane permutation, the
  // lower eight lanes brought down in 256 bits (the upper lanes' are dropped).
  SP_LANES_AVX512 static V Votes(const MShort *lut, V bin) {
    const __m512i high = fd_votes::VotesHigh16(lut, _mm512_castsi256_si512(bin));
    return _mm256_srai_epi32(_mm512_maskz_extracti64x4_epi64(0xF, high, 0), 16);
  }
  SP_LANES_AVX512 static M Greater(V a, V b) { return _mm256_cmpgt_epi32_mask(a, b); }
  SP_LANES_AVX512 static M Greater(M m, V a, V b) { return _mm256_mask_cmpgt_epi32_mask(m, a, b); }
  SP_LANES_AVX512 static V MaskAdd(V acc, M m, V v) { return _mm256_mask_add_epi32(acc, m, acc, v); }
  SP_LANES_AVX512 static void MaskStore(void *p, M m, V v) { _mm256_mask_storeu_epi32(p, m, v); }
  SP_LANES_AVX512 static V MaskMov(V a, M m, V b) { return _mm256_mask_mov_epi32(a, m, b); }
  SP_LANES_AVX512 static V Quotient(V a, int64_t n) {
    const __m256i q = _mm512_maskz_cvttpd_epu32(
        0xFF, _mm512_maskz_mul_pd(0xFF, _mm512_maskz_cvtepu32_pd(0xFF, a), _mm512_set1_pd(1.0 / double(n))));
    const V nv = Set(int32_t(n));
    return _mm256_mask_add_epi32(q, _mm256_cmpge_epu32_mask(Sub(a, Mul(q, nv)), nv), q, Set(1));
  }
};

}  // namespace fd_lanes

#endif
