// The encoder's inner loops for x86-64 processors with AVX2, BMI1, BMI2, LZCNT and MOVBE, chosen at run
// time: the forward transform, the block coder and the RGB rows compiled from the portable
// kernels' bodies for that target, with the transposes, the zig-zag reordering and the RGB
// deinterleaving done by byte shuffles. Same arithmetic, so the coded bytes are identical.
#include "cjpeg_int.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <cpuid.h>
#include <immintrin.h>

#include "jpeg_avx2.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,movbe"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,movbe")
#endif

namespace {

// ---- forward transform ----

typedef int32_t v8i __attribute__((vector_size(32)));

// 8 x 8 transpose of 32-bit lanes.
inline void s_Transpose(v8i *m) {
  __m256i r[8];
  std::memcpy(r, m, sizeof(r));
  JpgTranspose8x32Avx2(r);
  std::memcpy(m, r, sizeof(r));
}

// The lanes' products with a constant as one 16-bit multiply-add: the low halves of the lanes
// (the values themselves, which lie in 16 bits) times k, the high halves times 0.
inline v8i s_Mul(v8i v, int k) {
  return reinterpret_cast<v8i>(_mm256_madd_epi16(reinterpret_cast<__m256i>(v), _mm256_set1_epi32(k)));
}

// Byte shuffles that gather the eight samples of a row read with byte step 2, 3 or 4 from the
// two pieces s_LoadRowStep loads: piece 0 from p, piece 1 ending at the last sample (step 2: two
// 8-byte halves p[0..7] and p[7..14] side by side).
struct StepShuffles {
  alignas(16) uint8_t ctl[3][2][16];
};
constexpr StepShuffles s_MakeStepShuffles() {
  StepShuffles t{};
  for (int st = 2; st <= 4; ++st) {
    const int second = st == 2 ? 0 : 7 * st - 15;  // offset of piece 1 (step 2: one piece)
    for (int v = 0; v < 2; ++v)
      for (int o = 0; o < 16; ++o) t.ctl[st - 2][v][o] = 0x80;
    for (int i = 0; i < 8; ++i) {
      const int at = i * st;
      if (st == 2) {
        t.ctl[0][0][i] = static_cast<uint8_t>(at < 8 ? at : at - 7 + 8);
      } else if (at < 16) {
        t.ctl[st - 2][0][i] = static_cast<uint8_t>(at);
      } else {
        t.ctl[st - 2][1][i] = static_cast<uint8_t>(at - second);
      }
    }
  }
  return t;
}
constexpr StepShuffles kStep = s_MakeStepShuffles();

inline void s_LoadRowStep(v8i *v, const MByte *p, int step) {
  __m128i b;
  if (step == 1) {
    b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  } else if (step == 2) {
    const __m128i two = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 7)));
    b = _mm_shuffle_epi8(two, _mm_load_si128(reinterpret_cast<const __m128i *>(kStep.ctl[0][0])));
  } else if (step <= 4) {
    const uint8_t(*ctl)[16] = kStep.ctl[step - 2];
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 7 * step - 15));
    b = _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i *>(ctl[0]))),
                     _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i *>(ctl[1]))));
  } else {
    alignas(16) MByte g[16] = {};
    for (int i = 0; i < 8; ++i) g[i] = p[i * step];
    b = _mm_load_si128(reinterpret_cast<const __m128i *>(g));
  }
  *v = reinterpret_cast<v8i>(_mm256_cvtepu8_epi32(b));
}
inline void s_LoadU16(v8i *v, const uint16_t *p) {
  *v = reinterpret_cast<v8i>(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
}
inline void s_StoreS16(int16_t *o, const v8i *v) {
  const __m256i w = reinterpret_cast<__m256i>(*v);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                   _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
}

#include "cjpeg_fdct_lanes.h"

// The quantisation (below) of sixteen coefficients c with their multipliers m and biases b.
inline __m256i s_Quant16(__m256i c, __m256i m, __m256i b, int mode) {
  const __m256i a = _mm256_abs_epi16(c);
  __m256i v;
  if (!(mode & JPG_QUANT_ROUND)) {
    v = _mm256_mulhi_epu16(_mm256_add_epi16(a, a), m);
  } else if (mode & JPG_QUANT_NARROW) {
    v = _mm256_mulhrs_epi16(a, m);
  } else {
    const __m256i hi = _mm256_mulhi_epu16(a, m);
    const __m256i lo = _mm256_mullo_epi16(a, m);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i half = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(lo, 1), _mm256_srli_epi16(b, 1)),
                                          _mm256_and_si256(_mm256_and_si256(lo, b), one));
    v = _mm256_add_epi16(_mm256_add_epi16(hi, hi), _mm256_srli_epi16(half, 14));
  }
  return _mm256_sign_epi16(_mm256_min_epu16(v, _mm256_set1_epi16(1023)), c);
}

// Whether the quantisation reads the biases.
inline bool s_ReadsBias(int mode) { return (mode & (JPG_QUANT_ROUND | JPG_QUANT_NARROW)) == JPG_QUANT_ROUND; }

// The transform in 32-bit lanes, then the quantisation of two rows at a time in 16-bit lanes
// (the coefficients lie within -32767..32767, so narrowing them is exact). With |c| x mul =
// H 2^16 + L (H and L its high and low 16 bits) and a bias b below 2^15,
//   (|c| x mul + b) >> 15 = 2 H + ((L + b) >> 15) = 2 H + (((L >> 1) + (b >> 1) + (L & b & 1)) >> 14),
// where every term fits 16 bits (2 H + 2 <= 65534 since H <= 32766): the integers of the 32-bit
// form, then limited to 1023 and given the coefficient's sign. With no bias,
// (|c| x mul) >> 15 = (2 |c| x mul) >> 16, the high half of one product (2 |c| <= 65534); with
// narrow tables (mul below 2^15, b = 2^14) the rounding product's
// (((|c| x mul) >> 14) + 1) >> 1 = (|c| x mul + 2^14) >> 15.
void s_FdctqAvx2(int16_t *out, const MByte *s, int step, MLong pitch, const uint16_t *mul, const uint16_t *bias,
                 int mode) {
  v8i r[8];
  s_FdctLanes(r, s, step, pitch);
  for (int u = 0; u < 8; u += 2) {
    // Rows u and u + 1 side by side: the pack interleaves them by 128-bit halves.
    const __m256i c = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(reinterpret_cast<__m256i>(r[u]), reinterpret_cast<__m256i>(r[u + 1])), 0xD8);
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mul + 8 * u));
    const __m256i b =
        s_ReadsBias(mode) ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias + 8 * u)) : _mm256_setzero_si256();
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * u), s_Quant16(c, m, b, mode));
  }
}

