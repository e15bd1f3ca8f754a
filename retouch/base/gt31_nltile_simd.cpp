// The tuned twins of the non-local mean's tile kernel: 16-byte vectors of SSE2 (x86-64) or NEON
// (32-bit ARM) behind a few small lane helpers, one body for both (gt31_nltile_body.h); on x86-64
// the same body compiled for AVX2 as well, which sums the weighted copies two at a time, for
// AVX-512VL (the AVX2 body with twice the vector registers, its weights sixteen candidates a
// vector), and a tile in 64-byte vectors for rings of radius 2 and 3 (namespace wide below, the
// rest going to the AVX-512VL body), the last the processor has chosen at start-up. Same
// candidates, weights and arithmetic as the portable kernel, so the tile comes out byte for byte
// the same:
// - a distance is a sum of absolute differences of two rows at a time (signed samples are moved
//   to unsigned by flipping their top bit, which keeps every difference);
// - the weighted copies are summed in 16-bit lanes, at most 16 copies at a time (16 x 16 x 255 <
//   65536), then in 32-bit lanes; signed samples are summed biased by 128 and the bias comes off
//   the mean (the mean's rounding is a floor, which commutes with the whole bias);
// - the exact mean is the integer quotient: on x86-64 the truncated float quotient (exact for
//   these sums, see DivFloor), on ARM a product with the float reciprocal corrected by one
//   either way;
// - the blend with the input, ((m << 8) + 128 + s (d - m)) >> 8, is the same integer as
//   (m (256 - s) + d s + 128) >> 8, whose two products are one multiply-add of 16-bit pairs
//   (means and samples within 0..255, the strength within 0..256);
// - the copies taking part are listed first, so the summing loop has no tests of its own.
// The 16-byte body reads the samples from the block itself, not from a local copy: every read of
// the tile happens before its first write (the 64-byte twin copies the neighbourhood first). Samples stay in vector registers from their load on (the signed
// flip included).
#include "gt31_nltile.h"

#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#define SP_NL_SSE2 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define SP_NL_NEON 1
#endif

#if defined(SP_NL_SSE2) || defined(SP_NL_NEON)

using namespace gt31;

namespace {
namespace base {
#include "gt31_nltile_body.h"
}  // namespace base
}  // namespace

