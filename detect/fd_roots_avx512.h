// The inverse roots of the cascades' window normalisation, eight at a time in the 64-bit lanes of
// an AVX-512 vector (x86-64 builds only; the including file includes immintrin.h): lane by lane
// the value fd_inverse_root gives, (1 << 28) / root with root the integer square root that it takes
// below 2^52 (the 256-entry table's root below 2^31, the exact floor root above), formed from the
// processor's double square root and division (both exact here: the table's entries are roots
// of integers below 2^16, and a quotient of 2^28 by a root below 2^26 lies at least 1 / root from
// the next integer, far beyond the double's error). Values of 2^52 and more go to the scalar root.
#ifndef SP_FD_ROOTS_AVX512_H
#define SP_FD_ROOTS_AVX512_H

#include "fd_cascade.h"
#include "fd_lanes_avx512.h"

namespace fd_roots {

// Every lane (the masked forms give GCC no undefined source operand to warn of).
constexpr __mmask8 kAll8 = 0xFF;

// The inverse roots of the eight values of v (0 where v <= 0); *scalar marks the lanes whose
// values are 2^52 or more, left to fd_inverse_root.
SP_LANES_AVX512 inline __m512i InverseRoot8(__m512i v, __mmask8 *scalar) {
  const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1), four = _mm512_set1_epi64(4);
  const __mmask8 positive = _mm512_cmpgt_epi64_mask(v, zero);
  const __mmask8 small = positive & _mm512_cmplt_epi64_mask(v, _mm512_set1_epi64(int64_t(1) << 31));
  const __mmask8 mid = positive & __mmask8(~small) & _mm512_cmplt_epi64_mask(v, _mm512_set1_epi64(int64_t(1) << 52));
  *scalar = positive & __mmask8(~(small | mid));
  // Below 2^31: the least even shift s that brings v below 256, the table's entry at v >> s
  // (floor(sqrt(256 i))), moved by s / 2 - 4 bits.
  const __m512i length = _mm512_sub_epi64(_mm512_set1_epi64(64), _mm512_lzcnt_epi64(v));
  const __m512i s = _mm512_maskz_and_epi64(_mm512_cmpge_epi64_mask(v, _mm512_set1_epi64(256)),
                                           _mm512_sub_epi64(length, _mm512_set1_epi64(7)), _mm512_set1_epi64(~int64_t(1)));
  const __m512i entry =
      _mm512_cvttpd_epi64(_mm512_maskz_sqrt_pd(kAll8, _mm512_cvtepi64_pd(_mm512_maskz_slli_epi64(kAll8, _mm512_maskz_srlv_epi64(kAll8, v, s), 8))));
  const __m512i half = _mm512_maskz_srli_epi64(kAll8, s, 1);
  const __m512i down = _mm512_maskz_srlv_epi64(kAll8, entry, _mm512_sub_epi64(four, half));
  const __m512i up = _mm512_maskz_sllv_epi64(kAll8, entry, _mm512_sub_epi64(half, four));
  const __m512i tableRoot = _mm512_mask_blend_epi64(_mm512_cmpgt_epi64_mask(half, four), down, up);
  // Below 2^52: the double's root, then one step down or up to the floor.
  __m512i r = _mm512_cvttpd_epi64(_mm512_maskz_sqrt_pd(kAll8, _mm512_cvtepi64_pd(v)));
  const __mmask8 over = _mm512_cmpgt_epi64_mask(_mm512_maskz_mul_epu32(kAll8, r, r), v);
  const __m512i r1 = _mm512_add_epi64(r, one);
  const __mmask8 under = __mmask8(~over) & _mm512_cmple_epi64_mask(_mm512_maskz_mul_epu32(kAll8, r1, r1), v);
  r = _mm512_mask_sub_epi64(r, over, r, one);
  r = _mm512_mask_add_epi64(r, under, r, one);
  const __m512i root = _mm512_mask_blend_epi64(mid, tableRoot, r);
  const __mmask8 done = (small | mid) & _mm512_cmpgt_epi64_mask(root, zero);
  return _mm512_maskz_cvttpd_epi64(done, _mm512_div_pd(_mm512_set1_pd(double(1 << 28)), _mm512_cvtepi64_pd(root)));
}

// The inverse roots of sixteen values, v[0..7] and v[8..15], as 32-bit lanes.
SP_LANES_AVX512 inline __m512i InverseRoot16(__m512i lo, __m512i hi) {
  __mmask8 scalarLo = 0, scalarHi = 0;
  const __m512i a = InverseRoot8(lo, &scalarLo), b = InverseRoot8(hi, &scalarHi);
  __m512i out = _mm512_maskz_inserti64x4(kAll8, _mm512_castsi256_si512(_mm512_maskz_cvtepi64_epi32(kAll8, a)), _mm512_maskz_cvtepi64_epi32(kAll8, b), 1);
  if ((scalarLo | scalarHi) != 0) {
    alignas(64) int64_t v[16];
    alignas(64) int32_t r[16];
    _mm512_store_si512(v, lo);
    _mm512_store_si512(v + 8, hi);
    _mm512_store_si512(r, out);
    for (unsigned m = unsigned(scalarLo) | unsigned(scalarHi) << 8; m != 0; m &= m - 1)
      r[__builtin_ctz(m)] = int32_t(fd_inverse_root(v[__builtin_ctz(m)]));
    out = _mm512_load_si512(r);
  }
  return out;
}

}  // namespace fd_roots

#endif