// ---- paired forward transform ----
//
// Two blocks in the two 128-bit halves of 16-bit lanes. The samples go in without the level
// shift: 128 taken from each of the 64 samples moves only the DC coefficient, by 8 x 8 x 128 =
// 8192 (every other output, and every product's multiplicand, is formed from differences of
// samples or of earlier outputs, where the shift cancels exactly; the sums that carry it are
// t10 + t11 of the column pass, 8 x 128 more in its row 0, and then the row pass's DC), so the
// DC alone is corrected after the transform. Every value of the transform lies in 16 bits (the
// samples 0..255, the column outputs within -1672..2040, the row outputs within -32767..32767,
// the DC before its correction 0..16320, the multiplicands within -13372..13372, as for the
// shifted samples), and each product shifted down by 8 is formed exactly:
//   (v x 181) >> 8 = v + ((v x (181 x 256 - 65536)) >> 16), the high half of a 16-bit product;
//   (z5 + v x k) >> 8 with z5 = w x 98 takes w and v side by side in one 16-bit multiply-add
//   (32-bit sums, then the shift), as the 32-bit lanes compute it.

// 8 x 8 transpose of 16-bit lanes within each 128-bit half (both blocks at once).
inline void s_Transpose16(__m256i *r) {
  const __m256i t0 = _mm256_unpacklo_epi16(r[0], r[1]), t1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi16(r[2], r[3]), t3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi16(r[4], r[5]), t5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi16(r[6], r[7]), t7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi32(t0, t2), u1 = _mm256_unpackhi_epi32(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi32(t1, t3), u3 = _mm256_unpackhi_epi32(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi32(t4, t6), u5 = _mm256_unpackhi_epi32(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi32(t5, t7), u7 = _mm256_unpackhi_epi32(t5, t7);
  r[0] = _mm256_unpacklo_epi64(u0, u4), r[1] = _mm256_unpackhi_epi64(u0, u4);
  r[2] = _mm256_unpacklo_epi64(u1, u5), r[3] = _mm256_unpackhi_epi64(u1, u5);
  r[4] = _mm256_unpacklo_epi64(u2, u6), r[5] = _mm256_unpackhi_epi64(u2, u6);
  r[6] = _mm256_unpacklo_epi64(u3, u7), r[7] = _mm256_unpackhi_epi64(u3, u7);
}

// (v x 181) >> 8.
inline __m256i s_Mul181(__m256i v) {
  return _mm256_add_epi16(v, _mm256_mulhi_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(181 * 256 - 65536))));
}

// (w x 98 + v x k) >> 8.
inline __m256i s_Mac98(__m256i w, __m256i v, int16_t k) {
  const __m256i c = _mm256_setr_epi16(98, k, 98, k, 98, k, 98, k, 98, k, 98, k, 98, k, 98, k);
  const __m256i lo = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(w, v), c), 8);
  const __m256i hi = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(w, v), c), 8);
  return _mm256_packs_epi32(lo, hi);
}

// The 8-point step of s_Fdct8 in 16-bit lanes.
inline void s_Fdct8x16(__m256i *d) {
  const __m256i tmp0 = _mm256_add_epi16(d[0], d[7]), tmp7 = _mm256_sub_epi16(d[0], d[7]);
  const __m256i tmp1 = _mm256_add_epi16(d[1], d[6]), tmp6 = _mm256_sub_epi16(d[1], d[6]);
  const __m256i tmp2 = _mm256_add_epi16(d[2], d[5]), tmp5 = _mm256_sub_epi16(d[2], d[5]);
  const __m256i tmp3 = _mm256_add_epi16(d[3], d[4]), tmp4 = _mm256_sub_epi16(d[3], d[4]);
  const __m256i t10 = _mm256_add_epi16(tmp0, tmp3), t13 = _mm256_sub_epi16(tmp0, tmp3);
  const __m256i t11 = _mm256_add_epi16(tmp1, tmp2), t12 = _mm256_sub_epi16(tmp1, tmp2);
  d[0] = _mm256_add_epi16(t10, t11);
  d[4] = _mm256_sub_epi16(t10, t11);
  const __m256i z1 = s_Mul181(_mm256_add_epi16(t12, t13));
  d[2] = _mm256_add_epi16(t13, z1);
  d[6] = _mm256_sub_epi16(t13, z1);
  const __m256i u10 = _mm256_add_epi16(tmp4, tmp5), u11 = _mm256_add_epi16(tmp5, tmp6);
  const __m256i u12 = _mm256_add_epi16(tmp6, tmp7);
  const __m256i w = _mm256_sub_epi16(u10, u12);
  const __m256i z2 = s_Mac98(w, u10, 139), z4 = s_Mac98(w, u12, 334), z3 = s_Mul181(u11);
  const __m256i z11 = _mm256_add_epi16(tmp7, z3), z13 = _mm256_sub_epi16(tmp7, z3);
  d[5] = _mm256_add_epi16(z13, z2);
  d[3] = _mm256_sub_epi16(z13, z2);
  d[1] = _mm256_add_epi16(z11, z4);
  d[7] = _mm256_sub_epi16(z11, z4);
}

// Shuffles that put a packed line's luma (byte 2 k + o, o = 0 or 1) or its two chroma
// components (bytes 4 k + a and 4 k + b of each 16-byte half) into 16-bit lanes.
struct PairShuffles {
  alignas(32) uint8_t luma[2][32];
  alignas(32) uint8_t chroma[4][4][32];
};
constexpr PairShuffles s_MakePairShuffles() {
  PairShuffles t{};
  for (int o = 0; o < 2; ++o)
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 8; ++k) {
        t.luma[o][16 * h + 2 * k] = static_cast<uint8_t>(2 * k + o);
        t.luma[o][16 * h + 2 * k + 1] = 0x80;
      }
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 4; ++k) {
          t.chroma[a][b][16 * h + 2 * k] = static_cast<uint8_t>(4 * k + a);
          t.chroma[a][b][16 * h + 2 * k + 1] = 0x80;
          t.chroma[a][b][16 * h + 8 + 2 * k] = static_cast<uint8_t>(4 * k + b);
          t.chroma[a][b][16 * h + 8 + 2 * k + 1] = 0x80;
        }
  return t;
}
constexpr PairShuffles kPair = s_MakePairShuffles();

inline __m256i s_Load2x128(const uint16_t *a, const uint16_t *b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
}

// Byte shuffles that gather zig-zag groups of eight (group j: entries 8j to 8j + 7) into N
// vectors from the eight rows of a block held in 16-bit lanes, each row in both halves (the
// block coder's broadcast rows) or each half a block of its own (the paired transform's rows):
// the shuffle ctl[i][r] puts row r's coefficients of vector i's groups at their places, zeros
// elsewhere, and rows[i] flags the rows that have any. N = 4: groups 2i and 2i + 1 in the low
// and high halves of vector i; N = 8: group j in both halves of vector j.
template <int N>
struct ZigzagShuffles {
  alignas(32) uint8_t ctl[N][8][32];
  uint8_t rows[N];
};
template <int N>
constexpr ZigzagShuffles<N> s_MakeZigzagShuffles() {
  ZigzagShuffles<N> z{};
  for (int j = 0; j < 8; ++j)
    for (int h = 0; h < 2; ++h) {
      if (N == 4 && h != j % 2) continue;
      const int i = N == 4 ? j / 2 : j;
      for (int r = 0; r < 8; ++r)
        for (int e = 0; e < 8; ++e) {
          const int n = jpg_natural_order[8 * j + e];
          const bool here = n / 8 == r;
          uint8_t *c = z.ctl[i][r] + 16 * h;
          c[2 * e] = here ? static_cast<uint8_t>(2 * (n % 8)) : 0x80;
          c[2 * e + 1] = here ? static_cast<uint8_t>(2 * (n % 8) + 1) : 0x80;
          if (here) z.rows[i] = static_cast<uint8_t>(z.rows[i] | 1 << r);
        }
    }
  return z;
}
constexpr ZigzagShuffles<4> kZigzag = s_MakeZigzagShuffles<4>();
constexpr ZigzagShuffles<8> kPairZigzag = s_MakeZigzagShuffles<8>();