#if defined(SP_NL_SSE2) && (defined(__GNUC__) || defined(__clang__))
#define SP_NL_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2 {
#define SP_NL_PAIRS 1
#include "gt31_nltile_body.h"
#undef SP_NL_PAIRS
}  // namespace avx2
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
// The AVX2 body once more with AVX-512VL's 32 vector registers: the tile's eight 16-bit sums, the
// weights and the copies being loaded all stay in registers (with 16 the summing loop kept one
// sum on the stack, stored and loaded again every pair of copies).
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
#endif
namespace {
// The weights of the nc candidates (NLWeight's), and the copies taking part in the candidates'
// order: their offsets dy x pitch + dx and weights (at most 16, as bytes).
// Answers how many take part, their total weight in *total. Sixteen candidates a vector for a
// table of at most 64 entries (the filter's has 64), held in one vector: the candidates' fields
// picked out of their records, the index (dist x scale + 8192) >> 14 in 64-bit products, the
// entry by its 32-bit word and byte, and the copies taking part packed together.
inline MLong TakingPart(const NLCand *cand, MLong nc, MDWord scale, const GT31NLTable *table, MLong pitch, MLong *off,
                        MByte *w, MLong *total) {
  const MLong size = table->lSize;
  MLong nt = 0;
  if (size < 0 || size > 64) {
    MLong W = 0;
    for (MLong k = 0; k < nc; ++k) {
      const MLong wk = NLWeight(cand[k].dist, scale, table->pData, size);
      off[nt] = cand[k].dy * pitch + cand[k].dx;
      w[nt] = (MByte)wk;
      W += wk;
      nt += wk != 0;
    }
    *total = W;
    return nt;
  }
  static_assert(sizeof(NLCand) == 12, "three 32-bit fields a candidate");
  const __m512i tab = _mm512_maskz_loadu_epi8(size == 64 ? ~0ull : (1ull << size) - 1, table->pData);
  const __m512i scaleV = _mm512_set1_epi64(scale), size64 = _mm512_set1_epi64(size), size32 = _mm512_set1_epi32(size);
  const __m512i round = _mm512_set1_epi64(8192), byteMask = _mm512_set1_epi32(0xFF), pitchV = _mm512_set1_epi32(pitch);
  // Field f of candidate j is word 3j + f of the group's 48: the first 32 through a two-table
  // permute, the rest from the third vector.
  const __m512i three = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45);
  const __m512i idxDx = three, idxDy = _mm512_add_epi32(three, _mm512_set1_epi32(1)),
                idxDist = _mm512_add_epi32(three, _mm512_set1_epi32(2));
  __m512i sum = _mm512_setzero_si512();
  for (MLong g = 0; g < nc; g += 16) {
    const int32_t *rec = reinterpret_cast<const int32_t *>(cand + g);
    const __m512i r0 = _mm512_loadu_si512(rec), r1 = _mm512_loadu_si512(rec + 16), r2 = _mm512_loadu_si512(rec + 32);
    auto field = [&](__m512i idx, __mmask16 third) {
      return _mm512_mask_permutexvar_epi32(_mm512_permutex2var_epi32(r0, idx, r1), third, idx, r2);
    };
    const __m512i dist = field(idxDist, 0xFC00), dx = field(idxDx, 0xF800), dy = field(idxDy, 0xF800);
    const __mmask16 lanes = (__mmask16)(nc - g >= 16 ? 0xFFFF : (1u << (nc - g)) - 1);
    // The index of even and odd lanes in 64-bit products, held to the table's size at most.
    const __m512i even = _mm512_min_epu64(
        _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epu32(dist, scaleV), round), 14), size64);
    const __m512i odd = _mm512_min_epu64(
        _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epu32(_mm512_srli_epi64(dist, 32), scaleV), round), 14), size64);
    const __m512i idx = _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
    const __mmask16 inTable = _mm512_mask_cmplt_epu32_mask(lanes, idx, size32);
    const __m512i wk = _mm512_maskz_and_epi32(
        inTable,
        _mm512_srlv_epi32(_mm512_permutexvar_epi32(_mm512_srli_epi32(idx, 2), tab),
                          _mm512_slli_epi32(_mm512_and_si512(idx, _mm512_set1_epi32(3)), 3)),
        byteMask);
    const __mmask16 take = _mm512_test_epi32_mask(wk, wk);
    sum = _mm512_add_epi32(sum, wk);
    _mm512_storeu_si512(off + nt, _mm512_maskz_compress_epi32(take, _mm512_add_epi32(_mm512_mullo_epi32(dy, pitchV), dx)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w + nt), _mm512_cvtepi32_epi8(_mm512_maskz_compress_epi32(take, wk)));
    nt += (MLong)__builtin_popcount((unsigned)take);
  }
  *total = _mm512_reduce_add_epi32(sum);
  return nt;
}

namespace avx512 {
#define SP_NL_PAIRS 1
#define SP_NL_WEIGHTS_512 1
#include "gt31_nltile_body.h"
#undef SP_NL_WEIGHTS_512
#undef SP_NL_PAIRS
}  // namespace avx512