// Whether the pair's spans are of the kinds the paired transform gathers by shuffles: the luma
// of 16 pixels of packed 4:2:2 lines, or two of the chroma bytes of their 8 pairs.
inline bool s_PairShuffled(int offA, int offB, int step) {
  return (step == 2 && offA >= 0 && offA < 2 && offB == offA + 16) ||
         (step == 4 && offA >= 0 && offA < 4 && offB >= 0 && offB < 4);
}

// The pair one block at a time, for spans of other kinds; kZig as below.
template <bool kZig>
void s_FdctqPairSingles(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                        const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB,
                        int mode) {
  int16_t a[64], b[64];
  s_FdctqAvx2(kZig ? a : outA, group + offA, step, pitch, mulA, biasA, mode);
  s_FdctqAvx2(kZig ? b : outB, group + offB, step, pitch, mulB, biasB, mode);
  if (kZig)
    for (int k = 0; k < 64; ++k) outA[k] = a[jpg_natural_order[k]], outB[k] = b[jpg_natural_order[k]];
}

// The quantised coefficients of a pair whose spans s_PairShuffled takes: r[u] holds row u of
// block A in its low half and row u of block B in its high half.
__attribute__((always_inline)) inline void s_PairRows(__m256i *r, const MByte *group, MLong pitch, int offA, int offB, int step,
                                                     const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB,
                                                     const uint16_t *biasB, int mode) {
  const bool luma = step == 2;
  const bool chroma = !luma;
  const __m256i ctl = _mm256_load_si256(
      reinterpret_cast<const __m256i *>(luma ? kPair.luma[offA] : kPair.chroma[offA][offB]));
  for (int y = 0; y < 8; ++y) {
    const __m256i line = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(group + y * pitch));
    __m256i v = _mm256_shuffle_epi8(line, ctl);
    // Chroma: the halves hold A0..3 B0..3 and A4..7 B4..7; A's eight to the low half.
    if (chroma) v = _mm256_permute4x64_epi64(v, 0xD8);
    r[y] = v;
  }
  s_Fdct8x16(r);  // columns
  s_Transpose16(r);
  s_Fdct8x16(r);  // rows
  s_Transpose16(r);
  r[0] = _mm256_sub_epi16(r[0], _mm256_setr_epi16(8192, 0, 0, 0, 0, 0, 0, 0, 8192, 0, 0, 0, 0, 0, 0, 0));
  const __m256i zero = _mm256_setzero_si256();
  for (int u = 0; u < 8; ++u) {
    const __m256i m = s_Load2x128(mulA + 8 * u, mulB + 8 * u);
    const __m256i b = s_ReadsBias(mode) ? s_Load2x128(biasA + 8 * u, biasB + 8 * u) : zero;
    r[u] = s_Quant16(r[u], m, b, mode);
  }
}

// The paired transform; kZig: the outputs in zig-zag order (the quantised rows gathered group by
// group, both blocks at once), else in natural order.
template <bool kZig>
void s_FdctqPairT(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                  const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode) {
  if (!s_PairShuffled(offA, offB, step)) {
    s_FdctqPairSingles<kZig>(outA, outB, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
    return;
  }
  __m256i r[8];
  s_PairRows(r, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    __m256i q = r[j];
    if (kZig) {
      q = _mm256_setzero_si256();
#pragma GCC unroll 8
      for (int u = 0; u < 8; ++u)
        if (kPairZigzag.rows[j] >> u & 1)
          q = _mm256_or_si256(q, _mm256_shuffle_epi8(r[u], _mm256_load_si256(reinterpret_cast<const __m256i *>(kPairZigzag.ctl[j][u]))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(outA + 8 * j), _mm256_castsi256_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(outB + 8 * j), _mm256_extracti128_si256(q, 1));
  }
}

void s_FdctqPairAvx2(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                     const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB,
                     int mode) {
  s_FdctqPairT<false>(outA, outB, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
}
void s_FdctqPairZAvx2(int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step,
                      const uint16_t *mulA, const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB,
                      int mode) {
  s_FdctqPairT<true>(outA, outB, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
}

// ---- block coder ----

// 66 k for the zig-zag positions k of each group of sixteen.
struct RowStarts {
  alignas(32) uint16_t at[4][16];
};
constexpr RowStarts s_MakeRowStarts() {
  RowStarts r{};
  for (int k = 0; k < 64; ++k) r.at[k / 16][k % 16] = static_cast<uint16_t>(JPG_RUN_ROW * k);
  return r;
}
constexpr RowStarts kRowStarts = s_MakeRowStarts();

// The run-table places and the non-zero mask of a block held as four vectors of sixteen
// coefficients in zig-zag order (see cjpeg_block_body.h).
inline uint64_t s_Places(const __m256i *g, uint16_t *at) {
  const __m256i k32 = _mm256_set1_epi16(32), kLast = _mm256_set1_epi16(JPG_RUN_ROW - 1);
  const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // v + 32, unsigned: -32..32 give 0..64 and every other value more, which the minimum makes 65.
    const __m256i place = _mm256_min_epu16(_mm256_add_epi16(g[i], k32), kLast);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at + 16 * i), _mm256_add_epi16(place, _mm256_load_si256(reinterpret_cast<const __m256i *>(kRowStarts.at[i]))));
  }
  // The zeros as one bit a position: a saturating pack keeps a value's zero or non-zero, and
  // packs two vectors' groups by 128-bit halves (groups 0, 2, 1, 3 of the pair), which the
  // permutation puts in order.
  const __m256i lo = _mm256_permute4x64_epi64(_mm256_packs_epi16(g[0], g[1]), 0xD8);
  const __m256i hi = _mm256_permute4x64_epi64(_mm256_packs_epi16(g[2], g[3]), 0xD8);
  const uint32_t zlo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
  const uint32_t zhi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
  return ~(static_cast<uint64_t>(zhi) << 32 | zlo);
}

inline uint64_t s_Zigzag(const int16_t *coef, uint16_t *at) {
  __m256i row[8];
  for (int r = 0; r < 8; ++r)
    row[r] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * r)));
  __m256i g[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    __m256i z = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
      if (kZigzag.rows[i] >> r & 1)
        z = _mm256_or_si256(z, _mm256_shuffle_epi8(row[r], _mm256_load_si256(reinterpret_cast<const __m256i *>(kZigzag.ctl[i][r]))));
    g[i] = z;
  }
  return s_Places(g, at);
}

inline uint64_t s_ZigzagIn(const int16_t *coef, uint16_t *at) {
  __m256i g[4];
  for (int i = 0; i < 4; ++i) g[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(coef + 16 * i));
  return s_Places(g, at);
}

// The first 0xFF byte of [p, end), or end: 32 bytes a step. It reads up to 31 bytes past end,
// which lie inside the output buffer's slack (the coder calls it on one block's bytes).
inline MByte *s_FirstFF(MByte *p, MByte *end) {
  const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
  for (; p < end; p += 32) {
    const uint32_t m = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), ff)));
    if (m) {
      MByte *q = p + __builtin_ctz(m);
      return q < end ? q : end;
    }
  }
  return end;
}

// The tuned coder emits without a jump on the bit count (see cjpeg_block_body.h).
#define JPG_BLOCK_BYTEWISE
#include "cjpeg_block_body.h"
#undef JPG_BLOCK_BYTEWISE

MRESULT s_BlockAvx2(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *c) { return s_CodeBlock(bw, coef, c); }
MRESULT s_BlocksAvx2(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n) {
  return s_CodeBlocks<false>(bw, coef, comps, n);
}
MRESULT s_BlocksZAvx2(JpgEncBitWriter *bw, const int16_t *coef, JpgEncComponent *const *comps, int n) {
  return s_CodeBlocks<true>(bw, coef, comps, n);
}

// ---- RGB rows ----

#include "cjpeg_rgb_rows.h"

// Shuffles that gather channel ch of 16 packed pixels from the three 16-byte pieces of their 48
// bytes: piece v supplies the outputs whose byte 3 o + ch lies in it.
struct RgbShuffles {
  alignas(16) uint8_t ctl[3][3][16];
};
constexpr RgbShuffles s_MakeRgbShuffles() {
  RgbShuffles t{};
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 3; ++v)
      for (int o = 0; o < 16; ++o) {
        const int p = 3 * o + ch;
        t.ctl[ch][v][o] = p / 16 == v ? static_cast<uint8_t>(p % 16) : 0x80;
      }
  return t;
}
constexpr RgbShuffles kRgb = s_MakeRgbShuffles();

// Sum of two 16-bit products per 32-bit lane, for the pixels of lanes lo and hi (as unpacked).
inline __m256i s_Dot(__m256i a, __m256i b, int16_t ka, int16_t kb, bool high) {
  const __m256i pair = high ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
  return _mm256_madd_epi16(pair, _mm256_setr_epi16(ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb, ka, kb));
}

// One output plane of 16 pixels: (first + second + bias) >> 16 for both halves, narrowed.
inline __m128i s_Narrow(__m256i lo, __m256i hi) {
  const __m256i w = _mm256_packus_epi32(_mm256_srai_epi32(lo, 16), _mm256_srai_epi32(hi, 16));
  const __m256i b = _mm256_packus_epi16(w, w);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(b, 0x08));
}

// The products of the conversion split so that every constant fits 16 bits:
// 38470 G = 5703 G + 32767 G, 32768 B = 32767 B + B, 32768 R = 32767 R + R.
inline void s_YccFrom16(__m256i R, __m256i G, __m256i B, MByte *y, MByte *cb, MByte *cr) {
  const __m256i ky = _mm256_set1_epi32(32768), kc = _mm256_set1_epi32(128 * 65536 + 32767);
  __m256i out[3][2];
  for (int h = 0; h < 2; ++h) {
    out[0][h] = _mm256_add_epi32(_mm256_add_epi32(s_Dot(R, G, 19595, 5703, h), s_Dot(B, G, 7471, 32767, h)), ky);
    out[1][h] = _mm256_add_epi32(_mm256_add_epi32(s_Dot(R, G, -11059, -21709, h), s_Dot(B, B, 32767, 1, h)), kc);
    out[2][h] = _mm256_add_epi32(_mm256_add_epi32(s_Dot(G, B, -27439, -5329, h), s_Dot(R, R, 32767, 1, h)), kc);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(y), s_Narrow(out[0][0], out[0][1]));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(cb), s_Narrow(out[1][0], out[1][1]));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(cr), s_Narrow(out[2][0], out[2][1]));
}

void s_RgbRowPackedAvx2(const MByte *rgb, MByte *y, MByte *cb, MByte *cr, MLong n) {
  MLong x = 0;
  for (; x + 16 <= n; x += 16) {
    const MByte *p = rgb + 3 * x;
    __m128i piece[3];
    for (int v = 0; v < 3; ++v) piece[v] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * v));
    __m256i ch[3];
    for (int c = 0; c < 3; ++c) {
      __m128i g = _mm_setzero_si128();
      for (int v = 0; v < 3; ++v)
        g = _mm_or_si128(g, _mm_shuffle_epi8(piece[v], _mm_load_si128(reinterpret_cast<const __m128i *>(kRgb.ctl[c][v]))));
      ch[c] = _mm256_cvtepu8_epi16(g);
    }
    s_YccFrom16(ch[0], ch[1], ch[2], y + x, cb + x, cr + x);
  }
  s_RgbRowPacked(rgb + 3 * x, y + x, cb + x, cr + x, n - x);
}

inline __m256i s_Load16(const MByte *q) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q))); }

void s_RgbRowPlanarAvx2(const MByte *r, const MByte *g, const MByte *b, MByte *y, MByte *cb, MByte *cr, MLong n) {
  MLong x = 0;
  for (; x + 16 <= n; x += 16) s_YccFrom16(s_Load16(r + x), s_Load16(g + x), s_Load16(b + x), y + x, cb + x, cr + x);
  s_RgbRowPlanar(r + x, g + x, b + x, y + x, cb + x, cr + x, n - x);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

#define SP_JPG_AVX512 __attribute__((target("avx2,bmi,bmi2,lzcnt,movbe,avx512f,avx512bw")))

// ---- zig-zag order by word permutations (AVX-512BW) ----
//
// The quantised rows of a pair, four rows to a 512-bit vector (rows 2i and 2i + 1: A's row 2i,
// B's row 2i, A's row 2i + 1, B's row 2i + 1), give each block's 32 coefficients of zig-zag
// positions 32h .. 32h + 31 by two two-table word permutations, one over rows 0..3 and one over
// rows 4..7, and a blend by the rows' half: four permutations a block where the byte shuffles
// take one shuffle and one or a row per group.
struct PairZigzagPerms {
  alignas(64) uint16_t idx[2][2][32];  // [block][h]: a word of rows 0..3 and 4..7 each, as 0..63
  uint32_t high[2];                    // [h]: bit k set where zig-zag position 32h + k lies in rows 4..7
};
constexpr PairZigzagPerms s_MakePairZigzagPerms() {
  PairZigzagPerms t{};
  for (int blk = 0; blk < 2; ++blk)
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 32; ++k) {
        const int n = jpg_natural_order[32 * h + k], u = n / 8, c = n % 8;
        t.idx[blk][h][k] = static_cast<uint16_t>((u % 4) / 2 * 32 + (u % 2) * 16 + blk * 8 + c);
        if (u >= 4) t.high[h] |= 1u << k;
      }
  return t;
}
constexpr PairZigzagPerms kPairPerms = s_MakePairZigzagPerms();