// The tile in 64-byte vectors of AVX-512BW, for rings of radius 2 and 3 reaching at most 4
// samples with their extension steps (the filter's ring of 3): the ring's distances are measured
// together and the copies taking part are many. Searches from the unit ring go to the 16-byte
// body above, which measured faster on them (each extension step waits for its three distances,
// and the copy below costs more than the step saves). The patch's neighbourhood, rows -R ..
// 7 + R and columns -4 .. 11 around the patch (R the reach: the portable kernel's local copy reads
// the same columns and rows), is copied once into 16-byte rows, flipped when signed, so that four
// of its rows are one vector and the patch moved by (dx, dy) is the vector read dx bytes on, dy
// rows down. Reads keep to each row's columns by byte masks.
// - A distance is two sums of absolute differences over four rows each, masked to the patch's
//   eight columns, leaving eight partial sums of at most 8 x 255; four candidates' partial sums
//   share the vector in 16-bit fields (a distance's sum is at most 64 x 255 < 65536) and are
//   added across it together, eight such batches at once for the ring, an extension step's
//   three on their own.
// - The weighted copies are summed four rows (an 8-wide tile's half, a 4-wide tile's whole) to
//   a vector, one row to each 16-byte lane, two copies a multiply-add of interleaved bytes as in
//   the 16-byte body; the mean, the blend and the output the same, on four rows at a time.
namespace wide {

constexpr MLong kRow = 16;    // bytes a row of the local copy; the patch's column x at byte 4 + x
constexpr MLong kReach = 4;   // the largest reach the copy holds
constexpr MLong kSlack = 16;  // bytes before and after the copy that masked reads may span
constexpr MLong kCopyBytes = kSlack + kRow * (8 + 2 * kReach) + kSlack;
constexpr uint64_t kPatchCols = 0x0FF00FF00FF00FF0ull;  // bytes 4 .. 11 of every lane
constexpr uint64_t kFirst8 = 0x00FF00FF00FF00FFull, kFirst4 = 0x000F000F000F000Full;

// The sum of the 64-bit lanes.
inline uint64_t SumLanes(__m512i v) {
  const __m256i a = _mm256_add_epi64(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  const __m128i b = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return (uint64_t)_mm_cvtsi128_si64(_mm_add_epi64(b, _mm_unpackhi_epi64(b, b)));
}

// Up to four candidates' partial sums of absolute differences, candidate j's in the 16-bit field j
// of the eight 64-bit lanes: the patch (rows 0 .. 3 in p0, 4 .. 7 in p1, masked) against the
// patch moved by the offsets o, its top row at top in the copy.
inline __m512i Fields(const MByte *top, __m512i p0, __m512i p1, const MLong (*o)[2], MLong count) {
  __m512i fields = _mm512_setzero_si512();
  for (MLong j = 0; j < 4 && j < count; ++j) {
    const MByte *q = top + o[j][1] * kRow + o[j][0];
    const __m512i sad = _mm512_add_epi64(_mm512_sad_epu8(_mm512_maskz_loadu_epi8(kPatchCols, q), p0),
                                         _mm512_sad_epu8(_mm512_maskz_loadu_epi8(kPatchCols, q + 4 * kRow), p1));
    fields = _mm512_add_epi64(fields, _mm512_slli_epi64(sad, (unsigned)(16 * j)));
  }
  return fields;
}

// Eight batches of fields added across their lanes together, halving the lanes and doubling the
// batches a vector at each of three steps: the 64-bit lane b of the result holds batch b's sums.
inline __m512i SumEight(const __m512i f[8]) {
  __m512i x[4], y[2];
  for (int i = 0; i < 4; ++i)  // 256-bit halves: batches 2i and 2i + 1, 4 lanes each
    x[i] = _mm512_add_epi64(_mm512_shuffle_i64x2(f[2 * i], f[2 * i + 1], 0x44),
                            _mm512_shuffle_i64x2(f[2 * i], f[2 * i + 1], 0xEE));
  for (int i = 0; i < 2; ++i)  // 128-bit quarters: batches 4i .. 4i + 3, 2 lanes each
    y[i] = _mm512_add_epi64(_mm512_shuffle_i64x2(x[2 * i], x[2 * i + 1], 0x88),
                            _mm512_shuffle_i64x2(x[2 * i], x[2 * i + 1], 0xDD));
  // Lanes: batches 0, 4, 1, 5, 2, 6, 3, 7, put in order.
  const __m512i z = _mm512_add_epi64(_mm512_unpacklo_epi64(y[0], y[1]), _mm512_unpackhi_epi64(y[0], y[1]));
  return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), z);
}