// The natural place of each zig-zag position, as the word index of a two-table permutation over
// a block's rows 0..3 and 4..7.
struct NaturalOfZigzag {
  alignas(64) uint16_t idx[2][32];
};
constexpr NaturalOfZigzag s_MakeNaturalOfZigzag() {
  NaturalOfZigzag t{};
  for (int k = 0; k < 64; ++k) t.idx[k / 32][k % 32] = static_cast<uint16_t>(jpg_natural_order[k]);
  return t;
}
constexpr NaturalOfZigzag kNaturalOfZigzagTable = s_MakeNaturalOfZigzag();
constexpr const uint16_t (&kNaturalOfZigzag)[2][32] = kNaturalOfZigzagTable.idx;

SP_JPG_AVX512 void s_FdctqPairZAvx512(
    int16_t *outA, int16_t *outB, const MByte *group, MLong pitch, int offA, int offB, int step, const uint16_t *mulA,
    const uint16_t *biasA, const uint16_t *mulB, const uint16_t *biasB, int mode) {
  if (!s_PairShuffled(offA, offB, step)) {
    s_FdctqPairSingles<true>(outA, outB, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
    return;
  }
  __m256i r[8];
  s_PairRows(r, group, pitch, offA, offB, step, mulA, biasA, mulB, biasB, mode);
  __m512i v[4];
  for (int i = 0; i < 4; ++i) v[i] = _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(r[2 * i]), 0xF0, r[2 * i + 1]);
  int16_t *const out[2] = {outA, outB};
#pragma GCC unroll 2
  for (int blk = 0; blk < 2; ++blk)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const __m512i idx = _mm512_load_si512(kPairPerms.idx[blk][h]);
      const __m512i low = _mm512_permutex2var_epi16(v[0], idx, v[1]);
      const __m512i high = _mm512_permutex2var_epi16(v[2], idx, v[3]);
      _mm512_storeu_si512(out[blk] + 32 * h, _mm512_mask_blend_epi16(kPairPerms.high[h], low, high));
    }
}

// ---- two pairs at once (AVX-512BW) ----
//
// Pair p in the low 256 bits and pair q in the high 256 bits of 512-bit vectors: the shuffles,
// unpacks, packs and products of the paired transform act within 128-bit lanes, so the same
// steps on the wider vectors are the two pairs' transforms side by side, each block in a lane
// of its own. _mm256_sign_epi16 has no 512-bit form: the quantised magnitude of a coefficient
// of 0 is 0, so negating where the coefficient is negative gives the same.
SP_JPG_AVX512 inline __m512i s_Join256(__m256i lo, __m256i hi) {
  return _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(lo), 0xF0, hi);
}

SP_JPG_AVX512 inline void s_Transpose16x512(__m512i *r) {
  const __m512i t0 = _mm512_unpacklo_epi16(r[0], r[1]), t1 = _mm512_unpackhi_epi16(r[0], r[1]);
  const __m512i t2 = _mm512_unpacklo_epi16(r[2], r[3]), t3 = _mm512_unpackhi_epi16(r[2], r[3]);
  const __m512i t4 = _mm512_unpacklo_epi16(r[4], r[5]), t5 = _mm512_unpackhi_epi16(r[4], r[5]);
  const __m512i t6 = _mm512_unpacklo_epi16(r[6], r[7]), t7 = _mm512_unpackhi_epi16(r[6], r[7]);
  const __m512i u0 = _mm512_unpacklo_epi32(t0, t2), u1 = _mm512_unpackhi_epi32(t0, t2);
  const __m512i u2 = _mm512_unpacklo_epi32(t1, t3), u3 = _mm512_unpackhi_epi32(t1, t3);
  const __m512i u4 = _mm512_unpacklo_epi32(t4, t6), u5 = _mm512_unpackhi_epi32(t4, t6);
  const __m512i u6 = _mm512_unpacklo_epi32(t5, t7), u7 = _mm512_unpackhi_epi32(t5, t7);
  r[0] = _mm512_unpacklo_epi64(u0, u4), r[1] = _mm512_unpackhi_epi64(u0, u4);
  r[2] = _mm512_unpacklo_epi64(u1, u5), r[3] = _mm512_unpackhi_epi64(u1, u5);
  r[4] = _mm512_unpacklo_epi64(u2, u6), r[5] = _mm512_unpackhi_epi64(u2, u6);
  r[6] = _mm512_unpacklo_epi64(u3, u7), r[7] = _mm512_unpackhi_epi64(u3, u7);
}

SP_JPG_AVX512 inline __m512i s_Mul181x512(__m512i v) {
  return _mm512_add_epi16(v, _mm512_mulhi_epi16(v, _mm512_set1_epi16(static_cast<int16_t>(181 * 256 - 65536))));
}

SP_JPG_AVX512 inline __m512i s_Mac98x512(__m512i w, __m512i v, int16_t k) {
  const __m512i c = _mm512_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(k)) << 16 | 98u));
  const __m512i lo = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(w, v), c), 8);
  const __m512i hi = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(w, v), c), 8);
  return _mm512_packs_epi32(lo, hi);
}

SP_JPG_AVX512 inline void s_Fdct8x512(__m512i *d) {
  const __m512i tmp0 = _mm512_add_epi16(d[0], d[7]), tmp7 = _mm512_sub_epi16(d[0], d[7]);
  const __m512i tmp1 = _mm512_add_epi16(d[1], d[6]), tmp6 = _mm512_sub_epi16(d[1], d[6]);
  const __m512i tmp2 = _mm512_add_epi16(d[2], d[5]), tmp5 = _mm512_sub_epi16(d[2], d[5]);
  const __m512i tmp3 = _mm512_add_epi16(d[3], d[4]), tmp4 = _mm512_sub_epi16(d[3], d[4]);
  const __m512i t10 = _mm512_add_epi16(tmp0, tmp3), t13 = _mm512_sub_epi16(tmp0, tmp3);
  const __m512i t11 = _mm512_add_epi16(tmp1, tmp2), t12 = _mm512_sub_epi16(tmp1, tmp2);
  d[0] = _mm512_add_epi16(t10, t11);
  d[4] = _mm512_sub_epi16(t10, t11);
  const __m512i z1 = s_Mul181x512(_mm512_add_epi16(t12, t13));
  d[2] = _mm512_add_epi16(t13, z1);
  d[6] = _mm512_sub_epi16(t13, z1);
  const __m512i u10 = _mm512_add_epi16(tmp4, tmp5), u11 = _mm512_add_epi16(tmp5, tmp6);
  const __m512i u12 = _mm512_add_epi16(tmp6, tmp7);
  const __m512i w = _mm512_sub_epi16(u10, u12);
  const __m512i z2 = s_Mac98x512(w, u10, 139), z4 = s_Mac98x512(w, u12, 334), z3 = s_Mul181x512(u11);
  const __m512i z11 = _mm512_add_epi16(tmp7, z3), z13 = _mm512_sub_epi16(tmp7, z3);
  d[5] = _mm512_add_epi16(z13, z2);
  d[3] = _mm512_sub_epi16(z13, z2);
  d[1] = _mm512_add_epi16(z11, z4);
  d[7] = _mm512_sub_epi16(z11, z4);
}