// The distances of count offsets {dx, dy}, (sum x sum) >> 6 of each sum of absolute differences
// (at most 64 x 255, so the square fits 32 bits). A long list (a ring of 2 or 3) in runs of 32
// whose sums are added across lanes together and squared in vectors; an extension step's three
// as one batch, with the shorter wait for its sums that the next step needs.
inline void Distances(const MByte *top, __m512i p0, __m512i p1, const MLong (*o)[2], MLong count, MDWord *d) {
  if (count > 4) {
    const __m512i zero = _mm512_setzero_si512();
    for (MLong i = 0; i < count; i += 32) {
      __m512i f[8];
      for (MLong b = 0; b < 8; ++b) f[b] = i + 4 * b < count ? Fields(top, p0, p1, o + i + 4 * b, count - i - 4 * b) : zero;
      const __m512i sums = SumEight(f);
      const __m512i lo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(sums));
      const __m512i hi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(sums, 1));
      const MLong left = count - i;
      _mm512_mask_storeu_epi32(d + i, (__mmask16)(left >= 16 ? 0xFFFF : (1u << left) - 1),
                               _mm512_srli_epi32(_mm512_mullo_epi32(lo, lo), 6));
      if (left > 16)
        _mm512_mask_storeu_epi32(d + i + 16, (__mmask16)(left >= 32 ? 0xFFFF : (1u << (left - 16)) - 1),
                                 _mm512_srli_epi32(_mm512_mullo_epi32(hi, hi), 6));
    }
    return;
  }
  for (MLong i = 0; i < count; i += 4) {
    const uint64_t sums = SumLanes(Fields(top, p0, p1, o + i, count - i));
    for (MLong j = 0; j < 4 && i + j < count; ++j) {
      const MLong sum = (MLong)((sums >> (16 * j)) & 0xFFFF);
      d[i + j] = (MDWord)((sum * sum) >> 6);
    }
  }
}

// ((m << 8) + 128 + s (d - m)) >> 8 as (m (256 - s) + d s + 128) >> 8, per lane: eight means in
// 16-bit lanes, eight samples in the lane's first bytes; the bytes written to the same places.
inline __m512i Blend(__m512i m, __m512i d, __m512i k) {
  const __m512i zero = _mm512_setzero_si512(), d16 = _mm512_unpacklo_epi8(d, zero), round = _mm512_set1_epi32(128);
  const __m512i lo = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(m, d16), k), round), 8);
  const __m512i hi = _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(m, d16), k), round), 8);
  return _mm512_packus_epi16(_mm512_packs_epi32(lo, hi), zero);
}

// floor(a / d) as the truncated float quotient (see the 16-byte body's DivFloor).
inline __m512i DivFloor(__m512i a, __m512 d) { return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(a), d)); }