// s_Quant16 on 32 coefficients.
SP_JPG_AVX512 inline __m512i s_Quant32(__m512i c, __m512i m, __m512i b, int mode) {
  const __m512i a = _mm512_abs_epi16(c);
  __m512i v;
  if (!(mode & JPG_QUANT_ROUND)) {
    v = _mm512_mulhi_epu16(_mm512_add_epi16(a, a), m);
  } else if (mode & JPG_QUANT_NARROW) {
    v = _mm512_mulhrs_epi16(a, m);
  } else {
    const __m512i hi = _mm512_mulhi_epu16(a, m);
    const __m512i lo = _mm512_mullo_epi16(a, m);
    const __m512i one = _mm512_set1_epi16(1);
    const __m512i half = _mm512_add_epi16(_mm512_add_epi16(_mm512_srli_epi16(lo, 1), _mm512_srli_epi16(b, 1)),
                                          _mm512_and_si512(_mm512_and_si512(lo, b), one));
    v = _mm512_add_epi16(_mm512_add_epi16(hi, hi), _mm512_srli_epi16(half, 14));
  }
  v = _mm512_min_epu16(v, _mm512_set1_epi16(1023));
  return _mm512_mask_sub_epi16(v, _mm512_movepi16_mask(c), _mm512_setzero_si512(), v);
}

// A pair's line of 32 bytes shuffled into its rows' 16-bit lanes (as s_PairRows loads them).
SP_JPG_AVX512 inline __m256i s_PairLine(const JpgPairSpan &p, int y) {
  const __m256i ctl = _mm256_load_si256(
      reinterpret_cast<const __m256i *>(p.step == 2 ? kPair.luma[p.offA] : kPair.chroma[p.offA][p.offB]));
  const __m256i v =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.group + y * p.pitch)), ctl);
  return p.step == 2 ? v : _mm256_permute4x64_epi64(v, 0xD8);
}

SP_JPG_AVX512 void s_FdctqQuadZAvx512(int16_t *out, const JpgPairSpan *p, const JpgPairSpan *q) {
  if (!s_PairShuffled(p->offA, p->offB, p->step) || !s_PairShuffled(q->offA, q->offB, q->step) ||
      p->mode != q->mode) {
    s_FdctqPairZAvx512(out, out + 64, p->group, p->pitch, p->offA, p->offB, p->step, p->mulA, p->biasA, p->mulB,
                       p->biasB, p->mode);
    s_FdctqPairZAvx512(out + 128, out + 192, q->group, q->pitch, q->offA, q->offB, q->step, q->mulA, q->biasA,
                       q->mulB, q->biasB, q->mode);
    return;
  }
  __m512i r[8];
  for (int y = 0; y < 8; ++y) r[y] = s_Join256(s_PairLine(*p, y), s_PairLine(*q, y));
  s_Fdct8x512(r);  // columns
  s_Transpose16x512(r);
  s_Fdct8x512(r);  // rows
  s_Transpose16x512(r);
  r[0] = _mm512_sub_epi16(r[0], _mm512_broadcast_i32x4(_mm_setr_epi16(8192, 0, 0, 0, 0, 0, 0, 0)));
  const bool bias = s_ReadsBias(p->mode);
  for (int u = 0; u < 8; ++u) {
    const __m512i m = s_Join256(s_Load2x128(p->mulA + 8 * u, p->mulB + 8 * u), s_Load2x128(q->mulA + 8 * u, q->mulB + 8 * u));
    const __m512i b = bias ? s_Join256(s_Load2x128(p->biasA + 8 * u, p->biasB + 8 * u),
                                       s_Load2x128(q->biasA + 8 * u, q->biasB + 8 * u))
                           : _mm512_setzero_si512();
    r[u] = s_Quant32(r[u], m, b, p->mode);
  }
  // Each block's rows 0..3 and 4..7 gathered into two vectors (a 4 x 4 transpose of 128-bit
  // lanes over each four rows), then its zig-zag order as two two-table word permutations.
  __m512i rows[2][4];
  for (int g = 0; g < 2; ++g) {
    const __m512i *s4 = r + 4 * g;
    const __m512i t0 = _mm512_shuffle_i64x2(s4[0], s4[1], 0x44), t1 = _mm512_shuffle_i64x2(s4[0], s4[1], 0xEE);
    const __m512i t2 = _mm512_shuffle_i64x2(s4[2], s4[3], 0x44), t3 = _mm512_shuffle_i64x2(s4[2], s4[3], 0xEE);
    rows[g][0] = _mm512_shuffle_i64x2(t0, t2, 0x88);
    rows[g][1] = _mm512_shuffle_i64x2(t0, t2, 0xDD);
    rows[g][2] = _mm512_shuffle_i64x2(t1, t3, 0x88);
    rows[g][3] = _mm512_shuffle_i64x2(t1, t3, 0xDD);
  }
#pragma GCC unroll 4
  for (int blk = 0; blk < 4; ++blk)
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h)
      _mm512_storeu_si512(out + 64 * blk + 32 * h,
                          _mm512_permutex2var_epi16(rows[0][blk], _mm512_load_si512(kNaturalOfZigzag[h]), rows[1][blk]));
}

// ---- block coder with AVX-512 (VBMI and VBMI2 as well) ----
//
// The coefficients of a block's two halves of zig-zag positions (1..31 and 32..63) are each
// compressed to the non-zero ones in order, with their positions, and the two lists joined into
// one where they hold 32 or fewer: the run before each is its position less the one before it,
// less 1. Then, for a list's 32 entries at once in 16-bit lanes, the category (the magnitude's
// bit count), the value bits, the symbol (run mod 16, category) and its code and length from
// the writer's byte tables by byte permutations; sixteen at a time in 32-bit lanes, each
// coefficient's code and value bits as one emission, and two neighbours' emissions joined into
// one of up to 52 bits (the first's bits above the second's), so the scalar walk that appends
// them to the stream takes one step for two coefficients. A list with an odd count ends in a
// joined emission of one. A coefficient after 16 or more zeros goes out on its own after its
// ZRL codes. A block with few coefficients, or with one the tables cannot code (the walk's
// refusal writes the bits before it), goes through the scalar walk of the tuned coder instead;
// the bytes are the same.

#if defined(__clang__)
// clang 14 fails to select some of the coder's 64-bit lane compares without AVX-512DQ and VL
// named as well (every processor with VBMI has them; the set checks for them too).
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,movbe,avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx512dq,avx512vl"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,lzcnt,movbe,avx512f,avx512bw,avx512vbmi,avx512vbmi2")
#endif