template <int t, bool isSigned>
void OneBlockT(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong r2, MLong r1, MLong s, MLong n, MLong h,
               const GT31NLTable *table) {
  const MLong c = (t - 8) / 2, R = r1 + r2;
  const MByte *patchAt = src + c + (ptrdiff_t)c * sp;
  alignas(64) MByte copy[kCopyBytes];
  MByte *const top = copy + kSlack + kReach * kRow + 4;  // the patch's sample (0, 0)
  const __m128i flip = _mm_set1_epi8(isSigned ? (char)0x80 : 0);
  for (MLong y = -R; y < 8 + R; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(top - 4 + y * kRow),
                     _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(patchAt - 4 + (ptrdiff_t)y * sp)),
                                   flip));
  const __m512i p0 = _mm512_maskz_loadu_epi8(kPatchCols, top - 4), p1 = _mm512_maskz_loadu_epi8(kPatchCols, top - 4 + 4 * kRow);
  NLCand cand[kNLMaxCandidates];
  const MLong nc = NLCandidatesBatched(
      r1, r2, [&](const MLong(*o)[2], MLong count, MDWord *d) { Distances(top - 4, p0, p1, o, count, d); },
      [&](const MLong(*o)[2], MDWord *d) { Distances(top - 4, p0, p1, o, 3, d); }, cand);
  // The weights, and the copies taking part (as offsets in the copy) in the candidates' order.
  MLong off[kNLMaxCandidates + 16], W = 0;
  MByte w[kNLMaxCandidates + 16];
  const MLong nt = TakingPart(cand, nc, NLScale(n, h), table, kRow, off, w, &W);
  // The tile's rows, four a vector, each in the first t bytes of its lane.
  constexpr int vecs = t == 8 ? 2 : 1;
  constexpr uint64_t rowBytes = t == 8 ? kFirst8 : kFirst4;
  const MByte *tile = top - c - c * kRow;
  auto load = [&](MLong o, int v) { return _mm512_maskz_loadu_epi8(rowBytes, tile + o + v * 4 * kRow); };
  // Each a named vector rather than an array element, which the compiler kept on the stack,
  // stored and loaded again every pair of copies.
  __m512i out0, out1 = _mm512_setzero_si512();
  if (nt == 0) {  // no weight at all: the input stays
    out0 = load(0, 0);
    if (vecs == 2) out1 = load(0, 1);
  } else {
    const __m512i zero = _mm512_setzero_si512();
    const bool reciprocal = !isSigned && nt <= 16;
    __m512i acc0 = zero, acc1 = zero, lo0 = zero, hi0 = zero, lo1 = zero, hi1 = zero;
    for (MLong b0 = 0; b0 < nt; b0 += 16) {
      acc0 = acc1 = zero;
      const MLong b1 = nt - b0 < 16 ? nt : b0 + 16;
      MLong i = b0;
      for (; i + 1 < b1; i += 2) {
        const __m512i wab = _mm512_set1_epi16((short)(w[i] | w[i + 1] << 8));  // both at most 16
        acc0 = _mm512_add_epi16(acc0, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(load(off[i], 0), load(off[i + 1], 0)), wab));
        if (vecs == 2)
          acc1 = _mm512_add_epi16(acc1, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(load(off[i], 1), load(off[i + 1], 1)), wab));
      }
      if (i < b1) {
        const __m512i wa = _mm512_set1_epi16((short)w[i]);
        acc0 = _mm512_add_epi16(acc0, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(load(off[i], 0), zero), wa));
        if (vecs == 2) acc1 = _mm512_add_epi16(acc1, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(load(off[i], 1), zero), wa));
      }
      if (reciprocal) break;
      lo0 = _mm512_add_epi32(lo0, _mm512_unpacklo_epi16(acc0, zero));
      hi0 = _mm512_add_epi32(hi0, _mm512_unpackhi_epi16(acc0, zero));
      lo1 = _mm512_add_epi32(lo1, _mm512_unpacklo_epi16(acc1, zero));
      hi1 = _mm512_add_epi32(hi1, _mm512_unpackhi_epi16(acc1, zero));
    }
    const __m512i blend = _mm512_set1_epi32((int)((MDWord)s << 16 | (MDWord)(256 - s)));
    if (reciprocal) {
      const __m512i bias = _mm512_set1_epi16((short)(W >> 1)), recip = _mm512_set1_epi16((short)(65535 / W));
      out0 = Blend(_mm512_mulhi_epu16(_mm512_add_epi16(acc0, bias), recip), load(0, 0), blend);
      if (vecs == 2) out1 = Blend(_mm512_mulhi_epu16(_mm512_add_epi16(acc1, bias), recip), load(0, 1), blend);
    } else {
      const __m512 d = _mm512_set1_ps((float)W);
      const __m512i half = _mm512_set1_epi32(W >> 1);
      out0 = Blend(_mm512_packs_epi32(DivFloor(_mm512_add_epi32(lo0, half), d), DivFloor(_mm512_add_epi32(hi0, half), d)),
                   load(0, 0), blend);
      if (vecs == 2)
        out1 = Blend(_mm512_packs_epi32(DivFloor(_mm512_add_epi32(lo1, half), d), DivFloor(_mm512_add_epi32(hi1, half), d)),
                     load(0, 1), blend);
    }
  }
  // Flipped back, the lanes' first t bytes gathered in row order and stored.
  const __m512i back = _mm512_set1_epi8(isSigned ? (char)0x80 : 0);
  if (t == 8) {
    const __m512i rows = _mm512_xor_si512(
        _mm512_permutex2var_epi64(out0, _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14), out1), back);
    alignas(64) MByte b[64];
    _mm512_store_si512(b, rows);
    for (int i = 0; i < 8; ++i) std::memcpy(dst + (ptrdiff_t)i * dp, b + 8 * i, 8);
  } else {
    const __m128i rows = _mm512_castsi512_si128(
        _mm512_xor_si512(_mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), out0), back));
    alignas(16) MByte b[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(b), rows);
    for (int i = 0; i < 4; ++i) std::memcpy(dst + (ptrdiff_t)i * dp, b + 4 * i, 4);
  }
}

void OneBlockTuned(const MByte *src, MLong sp, MByte *dst, MLong dp, MDWord fmt, MLong t, MLong r2, MLong r1, MLong s,
                   MLong n, MLong h, const GT31NLTable *table, MByte *work) {
  if (r1 < 2 || r1 + r2 > kReach) return avx512::OneBlockTuned(src, sp, dst, dp, fmt, t, r2, r1, s, n, h, table, work);
  NLByTileAndSamples(fmt, t, [&](auto tile, auto isSigned) {
    OneBlockT<tile.value, isSigned.value>(src, sp, dst, dp, r2, r1, s, n, h, table);
  });
}

}  // namespace wide
}  // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

// The tuned kernels this processor runs, the one the filter takes last.
struct TunedSet {
  GT31NLTileFn fn[4];
  MLong count;
};
TunedSet MakeTunedSet() {
  TunedSet s{{base::OneBlockTuned, nullptr}, 1};
#if defined(SP_NL_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) s.fn[s.count++] = avx2::OneBlockTuned;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl")) {
    s.fn[s.count++] = avx512::OneBlockTuned;
    s.fn[s.count++] = wide::OneBlockTuned;
  }
#endif
  return s;
}
const TunedSet &Tuned() {
  static const TunedSet s = MakeTunedSet();
  return s;
}

}  // namespace

extern "C" GT31NLTileFn GT31NL_OneBlockTuned(void) { return Tuned().fn[Tuned().count - 1]; }

extern "C" MLong GT31NL_TunedKernels(GT31NLTileFn *fns, MLong max) {
  const TunedSet &s = Tuned();
  for (MLong i = 0; fns != nullptr && i < s.count && i < max; ++i) fns[i] = s.fn[i];
  return s.count;
}

extern "C" MLong GT31NL_MeanQuotientTuned(const MLong *a, MLong count, MLong d, MLong *q) {
  if (a == nullptr || q == nullptr || count < 0 || count % 4 != 0 || d < 1) return 0;
  const float inv = 1.0f / (float)d;
  for (MLong i = 0; i < count; i += 4) {
    int32_t lanes[4];
    for (int j = 0; j < 4; ++j) lanes[j] = (int32_t)a[i + j];
    base::I32x4 v;
    std::memcpy(&v, lanes, sizeof lanes);
    v = base::DivFloor(v, d, inv);
    std::memcpy(lanes, &v, sizeof lanes);
    for (int j = 0; j < 4; ++j) q[i + j] = lanes[j];
  }
  return 1;
}

#else

extern "C" GT31NLTileFn GT31NL_OneBlockTuned(void) { return nullptr; }
extern "C" MLong GT31NL_TunedKernels(GT31NLTileFn *, MLong) { return 0; }
extern "C" MLong GT31NL_MeanQuotientTuned(const MLong *, MLong, MLong, MLong *) { return 0; }

#endif