namespace wide {

#define JPG_BLOCK_BYTEWISE
#define JPG_BLOCK_WIDE
#include "cjpeg_block_body.h"
#undef JPG_BLOCK_WIDE
#undef JPG_BLOCK_BYTEWISE

// Non-zero coefficients a block needs for the vector steps to pay; blocks with fewer take the
// scalar walk.
constexpr int kWideMin = 8;

// What the vector steps leave for the walk: joined emissions (bits and lengths) in coding order,
// and each coefficient's own emission and run for the pairs with a ZRL (pair j holds entries
// 2j and 2j + 1; an entry of length 0 pads a list's odd count).
struct WideEntries {
  alignas(64) uint64_t pairBits[32];
  alignas(64) uint64_t pairLen[32];
  alignas(64) uint32_t bits[64];
  alignas(64) uint32_t len[64];
  alignas(64) int32_t run[64];
};

// Bit counts of 0..31, and the same plus 5 (the count of a magnitude's five bits above its low five).
struct CatWords {
  alignas(64) uint16_t low[32], high[32];
};
constexpr CatWords s_MakeCatWords() {
  CatWords t{};
  for (int a = 0; a < 32; ++a) {
    int n = 0;
    while (a >> n) ++n;
    t.low[a] = static_cast<uint16_t>(n);
    t.high[a] = static_cast<uint16_t>(n + 5);
  }
  return t;
}
constexpr CatWords kCat = s_MakeCatWords();

// Positions 0..31 of 16-bit lanes.
inline __m512i s_Iota16() {
  return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8,
                          7, 6, 5, 4, 3, 2, 1, 0);
}

// The entries of a list of n (1..32) non-zero coefficients (val: their values, pos: their
// zig-zag positions, in order; last: the position coded before the first) from pair np on;
// returns the list's mask of pairs with a ZRL (bit j for pair np + j) and adds to *bad where the
// table has no code for a coefficient. Everything up to the codes works on the list's 32 lanes
// at once in 16-bit lanes: the category from the magnitude's two five-bit parts (a magnitude
// beyond 1023 is refused), the symbol's code and length by byte permutations of the writer's
// byte tables (t).
inline uint32_t s_WideList(__m512i val, __m512i pos, int n, int last, const JpgEncBitWriter *bw, int t, int np,
                           WideEntries &w, uint32_t *bad) {
  const __m512i iota = s_Iota16();
  const __mmask32 live = static_cast<__mmask32>(n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1);
  // Each position's predecessor: the one before it in the list, the last coded one for the first.
  const __m512i prev = _mm512_mask_permutexvar_epi16(_mm512_set1_epi16(static_cast<int16_t>(last)), ~1u,
                                                     _mm512_sub_epi16(iota, _mm512_set1_epi16(1)), pos);
  const __m512i run = _mm512_sub_epi16(_mm512_sub_epi16(pos, prev), _mm512_set1_epi16(1));
  const __m512i mag = _mm512_abs_epi16(val), hi5 = _mm512_srli_epi16(mag, 5);
  const __m512i cat = _mm512_mask_blend_epi16(_mm512_test_epi16_mask(hi5, hi5),
                                              _mm512_permutexvar_epi16(mag, _mm512_load_si512(kCat.low)),
                                              _mm512_permutexvar_epi16(hi5, _mm512_load_si512(kCat.high)));
  const __m512i sym = _mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(run, _mm512_set1_epi16(15)), 4), cat);
  // The code: each word's low byte from byte sym mod 64 of its group's low bytes, its high byte
  // from the same byte of the high bytes (index 64 + sym mod 64), the group chosen by sym / 64.
  const __m512i low6 = _mm512_and_si512(sym, _mm512_set1_epi16(63));
  const __m512i cidx = _mm512_or_si512(low6, _mm512_or_si512(_mm512_slli_epi16(low6, 8), _mm512_set1_epi16(0x4000)));
  const uint8_t(*cb)[128] = bw->acCodeBytes[t];
  __m512i g[4];
  for (int k = 0; k < 4; ++k)
    g[k] = _mm512_permutex2var_epi8(_mm512_loadu_si512(cb[k]), cidx, _mm512_loadu_si512(cb[k] + 64));
  const __mmask32 b6 = _mm512_test_epi16_mask(sym, _mm512_set1_epi16(64)), b7 = _mm512_test_epi16_mask(sym, _mm512_set1_epi16(128));
  const __m512i code = _mm512_mask_blend_epi16(b7, _mm512_mask_blend_epi16(b6, g[0], g[1]), _mm512_mask_blend_epi16(b6, g[2], g[3]));
  const uint8_t *lb = bw->acLenBytes[t];
  const __m512i lens = _mm512_mask_blend_epi16(
      b7, _mm512_permutex2var_epi8(_mm512_loadu_si512(lb), sym, _mm512_loadu_si512(lb + 64)),
      _mm512_permutex2var_epi8(_mm512_loadu_si512(lb + 128), sym, _mm512_loadu_si512(lb + 192)));
  const __m512i hlen = _mm512_and_si512(lens, _mm512_set1_epi16(0xFF));  // the high bytes looked up symbol 0
  *bad |= _mm512_mask_cmpeq_epi16_mask(live, hlen, _mm512_setzero_si512()) |
          _mm512_mask_cmpgt_epu16_mask(live, mag, _mm512_set1_epi16(1023));
  const uint32_t zrl = _mm512_mask_cmpgt_epi16_mask(live, run, _mm512_set1_epi16(15));
  // v, or v - 1 when negative, cut to the category; the emission's length.
  const __m512i one = _mm512_set1_epi16(1);
  const __m512i vb = _mm512_and_si512(_mm512_add_epi16(val, _mm512_srai_epi16(val, 15)),
                                      _mm512_sub_epi16(_mm512_sllv_epi16(one, cat), one));
  const __m512i len16 = _mm512_maskz_add_epi16(live, hlen, cat);
  const __m512i low32 = _mm512_set1_epi64(0xFFFFFFFF);
  for (int c = 0; c < 2 && 16 * c < n; ++c) {
    auto widen = [c](__m512i x) {
      return _mm512_cvtepu16_epi32(c ? _mm512_extracti64x4_epi64(x, 1) : _mm512_castsi512_si256(x));
    };
    const __m512i cat32 = widen(cat), len = widen(len16);
    const __m512i bits = _mm512_maskz_or_epi32(static_cast<__mmask16>(live >> (16 * c)),
                                               _mm512_sllv_epi32(widen(code), cat32), widen(vb));
    // Entries 2j and 2j + 1 in the low and high halves of 64-bit lane j: joined, the first above.
    const __m512i lenHi = _mm512_srli_epi64(len, 32);
    const __m512i pair = _mm512_or_si512(_mm512_sllv_epi64(_mm512_and_si512(bits, low32), lenHi), _mm512_srli_epi64(bits, 32));
    _mm512_storeu_si512(w.pairBits + np + 8 * c, pair);
    _mm512_storeu_si512(w.pairLen + np + 8 * c, _mm512_add_epi64(_mm512_and_si512(len, low32), lenHi));
    if (__builtin_expect(zrl != 0, 0)) {  // the entries one by one, for the walk's ZRL codes
      _mm512_storeu_si512(w.bits + 2 * np + 16 * c, bits);
      _mm512_storeu_si512(w.len + 2 * np + 16 * c, len);
      _mm512_storeu_si512(w.run + 2 * np + 16 * c, widen(run));
    }
  }
  return _pext_u32(zrl | zrl >> 1, 0x55555555u);
}

template <bool kZig>
inline MRESULT s_CodeBlockWide(const JpgEncBitWriter *bw, BlockBits &st, const int16_t *coef, JpgEncComponent *c) {
  __m512i z0 = _mm512_loadu_si512(coef), z1 = _mm512_loadu_si512(coef + 32);
  if (!kZig) {
    const __m512i n0 = z0;
    z0 = _mm512_permutex2var_epi16(n0, _mm512_load_si512(kNaturalOfZigzag[0]), z1);
    z1 = _mm512_permutex2var_epi16(n0, _mm512_load_si512(kNaturalOfZigzag[1]), z1);
  }
  const uint32_t m0 = static_cast<uint32_t>(_mm512_test_epi16_mask(z0, z0)) & ~1u;
  const uint32_t m1 = static_cast<uint32_t>(_mm512_test_epi16_mask(z1, z1));
  const int n0 = __builtin_popcount(m0);
  if (n0 + __builtin_popcount(m1) < kWideMin) return s_CodeBlockBits<kZig>(bw, st, coef, c);
  const JpgHuffCode *ac = bw->ac[c->ta];
  WideEntries w;
  uint32_t bad = 0;
  // Each half's non-zero coefficients and their positions, in order.
  const __m512i iota = s_Iota16();
  const __m512i v0 = _mm512_maskz_compress_epi16(m0, z0), p0 = _mm512_maskz_compress_epi16(m0, iota);
  const __m512i v1 = _mm512_maskz_compress_epi16(m1, z1);
  const __m512i p1 = _mm512_maskz_compress_epi16(m1, _mm512_add_epi16(iota, _mm512_set1_epi16(32)));
  const int n1 = __builtin_popcount(m1);
  uint64_t zrl;
  int np;
  if (n0 + n1 <= 32) {
    // One list: the second half's after the first's n0 (lane i >= n0 takes lane i - n0 of the
    // second, word 32 + i - n0 of the two-table permutation).
    const __m512i idx = _mm512_mask_add_epi16(iota, ~((1u << n0) - 1), iota, _mm512_set1_epi16(static_cast<int16_t>(32 - n0)));
    zrl = s_WideList(_mm512_permutex2var_epi16(v0, idx, v1), _mm512_permutex2var_epi16(p0, idx, p1), n0 + n1, 0, bw,
                     c->ta, 0, w, &bad);
    np = (n0 + n1 + 1) / 2;
  } else {  // both halves hold some: a list each, the first padded to whole pairs
    const int np0 = (n0 + 1) / 2;
    zrl = s_WideList(v0, p0, n0, 0, bw, c->ta, 0, w, &bad);
    zrl |= static_cast<uint64_t>(s_WideList(v1, p1, n1, 31 - __builtin_clz(m0), bw, c->ta, np0, w, &bad)) << np0;
    np = np0 + (n1 + 1) / 2;
  }
  if (__builtin_expect(bad != 0 || (zrl != 0 && !ac[0xF0].len), 0)) return s_CodeBlockBits<kZig>(bw, st, coef, c);
  uint32_t dcBits;
  int dcLen;
  if (!s_DcBits(bw, coef, c, &dcBits, &dcLen)) return AJL_ERR_DATA_END;
  c->pred = coef[0];
  uint64_t acc = st.acc;
  int cnt = st.cnt;
  MByte *wp = st.wp;
  MByte *const wpBlock = wp;
  // The emissions' 0xFF flags go unused: the block's bytes are searched for 0xFF at its end
  // instead, a vector compare over the block's dozens of bytes costing less than the flags of
  // every emission.
  [[maybe_unused]] uint64_t ffs = 0;
  JPG_EMIT(dcBits, dcLen);
  if (__builtin_expect(zrl == 0, 1)) {
    for (int j = 0; j < np; ++j) JPG_EMIT(w.pairBits[j], static_cast<unsigned>(w.pairLen[j]));
  } else {
    for (int j = 0; j < np; ++j) {
      if ((zrl >> j & 1) == 0) {
        JPG_EMIT(w.pairBits[j], static_cast<unsigned>(w.pairLen[j]));
        continue;
      }
      for (int e = 2 * j; e < 2 * j + 2; ++e) {
        if (!w.len[e]) continue;  // a list's padding
        for (int k = w.run[e] >> 4; k > 0; --k) JPG_EMIT(ac[0xF0].code, ac[0xF0].len);
        JPG_EMIT(w.bits[e], w.len[e]);
      }
    }
  }
  if (!(m1 >> 31)) JPG_EMIT(ac[0].code, ac[0].len);  // end of block
  st.acc = acc;
  st.cnt = cnt;
  st.wp = s_BlockEnd(wpBlock, wp, ~uint64_t{0});
  return AJL_OK;
}

#undef JPG_EMIT

}  // namespace wide

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

// AVX2, BMI1, BMI2, LZCNT and MOVBE, the set every twin here is compiled for.
static bool s_HasAvx2() {
  __builtin_cpu_init();
  // LZCNT and MOVBE are asked of CPUID itself (leaf 0x80000001, ECX bit 5; leaf 1, ECX bit
  // 22): not every compiler's __builtin_cpu_supports knows their names.
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 5)) != 0;
  const bool movbe = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 22)) != 0;
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && lzcnt &&
         movbe;
}

const JpgEncKernels *JpgEncKernelsAvx2() {
  static const JpgEncKernels k = {"avx2",         s_FdctqAvx2,        s_FdctqPairAvx2, s_FdctqPairZAvx2, s_BlockAvx2,
                                  s_BlocksAvx2,   s_BlocksZAvx2,      s_RgbRowPackedAvx2, s_RgbRowPlanarAvx2,
                                  s_Sub2x2,       s_Sub2x1,           s_Sub1x2,           nullptr};
  return s_HasAvx2() ? &k : nullptr;
}

const JpgEncKernels *JpgEncKernelsAvx512() {
  // The processor asked first (s_HasAvx2 initialises the feature bits the set's own choice reads).
  if (!(s_HasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))) return nullptr;
  // The block coder's vector steps ask for VBMI and VBMI2 as well.
  const bool wide = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  static const JpgEncKernels k = {"avx512",       s_FdctqAvx2,        s_FdctqPairAvx2, s_FdctqPairZAvx512,
                                  wide ? wide::s_CodeBlock : s_BlockAvx2,
                                  wide ? wide::s_CodeBlocks<false> : s_BlocksAvx2,
                                  wide ? wide::s_CodeBlocks<true> : s_BlocksZAvx2, s_RgbRowPackedAvx2, s_RgbRowPlanarAvx2,
                                  s_Sub2x2,       s_Sub2x1,           s_Sub1x2,           s_FdctqQuadZAvx512};
  return &k;
}

#else

const JpgEncKernels *JpgEncKernelsAvx2() { return nullptr; }
const JpgEncKernels *JpgEncKernelsAvx512() { return nullptr; }

#endif
