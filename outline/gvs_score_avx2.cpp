// The tuned twins of the classifiers' row kernel: eight patch corners in the lanes of AVX2 vectors,
// or sixteen in those of AVX-512 vectors (with its byte and vector-length parts, its vote one
// permutation of the 32-entry table), one chosen at start-up on x86-64 processors that have them. The same arithmetic as the portable
// kernel: the feature in wrapping 32-bit lanes, its product with the normalisation factor in
// 64-bit lanes (even and odd corners apart; in 32-bit lanes where both products fit, see VoteFit8
// and VoteFit16), the bin by the same comparisons and the vote from the weak
// classifier's table; the last corners of a row go through masked loads. A feature whose
// weights have one of the block layouts (GvsWeakPoints::form) is summed by additions,
// subtractions and shifts instead of products, the same integers in wrapping 32-bit lanes.
#include "gvs_score.h"
#include "msimd.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstdint>

#define SP_AVX2 __attribute__((target("avx2")))
// The steps of a vote, inlined into the loops over the weak classifiers whatever their size.
#define SP_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

// The bin of eight products r (64-bit lanes) as gvs_response_bin gives it: the last bin from max
// up, 0 up to min, between them (scale (r - min)) >> 26 cut at the last bin.
SP_AVX2 inline __m256i Bins(__m256i r, __m256i minv, __m256i maxm1, __m256i scale, __m256i last) {
  const __m256i geMax = _mm256_cmpgt_epi64(r, maxm1);
  const __m256i gtMin = _mm256_cmpgt_epi64(r, minv);
  // Between min and max, r - min lies below 2^32: its low half is the whole difference.
  __m256i b = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_sub_epi64(r, minv), scale), 26);
  b = _mm256_blendv_epi8(b, last, _mm256_cmpgt_epi64(b, last));
  b = _mm256_and_si256(b, gtMin);
  return _mm256_blendv_epi8(b, last, geMax);
}

SP_AVX2 inline __m256i Load(const void *p, bool full, __m256i mask) {
  return full ? _mm256_loadu_si256(static_cast<const __m256i *>(p))
              : _mm256_maskload_epi32(static_cast<const int *>(p), mask);
}

template <bool kFull>
SP_AVX2 inline __m256i Load(const void *p, __m256i mask) {
  if constexpr (kFull) return _mm256_loadu_si256(static_cast<const __m256i *>(p));
  return _mm256_maskload_epi32(static_cast<const int *>(p), mask);
}

// The votes of weak classifier w for the bins 0..31 in eight 32-bit lanes: looked up in the
// table's four quarters, the quarter chosen by bits 3 and 4 of the bin.
SP_AVX2 inline __m256i Lookup(const GvsWeakPoints &w, __m256i bins) {
  const __m256i *t = reinterpret_cast<const __m256i *>(w.table);
  const __m256 b3 = _mm256_castsi256_ps(_mm256_slli_epi32(bins, 28)), b4 = _mm256_castsi256_ps(_mm256_slli_epi32(bins, 27));
  const __m256 q0 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t), bins));
  const __m256 q1 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 1), bins));
  const __m256 q2 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 2), bins));
  const __m256 q3 = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(_mm256_loadu_si256(t + 3), bins));
  const __m256 vote = _mm256_blendv_ps(_mm256_blendv_ps(q0, q1, b3), _mm256_blendv_ps(q2, q3, b3), b4);
  return _mm256_castps_si256(vote);
}

// The vote of weak classifier w for eight corners: their feature values f (wrapping 32-bit lanes)
// times their factors kv (kOdd: the odd corners' factors in the 64-bit lanes' low halves), binned,
// looked up in the table.
SP_AVX2 inline __m256i Vote(const GvsWeakPoints &w, __m256i f, __m256i kv, __m256i kOdd, __m256i last) {
  const __m256i minv = _mm256_set1_epi64x(w.min), maxm1 = _mm256_set1_epi64x(static_cast<int64_t>(w.max) - 1);
  // The products take the low halves of the scale's lanes alone: broadcast as 32-bit elements.
  const __m256i scale = _mm256_set1_epi32(w.scale);
  const __m256i even = Bins(_mm256_mul_epi32(f, kv), minv, maxm1, scale, last);
  const __m256i odd = Bins(_mm256_mul_epi32(_mm256_srli_epi64(f, 32), kOdd), minv, maxm1, scale, last);
  return Lookup(w, _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA));
}

// The largest feature magnitude whose products with factors kv all fit 32 bits: |f| |k| <= 2^31 - 1
// for every lane's k (2^31 - 1 when every k is 0: every product is then 0).
SP_AVX2 inline uint32_t FitMost8(__m256i kv) {
  const __m256i a = _mm256_abs_epi32(kv);
  __m256i m = _mm256_max_epu32(a, _mm256_permute2x128_si256(a, a, 0x01));
  m = _mm256_max_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm256_max_epu32(m, _mm256_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
  const uint32_t kmax = static_cast<uint32_t>(_mm256_cvtsi256_si32(m));
  return kmax == 0 ? 0x7FFFFFFFu : 0x7FFFFFFFu / kmax;
}

// True when no feature of record w can exceed limit (GvsWeakPoints::most, 1 <= most <= limit):
// its features then fit without a test.
SP_AVX2_INLINE bool SureToFit(const GvsWeakPoints &w, uint32_t limit) {
  return static_cast<uint32_t>(w.most) - 1u < limit;
}

// The vote of a lean record w (GvsWeakPoints::lean) for responses r of 32 bits: r clamped to
// [min, top], then twice scale (r - min), which stays below 2^32 (scale (top - min) < 2^31), puts
// the bin formula's bin (no cut needed) in the top five bits. The pair of votes of bins b and b + 16
// is looked up in the two halves of pairs (the half chosen by bit 3 of the bin, the product's bit
// 30), and the one of the pair that bit 4 (the product's sign) chooses is taken with its sign by
// a product of 16-bit halves with 1 and 0 (cross-lane permutations, variable shifts and 32-bit
// products cost four times a blend on the first Zen cores, a 16-bit product twice).
struct LeanRecord {
  __m256i minv, topv, twice, lo, hi;
  SP_AVX2_INLINE explicit LeanRecord(const GvsWeakPoints &w)
      : minv(_mm256_set1_epi32(w.min)),
        topv(_mm256_set1_epi32(w.top)),
        twice(_mm256_set1_epi32(static_cast<int32_t>(2u * static_cast<uint32_t>(w.scale)))),
        lo(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w.pairs))),
        hi(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w.pairs) + 1)) {}
  SP_AVX2_INLINE __m256i Vote(__m256i r) const {
    const __m256i inside = _mm256_min_epi32(_mm256_max_epi32(r, minv), topv);
    const __m256i scaled = _mm256_mullo_epi32(_mm256_sub_epi32(inside, minv), twice);
    const __m256i bins = _mm256_srli_epi32(scaled, 27);
    const __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(lo, bins));
    const __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(hi, bins));
    const __m256i pair = _mm256_castps_si256(_mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(scaled, 1))));
    const __m256i pick = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(1)),
                                                              _mm256_castsi256_ps(_mm256_set1_epi32(1 << 16)),
                                                              _mm256_castsi256_ps(scaled)));
    return _mm256_madd_epi16(pair, pick);
  }
};

SP_AVX2_INLINE __m256i VoteLean(const GvsWeakPoints &w, __m256i r) { return LeanRecord(w).Vote(r); }

// The vote of weak classifier w as Vote gives it, in 32-bit lanes where that is exact: where every
// lane's feature is within limit (most, FitMost8 of kv, in every lane) the response f k fits 32 bits; a lean record
// then takes VoteLean, a narrow one the bins formed with one 32-bit product for the response and
// one for the bin formula (inside the range it stays below 2^32); otherwise Vote.
SP_AVX2 inline __m256i VoteFit8(const GvsWeakPoints &w, __m256i f, __m256i kv, __m256i kOdd, uint32_t most,
                                __m256i limit, __m256i last) {
  // |f| <= limit (most in every lane) where the record's bound is, or where limit - |f| is not
  // negative (|INT32_MIN| stays negative: never within).
  const bool fits = SureToFit(w, most) ||
                    _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_sub_epi32(limit, _mm256_abs_epi32(f)))) == 0;
  if (fits && w.lean != 0) return VoteLean(w, _mm256_mullo_epi32(f, kv));
  if (!fits || w.narrow == 0) return Vote(w, f, kv, kOdd, last);
  const __m256i last32 = _mm256_set1_epi32(GVS_SCORE_BINS - 1);
  const __m256i minv = _mm256_set1_epi32(w.min), maxv = _mm256_set1_epi32(w.max);
  const __m256i r = _mm256_mullo_epi32(f, kv);
  // r >= max: not max > r (no max - 1 to wrap).
  const __m256i belowMax = _mm256_cmpgt_epi32(maxv, r);
  const __m256i gtMin = _mm256_cmpgt_epi32(r, minv);
  // r - min wraps to its true value (below 2^32) where r > min; the product as unsigned.
  const __m256i scaled = _mm256_mullo_epi32(_mm256_sub_epi32(r, minv), _mm256_set1_epi32(w.scale));
  const __m256i mid = _mm256_and_si256(_mm256_min_epu32(_mm256_srli_epi32(scaled, 26), last32), gtMin);
  return Lookup(w, _mm256_blendv_epi8(last32, mid, belowMax));
}

// Where the eight corners of a vector come from: a row (origin + x + lane), a list whose values
// are gathered (origin + idx[lane]), or a list whose values are loaded one lane at a time from the
// lanes' corners (lane[j]), which on processors whose gathers are slow costs less.
// A row's corners may also come as two halves of four corners each, lanes 0-3 from lane[0] and
// lanes 4-7 from lane[1] (kHalves), which a row of four to seven corners fills without masks.
enum CornerWay { kRowCorners, kGathered, kLoaded, kHalves };

// The values of point p of weak classifier w at eight corners, the way kWay reads them (a row's
// from origin, the vector's first corner): lanes off the mask (kFull false) read nothing (0) when
// in a row or gathered, and the first corner's values when loaded (their factor is 0 and their
// scores are not stored, so their values change no stored score).
template <CornerWay kWay, bool kFull>
SP_AVX2_INLINE __m256i Corner8(const GvsWeakPoints &w, int32_t p, const MDWord *origin, __m256i idx,
                               const MDWord *const *lane, __m256i mask) {
  if constexpr (kWay == kGathered) {
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(origin),
                                       _mm256_add_epi32(idx, _mm256_set1_epi32(w.off[p])), mask, 4);
  } else if constexpr (kWay == kLoaded) {
    const int32_t o = w.off[p];
    const __m128i lo = _mm_setr_epi32(static_cast<int>(lane[0][o]), static_cast<int>(lane[1][o]),
                                      static_cast<int>(lane[2][o]), static_cast<int>(lane[3][o]));
    const __m128i hi = _mm_setr_epi32(static_cast<int>(lane[4][o]), static_cast<int>(lane[5][o]),
                                      static_cast<int>(lane[6][o]), static_cast<int>(lane[7][o]));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  } else if constexpr (kWay == kHalves) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(lane[1] + w.off[p]),
                               reinterpret_cast<const __m128i *>(lane[0] + w.off[p]));
  } else {
    return Load<kFull>(origin + w.off[p], mask);
  }
}

// The feature value of w at eight corners (wrapping 32-bit lanes): by its layout's sums and shifts,
// or the sum of each point's product with its weight.
template <CornerWay kWay, bool kFull>
SP_AVX2_INLINE __m256i Feature8(const GvsWeakPoints &w, const MDWord *origin, __m256i idx, const MDWord *const *lane,
                                __m256i mask) {
#define SP_C(p) Corner8<kWay, kFull>(w, p, origin, idx, lane, mask)
  switch (w.form) {
    case GVS_FORM_TWO: {
      const __m256i a = _mm256_sub_epi32(_mm256_add_epi32(SP_C(0), SP_C(1)), _mm256_add_epi32(SP_C(2), SP_C(3)));
      const __m256i b = _mm256_sub_epi32(SP_C(4), SP_C(5));
      return _mm256_add_epi32(a, _mm256_slli_epi32(b, 1));
    }
    case GVS_FORM_THREE: {
      const __m256i a = _mm256_sub_epi32(_mm256_add_epi32(SP_C(0), SP_C(1)), _mm256_add_epi32(SP_C(2), SP_C(3)));
      const __m256i b = _mm256_sub_epi32(_mm256_add_epi32(SP_C(4), SP_C(5)), _mm256_add_epi32(SP_C(6), SP_C(7)));
      return _mm256_add_epi32(a, _mm256_slli_epi32(b, 1));
    }
    case GVS_FORM_FOUR: {
      const __m256i a = _mm256_add_epi32(_mm256_add_epi32(SP_C(0), SP_C(1)), _mm256_add_epi32(SP_C(2), SP_C(3)));
      const __m256i b = _mm256_add_epi32(_mm256_add_epi32(SP_C(4), SP_C(5)), _mm256_add_epi32(SP_C(6), SP_C(7)));
      return _mm256_add_epi32(_mm256_sub_epi32(a, _mm256_slli_epi32(b, 1)), _mm256_slli_epi32(SP_C(8), 2));
    }
    default: {
      __m256i f = _mm256_setzero_si256();
      for (int32_t p = 0; p < w.n; ++p) f = _mm256_add_epi32(f, _mm256_mullo_epi32(_mm256_set1_epi32(w.wt[p]), SP_C(p)));
      return f;
    }
  }
#undef SP_C
}

// The votes of the count weak classifiers added to acc for eight corners (origin: a row's first
// corner, else the image's origin), their factors kv; kFull false for a vector of fewer corners
// (mask).
template <CornerWay kWay, bool kFull>
SP_AVX2_INLINE __m256i Votes8(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, __m256i idx,
                              const MDWord *const *lane, __m256i mask, __m256i kv, __m256i acc) {
  const __m256i last = _mm256_set1_epi64x(GVS_SCORE_BINS - 1);
  const __m256i kOdd = _mm256_srli_epi64(kv, 32);
  const uint32_t most = FitMost8(kv);
  const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(most));
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    acc = _mm256_add_epi32(acc, VoteFit8(w, Feature8<kWay, kFull>(w, origin, idx, lane, mask), kv, kOdd, most, limit, last));
  }
  return acc;
}

// Eight corners a step: the row kernel's lie at origin + x + lane (at unused), the list kernel's
// at origin + at[x + lane], their values gathered or loaded lane by lane (kWay).
template <CornerWay kWay>
SP_AVX2 inline void ScoreAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                              const MLong *k, MLong n, MLong *scores) {
  for (MLong x = 0; x < n; x += 8) {
    const MLong lanes = n - x < 8 ? n - x : 8;
    const __m256i mask =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const bool full = lanes == 8;
    // Corners past the row's or list's end have k = 0 and read nothing (or the first corner's
    // values): every lane's bin stays in the table.
    const __m256i kv = Load(k + x, full, mask);
    __m256i idx = _mm256_setzero_si256();
    if constexpr (kWay == kGathered) idx = Load(at + x, full, mask);
    const MDWord *lane[8] = {};
    if constexpr (kWay == kLoaded)
      for (MLong j = 0; j < 8; ++j) lane[j] = origin + at[x + (j < lanes ? j : 0)];
    const MDWord *from = kWay == kRowCorners ? origin + x : origin;
    __m256i acc = Load(scores + x, full, mask);
    // A loaded vector whose halves are runs of four corners along rows (a window's rows' tails)
    // loads each point's half by one 16-byte load.
    bool halves = false;
    if constexpr (kWay == kLoaded)
      if (full) {
        const int32_t *a = at + x;
        halves = a[1] == a[0] + 1 && a[2] == a[0] + 2 && a[3] == a[0] + 3 && a[5] == a[4] + 1 && a[6] == a[4] + 2 &&
                 a[7] == a[4] + 3;
      }
    if (halves) {
      const MDWord *const runs[2] = {lane[0], lane[4]};
      acc = Votes8<kHalves, true>(weaks, count, origin, idx, runs, mask, kv, acc);
    } else
      acc = full ? Votes8<kWay, true>(weaks, count, from, idx, lane, mask, kv, acc)
                 : Votes8<kWay, false>(weaks, count, from, idx, lane, mask, kv, acc);
    if (full)
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(scores + x), acc);
    else
      _mm256_maskstore_epi32(reinterpret_cast<int *>(scores + x), mask, acc);
  }
}

SP_AVX2 void ScoreRowAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                          MLong *scores) {
  ScoreAvx2<kRowCorners>(weaks, count, origin, nullptr, k, n, scores);
}

// The row twin without masked loads (slow on AMD's first Zen cores): a row's full vectors as
// ScoreRowAvx2 takes them; its last one to seven corners, in a row of at least eight, as the
// row's last eight corners, and a row of four to seven corners as two halves, its first four
// corners and its last four. Every lane then holds a corner of the row (some twice, or one a full
// vector scored already); the votes are formed from zero and each corner not yet scored adds
// its lane's once. A row of one to three corners goes through masked loads.
// The row's corners from x on (x a multiple of 8, fewer than eight left) as ScoreRowAvx2Unmasked
// takes them.
SP_AVX2 void ScoreTailUnmasked(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                               MLong x, MLong *scores) {
  const __m256i none = _mm256_setzero_si256();
  if (x == n) return;
  if (n < 4) {
    ScoreRowAvx2(weaks, count, origin, k, n, scores);
    return;
  }
  // Lanes 0-3 are corners h0 to h0 + 3, lanes 4-7 corners h1 to h1 + 3.
  const MLong h0 = n >= 8 ? n - 8 : 0, h1 = n - 4;
  __m256i votes;
  if (n >= 8) {
    const __m256i kv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k + h0));
    votes = Votes8<kRowCorners, true>(weaks, count, origin + h0, none, nullptr, none, kv, none);
  } else {
    const __m256i kv = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(k + h1), reinterpret_cast<const __m128i *>(k));
    const MDWord *halves[2] = {origin, origin + h1};
    votes = Votes8<kHalves, true>(weaks, count, origin, none, halves, none, kv, none);
  }
  alignas(32) int32_t v[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(v), votes);
  for (MLong j = 0; j < 4; ++j)
    if (h0 + j >= x) scores[h0 + j] += v[j];
  for (MLong j = 0; j < 4; ++j)
    if (h1 + j >= x && h1 + j >= h0 + 4) scores[h1 + j] += v[4 + j];
}

SP_AVX2 void ScoreRowAvx2Unmasked(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k,
                                  MLong n, MLong *scores) {
  MLong x = 0;
  const __m256i none = _mm256_setzero_si256();
  for (; x + 8 <= n; x += 8) {
    const __m256i kv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(k + x));
    const __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(scores + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(scores + x),
                        Votes8<kRowCorners, true>(weaks, count, origin + x, none, nullptr, none, kv, acc));
  }
  ScoreTailUnmasked(weaks, count, origin, k, n, x, scores);
}

// Eight corners of a row: their first corner, factors and scores.
struct Row8 {
  const MDWord *origin;
  const MLong *k;
  MLong *scores;
};

// Two vectors of eight corners a weak classifier at a time: the record's range, top, scale and
// votes are read once for both where both vectors take the lean vote, and the two vectors' votes
// are independent work. Each vector's votes add up as ScoreRowAvx2Unmasked adds them.
SP_AVX2 void ScoreTwo8(const GvsWeakPoints *weaks, MLong count, const Row8 &a, const Row8 &b) {
  const __m256i none = _mm256_setzero_si256();
  const __m256i last = _mm256_set1_epi64x(GVS_SCORE_BINS - 1);
  const __m256i kvA = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a.k));
  const __m256i kvB = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b.k));
  const __m256i kOddA = _mm256_srli_epi64(kvA, 32), kOddB = _mm256_srli_epi64(kvB, 32);
  const uint32_t mostA = FitMost8(kvA), mostB = FitMost8(kvB);
  const uint32_t mostBoth = mostA < mostB ? mostA : mostB;
  const __m256i limitA = _mm256_set1_epi32(static_cast<int32_t>(mostA)), limitB = _mm256_set1_epi32(static_cast<int32_t>(mostB));
  __m256i accA = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a.scores));
  __m256i accB = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b.scores));
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    const __m256i fA = Feature8<kRowCorners, true>(w, a.origin, none, nullptr, none);
    const __m256i fB = Feature8<kRowCorners, true>(w, b.origin, none, nullptr, none);
    // Both vectors fit where the record's bound lies within both limits, else where every lane's
    // feature does.
    if (w.lean != 0 &&
        (SureToFit(w, mostBoth) ||
         _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_sub_epi32(limitA, _mm256_abs_epi32(fA)),
                                                                _mm256_sub_epi32(limitB, _mm256_abs_epi32(fB))))) == 0)) {
      const LeanRecord lean(w);
      accA = _mm256_add_epi32(accA, lean.Vote(_mm256_mullo_epi32(fA, kvA)));
      accB = _mm256_add_epi32(accB, lean.Vote(_mm256_mullo_epi32(fB, kvB)));
    } else {
      accA = _mm256_add_epi32(accA, VoteFit8(w, fA, kvA, kOddA, mostA, limitA, last));
      accB = _mm256_add_epi32(accB, VoteFit8(w, fB, kvB, kOddB, mostB, limitB, last));
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(a.scores), accA);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(b.scores), accB);
}

// Rows' runs of corners: every run's full vectors of eight, two a weak classifier at a time (the
// last one alone), then each run's last corners as ScoreRowAvx2Unmasked takes a row's.
SP_AVX2 void ScoreRunsAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                           const MLong *n, const MLong *const *k, MLong *const *scores, MLong runs) {
  Row8 v[2];
  int nv = 0;
  for (MLong j = 0; j < runs; ++j)
    for (MLong x = 0; x + 8 <= n[j]; x += 8) {
      v[nv++] = Row8{origin + at[j] + x, k[j] + x, scores[j] + x};
      if (nv == 2) {
        ScoreTwo8(weaks, count, v[0], v[1]);
        nv = 0;
      }
    }
  if (nv == 1) ScoreRowAvx2Unmasked(weaks, count, v[0].origin, v[0].k, 8, v[0].scores);
  for (MLong j = 0; j < runs; ++j) ScoreTailUnmasked(weaks, count, origin + at[j], k[j], n[j], n[j] & ~MLong{7}, scores[j]);
}

SP_AVX2 void ScoreListAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                           const MLong *k, MLong n, MLong *scores) {
  ScoreAvx2<kGathered>(weaks, count, origin, at, k, n, scores);
}

SP_AVX2 void ScoreListLoadedAvx2(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                                 const MLong *k, MLong n, MLong *scores) {
  ScoreAvx2<kLoaded>(weaks, count, origin, at, k, n, scores);
}

// A cascade's step over rows of corners, eight corners of a row at once without masked loads
// (slow on AMD's first Zen cores): each vector's sums and scores loaded whole, the scores of the
// corners not live (and of lanes past the row) taken as 0 so that their sums are stored back as
// they were, the sums converted to floats (rounding to nearest, as the portable cast does) and
// compared with the floor (ordered, as the portable < is). A vector that would reach past the
// arrays' last corner (rows * width) leaves the row's corners from there to the portable step's
// arithmetic, one by one.
SP_AVX2 void CullRowsAvx2(const MLong *scores, MLong *sum, uint32_t *live, MLong rows, MLong width, float floor) {
  const __m256 f = _mm256_set1_ps(floor);
  const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const MLong total = rows * width;
  for (MLong r = 0; r < rows; ++r) {
    const uint32_t bits = live[r];
    uint32_t dead = 0;
    const MLong base = r * width;
    for (MLong x = 0; x < width && (bits >> x) != 0; x += 8) {
      const uint32_t eight = (bits >> x) & 0xFFu;
      if (eight == 0) continue;
      const MLong c = base + x;
      if (c + 8 > total) {
        for (uint32_t b = eight; b != 0; b &= b - 1) {
          const MLong i = __builtin_ctz(b);
          sum[c + i] += scores[c + i];
          dead |= static_cast<uint32_t>(static_cast<float>(sum[c + i]) < floor) << (x + i);
        }
        continue;
      }
      const __m256i on = _mm256_cmpeq_epi32(
          _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(eight)), laneBit), laneBit);
      const __m256i add = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(scores + c)), on);
      const __m256i s = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sum + c)), add);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(sum + c), s);
      const __m256 below = _mm256_cmp_ps(_mm256_cvtepi32_ps(s), f, _CMP_LT_OQ);
      dead |= (static_cast<uint32_t>(_mm256_movemask_ps(below)) & eight) << x;
    }
    live[r] = bits & ~dead;
  }
}

// ---- AVX-512: sixteen corners ----

#define SP_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
// The steps of a vote, inlined into the loops over the weak classifiers: a call there spills every
// live vector register around it (all are the caller's to save).
#define SP_AVX512_INLINE __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline)) inline

// Every lane: the masked forms of the operations, which give GCC no undefined source operand to
// warn of.
constexpr __mmask8 kAll8 = 0xFF;

// Bins as above for eight products r in 64-bit lanes, with mask registers for the comparisons
// (the last bin from max up by a comparison with max itself).
SP_AVX512 inline __m512i Bins8(__m512i r, __m512i minv, __m512i maxv, __m512i scale, __m512i last) {
  const __mmask8 geMax = _mm512_cmpge_epi64_mask(r, maxv);
  const __mmask8 gtMin = _mm512_cmpgt_epi64_mask(r, minv);
  __m512i b = _mm512_maskz_srli_epi64(kAll8, _mm512_maskz_mul_epu32(kAll8, _mm512_sub_epi64(r, minv), scale), 26);
  b = _mm512_maskz_min_epi64(gtMin, b, last);
  return _mm512_mask_mov_epi64(b, geMax, last);
}

// The vote of weak classifier w for sixteen corners, as Vote does for eight. The scale's
// products take the low halves of its lanes alone: it is broadcast as 32-bit elements.
SP_AVX512 inline __m512i Vote16(const GvsWeakPoints &w, __m512i f, __m512i kv, __m512i kOdd, __m512i last) {
  const __m512i minv = _mm512_set1_epi64(w.min), maxv = _mm512_set1_epi64(w.max);
  const __m512i scale = _mm512_set1_epi32(w.scale);
  const __m512i even = Bins8(_mm512_maskz_mul_epi32(kAll8, f, kv), minv, maxv, scale, last);
  const __m512i odd = Bins8(_mm512_maskz_mul_epi32(kAll8, _mm512_maskz_srli_epi64(kAll8, f, 32), kOdd), minv, maxv, scale, last);
  // The odd corners' bins (the low halves of odd's lanes) into the odd 32-bit lanes by one
  // shuffle that swaps the halves of each 64-bit lane.
  const __m512i bins = _mm512_mask_shuffle_epi32(even, 0xAAAA, odd, _MM_PERM_CDAB);
  // The vote: bins 0..31 looked up across the table's two halves by one permutation.
  return _mm512_permutex2var_epi32(_mm512_loadu_si512(w.table), bins, _mm512_loadu_si512(w.table + 16));
}

constexpr __mmask16 kAll16 = 0xFFFF;

// The largest feature magnitude whose products with factors kv all fit 32 bits: |f| |k| <= 2^31 - 1
// for every lane's k (all when every k is 0), as a scalar (most) and in every lane (limit).
struct FitLimit16 {
  uint32_t most;
  __m512i limit;
};

SP_AVX512 inline FitLimit16 FitLimit(__m512i kv) {
  const __m512i a = _mm512_maskz_abs_epi32(kAll16, kv);
  __m512i m = _mm512_maskz_max_epu32(kAll16, a, _mm512_maskz_shuffle_i32x4(kAll16, a, a, 0x4E));
  m = _mm512_maskz_max_epu32(kAll16, m, _mm512_maskz_shuffle_i32x4(kAll16, m, m, 0xB1));
  m = _mm512_maskz_max_epu32(kAll16, m, _mm512_maskz_shuffle_epi32(kAll16, m, _MM_PERM_BADC));
  m = _mm512_maskz_max_epu32(kAll16, m, _mm512_maskz_shuffle_epi32(kAll16, m, _MM_PERM_CDAB));
  const uint32_t kmax = static_cast<uint32_t>(_mm512_cvtsi512_si32(m));
  const uint32_t most = kmax == 0 ? UINT32_MAX : 0x7FFFFFFFu / kmax;
  return FitLimit16{most, _mm512_set1_epi32(static_cast<int32_t>(most))};
}

// The vote of weak classifier w as Vote16 gives it, in 32-bit lanes where that is exact: where w
// is narrow and every lane's feature is within the limit (FitLimit of kv; without a test where the
// record's bound lies within it, SureToFit), the response f k fits 32 bits and so does scale
// (r - min) inside the range, so one 32-bit product each forms the same bins; otherwise Vote16.
SP_AVX512_INLINE __m512i VoteFit16(const GvsWeakPoints &w, __m512i f, __m512i kv, __m512i kOdd, const FitLimit16 &fit,
                                   __m512i last) {
  if (w.narrow == 0 ||
      (!SureToFit(w, fit.most) && _mm512_cmpgt_epu32_mask(_mm512_maskz_abs_epi32(kAll16, f), fit.limit) != 0))
    return Vote16(w, f, kv, kOdd, last);
  const __m512i last32 = _mm512_set1_epi32(GVS_SCORE_BINS - 1);
  const __m512i minv = _mm512_set1_epi32(w.min), maxv = _mm512_set1_epi32(w.max);
  const __m512i r = _mm512_mullo_epi32(f, kv);
  const __mmask16 geMax = _mm512_cmpge_epi32_mask(r, maxv);
  const __mmask16 gtMin = _mm512_cmpgt_epi32_mask(r, minv);
  // r - min wraps to its true value (below 2^32) where r > min; the product as unsigned.
  const __m512i scaled = _mm512_mullo_epi32(_mm512_sub_epi32(r, minv), _mm512_set1_epi32(w.scale));
  __m512i bins = _mm512_maskz_min_epu32(gtMin, _mm512_maskz_srli_epi32(kAll16, scaled, 26), last32);
  bins = _mm512_mask_mov_epi32(bins, geMax, last32);
  return _mm512_permutex2var_epi32(_mm512_loadu_si512(w.table), bins, _mm512_loadu_si512(w.table + 16));
}

// The values at offset off of the sixteen corners of a row at origin + lane (lanes off the mask
// read nothing, 0).
struct RowCorners16 {
  const MDWord *origin;
  __mmask16 mask;
  SP_AVX512 __m512i operator()(int32_t off) const { return _mm512_maskz_loadu_epi32(mask, origin + off); }
};

// The values at offset off of sixteen corners that run across kRows rows of a window: the lanes of
// mask[s] lie on one row, lane j at base[s] + j (one masked load each).
template <int kRows>
struct WindowCorners16 {
  const MDWord *base[kRows];
  __mmask16 mask[kRows];
  SP_AVX512 __m512i operator()(int32_t off) const {
    __m512i v = _mm512_maskz_loadu_epi32(mask[0], base[0] + off);
    for (int s = 1; s < kRows; ++s) v = _mm512_mask_loadu_epi32(v, mask[s], base[s] + off);
    return v;
  }
};

// The feature value of w, whose layout is kForm, at sixteen corners whose values at an offset
// corners(off) reads, as Feature8 forms it.
template <int32_t kForm, typename Corners>
SP_AVX512_INLINE __m512i FeatureOf16(const GvsWeakPoints &w, const Corners &corners) {
#define SP_C(p) corners(w.off[p])
  if constexpr (kForm == GVS_FORM_TWO) {
    const __m512i a = _mm512_sub_epi32(_mm512_add_epi32(SP_C(0), SP_C(1)), _mm512_add_epi32(SP_C(2), SP_C(3)));
    const __m512i b = _mm512_sub_epi32(SP_C(4), SP_C(5));
    return _mm512_add_epi32(a, _mm512_add_epi32(b, b));
  } else if constexpr (kForm == GVS_FORM_THREE) {
    const __m512i a = _mm512_sub_epi32(_mm512_add_epi32(SP_C(0), SP_C(1)), _mm512_add_epi32(SP_C(2), SP_C(3)));
    const __m512i b = _mm512_sub_epi32(_mm512_add_epi32(SP_C(4), SP_C(5)), _mm512_add_epi32(SP_C(6), SP_C(7)));
    return _mm512_add_epi32(a, _mm512_add_epi32(b, b));
  } else if constexpr (kForm == GVS_FORM_FOUR) {
    const __m512i a = _mm512_add_epi32(_mm512_add_epi32(SP_C(0), SP_C(1)), _mm512_add_epi32(SP_C(2), SP_C(3)));
    const __m512i b = _mm512_add_epi32(_mm512_add_epi32(SP_C(4), SP_C(5)), _mm512_add_epi32(SP_C(6), SP_C(7)));
    const __m512i c = SP_C(8);
    const __m512i c2 = _mm512_add_epi32(c, c);
    return _mm512_add_epi32(_mm512_sub_epi32(a, _mm512_add_epi32(b, b)), _mm512_add_epi32(c2, c2));
  } else {
    __m512i f = _mm512_setzero_si512();
    for (int32_t p = 0; p < w.n; ++p) f = _mm512_add_epi32(f, _mm512_mullo_epi32(_mm512_set1_epi32(w.wt[p]), SP_C(p)));
    return f;
  }
#undef SP_C
}

// The feature value of w at sixteen corners by its layout.
template <typename Corners>
SP_AVX512_INLINE __m512i Feature16(const GvsWeakPoints &w, const Corners &corners) {
  switch (w.form) {
    case GVS_FORM_TWO:
      return FeatureOf16<GVS_FORM_TWO>(w, corners);
    case GVS_FORM_THREE:
      return FeatureOf16<GVS_FORM_THREE>(w, corners);
    case GVS_FORM_FOUR:
      return FeatureOf16<GVS_FORM_FOUR>(w, corners);
    default:
      return FeatureOf16<GVS_FORM_ANY>(w, corners);
  }
}

// The feature values of w at two vectors of corners (ca and cb read their values, fa and fb take the
// features): one branch on the layout for both, whose loads and sums then interleave.
template <typename A, typename B>
SP_AVX512_INLINE void FeaturePair16(const GvsWeakPoints &w, const A &ca, const B &cb, __m512i *fa, __m512i *fb) {
  switch (w.form) {
    case GVS_FORM_TWO:
      *fa = FeatureOf16<GVS_FORM_TWO>(w, ca);
      *fb = FeatureOf16<GVS_FORM_TWO>(w, cb);
      return;
    case GVS_FORM_THREE:
      *fa = FeatureOf16<GVS_FORM_THREE>(w, ca);
      *fb = FeatureOf16<GVS_FORM_THREE>(w, cb);
      return;
    case GVS_FORM_FOUR:
      *fa = FeatureOf16<GVS_FORM_FOUR>(w, ca);
      *fb = FeatureOf16<GVS_FORM_FOUR>(w, cb);
      return;
    default:
      *fa = FeatureOf16<GVS_FORM_ANY>(w, ca);
      *fb = FeatureOf16<GVS_FORM_ANY>(w, cb);
      return;
  }
}

// Corners of a row's last vector that go to the eight-lane kernel, and at most how many of them
// are scored one by one instead: the wide vector's operations cost what sixteen lanes cost however
// few of them are in use, which the point windows' widths (9 to 19 corners) leave mostly idle.
constexpr MLong kNarrowTail = 8, kScalarTail = 1;

SP_AVX512 void ScoreRowAvx512(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                              MLong *scores) {
  const __m512i last = _mm512_set1_epi64(GVS_SCORE_BINS - 1);
  static_assert(GVS_SCORE_BINS == 32, "a table fills two registers");
  for (MLong x = 0; x < n; x += 16) {
    const MLong lanes = n - x < 16 ? n - x : 16;
    if (lanes <= kScalarTail) {
      gvs_score_row_c(weaks, count, origin + x, k + x, lanes, scores + x);
      break;
    }
    if (lanes <= kNarrowTail) {
      ScoreRowAvx2(weaks, count, origin + x, k + x, lanes, scores + x);
      break;
    }
    const __mmask16 mask = __mmask16((1u << lanes) - 1u);
    // Corners past the row's end have k = 0 and read nothing: every lane's bin stays in the table.
    const __m512i kv = _mm512_maskz_loadu_epi32(mask, k + x);
    const __m512i kOdd = _mm512_maskz_srli_epi64(kAll8, kv, 32);
    const FitLimit16 limit = FitLimit(kv);
    __m512i acc = _mm512_maskz_loadu_epi32(mask, scores + x);
    for (MLong i = 0; i < count; ++i) {
      const GvsWeakPoints &w = weaks[i];
      acc = _mm512_add_epi32(acc, VoteFit16(w, Feature16(w, RowCorners16{origin + x, mask}), kv, kOdd, limit, last));
    }
    _mm512_mask_storeu_epi32(scores + x, mask, acc);
  }
}

// The narrow tail of a window: n corners of one row, as the row kernel takes a row's last ones.
SP_AVX512 void ScoreNarrow(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const MLong *k, MLong n,
                           MLong *scores) {
  if (n <= kScalarTail)
    gvs_score_row_c(weaks, count, origin, k, n, scores);
  else
    ScoreRowAvx2(weaks, count, origin, k, n, scores);
}

// Sixteen corners of a window whose values corners(off) reads, their factors and scores at k and
// scores (lane i at i; lanes off mask have k 0 and are not stored), or, where kHigh is set, lanes 0
// to 7 at k and scores and lanes 8 to 15 at kHigh and scoresHigh (lane i at i - 8): two short runs
// of corners in one vector.
template <typename Corners>
struct Across16 {
  Corners corners;
  __mmask16 mask;
  const MLong *k;
  MLong *scores;
  const MLong *kHigh;
  MLong *scoresHigh;
};

// The lanes of mask from p (lane i at p[i]), or from p and high as Across16 places them.
SP_AVX512 inline __m512i LoadLanes(__mmask16 mask, const MLong *p, const MLong *high) {
  if (high == nullptr) return _mm512_maskz_loadu_epi32(mask, p);
  const __m256i lo = _mm256_maskz_loadu_epi32(__mmask8(mask), p);
  const __m256i hi = _mm256_maskz_loadu_epi32(__mmask8(mask >> 8), high);
  return _mm512_maskz_inserti64x4(kAll8, _mm512_maskz_inserti64x4(kAll8, _mm512_setzero_si512(), lo, 0), hi, 1);
}

SP_AVX512 inline void StoreLanes(__mmask16 mask, MLong *p, MLong *high, __m512i v) {
  if (high == nullptr) {
    _mm512_mask_storeu_epi32(p, mask, v);
    return;
  }
  _mm256_mask_storeu_epi32(p, __mmask8(mask), _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
  _mm256_mask_storeu_epi32(high, __mmask8(mask >> 8), _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
}

// Two vectors of a window's corners a weak classifier at a time: the classifier's range, scale and
// table are read once for both, its layout tested once for both features, and the two vectors' votes
// are independent work. Each vector's votes add up in the same order as one vector at a time.
template <typename A, typename B>
SP_AVX512 inline void ScorePair(const GvsWeakPoints *weaks, MLong count, const Across16<A> &a, const Across16<B> &b) {
  const __m512i last = _mm512_set1_epi64(GVS_SCORE_BINS - 1);
  const __m512i kvA = LoadLanes(a.mask, a.k, a.kHigh), kvB = LoadLanes(b.mask, b.k, b.kHigh);
  const __m512i kOddA = _mm512_maskz_srli_epi64(kAll8, kvA, 32), kOddB = _mm512_maskz_srli_epi64(kAll8, kvB, 32);
  const FitLimit16 limitA = FitLimit(kvA), limitB = FitLimit(kvB);
  __m512i accA = LoadLanes(a.mask, a.scores, a.scoresHigh), accB = LoadLanes(b.mask, b.scores, b.scoresHigh);
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    __m512i fa, fb;
    FeaturePair16(w, a.corners, b.corners, &fa, &fb);
    accA = _mm512_add_epi32(accA, VoteFit16(w, fa, kvA, kOddA, limitA, last));
    accB = _mm512_add_epi32(accB, VoteFit16(w, fb, kvB, kOddB, limitB, last));
  }
  StoreLanes(a.mask, a.scores, a.scoresHigh, accA);
  StoreLanes(b.mask, b.scores, b.scoresHigh, accB);
}

// One vector of a window's corners alone.
template <typename A>
SP_AVX512 inline void ScoreOne(const GvsWeakPoints *weaks, MLong count, const Across16<A> &a) {
  const __m512i last = _mm512_set1_epi64(GVS_SCORE_BINS - 1);
  const __m512i kv = LoadLanes(a.mask, a.k, a.kHigh);
  const __m512i kOdd = _mm512_maskz_srli_epi64(kAll8, kv, 32);
  const FitLimit16 limit = FitLimit(kv);
  __m512i acc = LoadLanes(a.mask, a.scores, a.scoresHigh);
  for (MLong i = 0; i < count; ++i) {
    const GvsWeakPoints &w = weaks[i];
    acc = _mm512_add_epi32(acc, VoteFit16(w, Feature16(w, a.corners), kv, kOdd, limit, last));
  }
  StoreLanes(a.mask, a.scores, a.scoresHigh, acc);
}

// The values at offset off of sixteen corners anywhere in the image, lane j at origin + idx[j],
// gathered (lanes off the mask read nothing, 0).
struct GatherCorners16 {
  const MDWord *origin;
  __m512i idx;
  __mmask16 mask;
  SP_AVX512 __m512i operator()(int32_t off) const {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, _mm512_add_epi32(idx, _mm512_set1_epi32(off)),
                                       origin, 4);
  }
};

SP_AVX512 inline Across16<GatherCorners16> GatherOf(const MDWord *origin, const int32_t *at, const MLong *k,
                                                     MLong *scores, MLong lanes) {
  const __mmask16 mask = __mmask16((1u << lanes) - 1u);
  return Across16<GatherCorners16>{{origin, _mm512_maskz_loadu_epi32(mask, at), mask}, mask, k, scores, nullptr, nullptr};
}

// The list kernel sixteen corners a vector, their values gathered, two vectors a weak classifier at
// a time; a list's last few corners (kNarrowTail or fewer) through the eight-lane list kernel.
SP_AVX512 void ScoreListAvx512(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                               const MLong *k, MLong n, MLong *scores) {
  MLong x = 0;
  for (; n - x > 16 + kNarrowTail; x += 32) {
    const MLong second = n - x - 16 < 16 ? n - x - 16 : 16;
    ScorePair(weaks, count, GatherOf(origin, at + x, k + x, scores + x, 16),
              GatherOf(origin, at + x + 16, k + x + 16, scores + x + 16, second));
  }
  if (n - x > 16) {
    ScoreOne(weaks, count, GatherOf(origin, at + x, k + x, scores + x, 16));
    x += 16;
  }
  if (n - x > kNarrowTail) {
    ScoreOne(weaks, count, GatherOf(origin, at + x, k + x, scores + x, n - x));
  } else if (n > x) {
    ScoreListAvx2(weaks, count, origin, at + x, k + x, n - x, scores + x);
  }
}

// A vector of corners: the rows its lanes cover (lanes m[s] on row s, lane j at base[s] + j), its
// lanes, and its lanes' factors and scores (lane j at k[j] and scores[j]; where kHigh is set, lanes
// 8 to 15 at kHigh[j - 8] and scoresHigh[j - 8], as Across16 places them).
struct WindowVector {
  int rows;
  const MDWord *base[3];
  __mmask16 m[3];
  __mmask16 mask;
  const MLong *k;
  MLong *scores;
  const MLong *kHigh;
  MLong *scoresHigh;
};

template <int kRows>
SP_AVX512 inline Across16<WindowCorners16<kRows>> AcrossOf(const WindowVector &v) {
  Across16<WindowCorners16<kRows>> a{{}, v.mask, v.k, v.scores, v.kHigh, v.scoresHigh};
  for (int s = 0; s < kRows; ++s) a.corners.base[s] = v.base[s], a.corners.mask[s] = v.m[s];
  return a;
}

template <int kRowsA>
SP_AVX512 inline void ScorePairWith(const GvsWeakPoints *weaks, MLong count, const WindowVector &va,
                                    const WindowVector &vb) {
  const auto a = AcrossOf<kRowsA>(va);
  switch (vb.rows) {
    case 1:
      ScorePair(weaks, count, a, AcrossOf<1>(vb));
      break;
    case 2:
      ScorePair(weaks, count, a, AcrossOf<2>(vb));
      break;
    default:
      ScorePair(weaks, count, a, AcrossOf<3>(vb));
      break;
  }
}

// Scores vectors v[0 .. n - 1], two at a time (the last one alone when n is odd).
SP_AVX512 void ScoreVectors(const GvsWeakPoints *weaks, MLong count, const WindowVector *v, MLong n) {
  MLong j = 0;
  for (; j + 1 < n; j += 2) switch (v[j].rows) {
      case 1:
        ScorePairWith<1>(weaks, count, v[j], v[j + 1]);
        break;
      case 2:
        ScorePairWith<2>(weaks, count, v[j], v[j + 1]);
        break;
      default:
        ScorePairWith<3>(weaks, count, v[j], v[j + 1]);
        break;
    }
  if (j < n) switch (v[j].rows) {
      case 1:
        ScoreOne(weaks, count, AcrossOf<1>(v[j]));
        break;
      case 2:
        ScoreOne(weaks, count, AcrossOf<2>(v[j]));
        break;
      default:
        ScoreOne(weaks, count, AcrossOf<3>(v[j]));
        break;
    }
}

// Windows whose rows go one by one through the row kernel: rows narrower than kAcrossMinWidth (a
// vector would span more than three of them). Rows of kOwnVectorMinWidth to 16 corners keep a
// vector each, where one vector a row leaves at most three lanes idle, which cost less than a
// vector's second loads (a vector running over two rows took about 1.2 times one that keeps to one
// row). Either way the vectors go two at a time.
constexpr MLong kAcrossMinWidth = 8, kOwnVectorMinWidth = 13;

SP_AVX512 void ScoreWindowAvx512(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, MLong pitch, MLong nx,
                                 MLong ny, const MLong *k, MLong *scores) {
  if (nx < kAcrossMinWidth) {
    for (MLong r = 0; r < ny; ++r) ScoreRowAvx512(weaks, count, origin + r * pitch, k + r * nx, nx, scores + r * nx);
    return;
  }
  WindowVector v[GVS_SCORE_WINDOW_MAX / kOwnVectorMinWidth + 1];
  MLong nv = 0;
  if (nx >= kOwnVectorMinWidth && nx <= 16) {
    const __mmask16 row = __mmask16((1u << nx) - 1u);
    for (MLong r = 0; r < ny; ++r)
      v[nv++] = WindowVector{1, {origin + r * pitch}, {row}, row, k + r * nx, scores + r * nx, nullptr, nullptr};
    ScoreVectors(weaks, count, v, nv);
    return;
  }
  const MLong n = nx * ny;
  for (MLong i0 = 0; i0 < n; i0 += 16) {
    const MLong lanes = n - i0 < 16 ? n - i0 : 16;
    // The rows the lanes cover: lane j is corner i0 + j, on row (i0 + j) / nx.
    WindowVector &w = v[nv];
    MLong from[4];
    int rows = 0;
    for (MLong j = 0, r = i0 / nx; j < lanes; ++r, ++rows) {
      from[rows] = j;
      w.base[rows] = origin + r * pitch + (i0 + j - r * nx) - j;
      j = (r + 1) * nx - i0;
    }
    from[rows] = lanes;
    if (lanes <= kNarrowTail) {
      // The window's last few corners: each row's part as a row's tail.
      ScoreVectors(weaks, count, v, nv);
      for (int s = 0; s < rows; ++s)
        ScoreNarrow(weaks, count, w.base[s] + from[s], k + i0 + from[s], from[s + 1] - from[s], scores + i0 + from[s]);
      return;
    }
    w.rows = rows;
    w.mask = __mmask16((1u << lanes) - 1u);
    w.k = k + i0;
    w.scores = scores + i0;
    w.kHigh = nullptr;
    w.scoresHigh = nullptr;
    for (int s = 0; s < rows; ++s) w.m[s] = __mmask16(((1u << from[s + 1]) - 1u) & ~((1u << from[s]) - 1u));
    ++nv;
  }
  ScoreVectors(weaks, count, v, nv);
}

// Rows' runs of corners, two vectors a weak classifier at a time: a run of more than kNarrowTail
// corners one vector, two shorter ones one vector between them (the first in lanes 0 to 7, the
// second in lanes 8 to 15), where each took an eight-lane pass of its own; a short run left over
// a vector alone.
SP_AVX512 void ScoreRunsAvx512(const GvsWeakPoints *weaks, MLong count, const MDWord *origin, const int32_t *at,
                               const MLong *n, const MLong *const *k, MLong *const *scores, MLong runs) {
  WindowVector v[GVS_SCORE_RUNS_MAX];
  MLong nv = 0, held = -1;
  for (MLong j = 0; j < runs; ++j) {
    if (n[j] <= 0) continue;
    const __mmask16 mask = __mmask16((1u << n[j]) - 1u);
    if (n[j] > kNarrowTail) {
      v[nv++] = WindowVector{1, {origin + at[j]}, {mask}, mask, k[j], scores[j], nullptr, nullptr};
    } else if (held < 0) {
      held = j;
      continue;
    } else {
      const __mmask16 lo = __mmask16((1u << n[held]) - 1u), hi = __mmask16(mask << 8);
      v[nv++] = WindowVector{2, {origin + at[held], origin + at[j] - 8}, {lo, hi}, __mmask16(lo | hi), k[held],
                             scores[held], k[j], scores[j]};
      held = -1;
    }
    if (nv == GVS_SCORE_RUNS_MAX) {
      ScoreVectors(weaks, count, v, nv);
      nv = 0;
    }
  }
  if (held >= 0) {
    const __mmask16 mask = __mmask16((1u << n[held]) - 1u);
    v[nv++] = WindowVector{1, {origin + at[held]}, {mask}, mask, k[held], scores[held], nullptr, nullptr};
  }
  ScoreVectors(weaks, count, v, nv);
}

// A cascade's step over rows of corners, sixteen corners of a row at once: the live ones' sums
// loaded, added to and stored under the row's live bits, converted to floats and compared with the
// floor (the conversion rounds to nearest as the portable cast does; the comparison is ordered,
// as the portable < is).
SP_AVX512 void CullRowsAvx512(const MLong *scores, MLong *sum, uint32_t *live, MLong rows, MLong width, float floor) {
  const __m512 f = _mm512_set1_ps(floor);
  for (MLong r = 0; r < rows; ++r) {
    const uint32_t bits = live[r];
    uint32_t dead = 0;
    for (int half = 0; half < 2; ++half) {
      const __mmask16 m = __mmask16(bits >> (16 * half));
      if (m == 0) continue;
      const MLong c = r * width + 16 * half;
      const __m512i s = _mm512_maskz_add_epi32(m, _mm512_maskz_loadu_epi32(m, sum + c), _mm512_maskz_loadu_epi32(m, scores + c));
      _mm512_mask_storeu_epi32(sum + c, m, s);
      dead |= static_cast<uint32_t>(_mm512_mask_cmp_ps_mask(m, _mm512_maskz_cvtepi32_ps(m, s), f, _CMP_LT_OQ)) << (16 * half);
    }
    live[r] = bits & ~dead;
  }
}

}  // namespace

extern "C" GvsCullRowsFn gvs_cull_rows_avx512(void) {
  return gvs_score_row_avx512() != nullptr ? CullRowsAvx512 : nullptr;
}

extern "C" GvsScoreListFn gvs_score_list_avx512(void) {
  return gvs_score_row_avx512() != nullptr ? ScoreListAvx512 : nullptr;
}

extern "C" GvsScoreRunsFn gvs_score_runs_avx512(void) {
  return gvs_score_row_avx512() != nullptr ? ScoreRunsAvx512 : nullptr;
}

extern "C" GvsScoreWindowFn gvs_score_window_avx512(void) {
  __builtin_cpu_init();
  return gvs_score_row_avx512() != nullptr ? ScoreWindowAvx512 : nullptr;
}

extern "C" GvsScoreRowFn gvs_score_row_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? ScoreRowAvx2 : nullptr;
}

extern "C" GvsScoreListFn gvs_score_list_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? ScoreListAvx2 : nullptr;
}

extern "C" GvsScoreRunsFn gvs_score_runs_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? ScoreRunsAvx2 : nullptr;
}

extern "C" GvsCullRowsFn gvs_cull_rows_avx2(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? CullRowsAvx2 : nullptr;
}

extern "C" GvsScoreRowFn gvs_score_row_avx2_unmasked(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? ScoreRowAvx2Unmasked : nullptr;
}

extern "C" GvsScoreListFn gvs_score_list_avx2_loaded(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX2) && __builtin_cpu_supports("avx2") ? ScoreListLoadedAvx2 : nullptr;
}

extern "C" GvsScoreRowFn gvs_score_row_avx512(void) {
  __builtin_cpu_init();
  return MSimdAllows(MSIMD_AVX512) && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                 __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
             ? ScoreRowAvx512
             : nullptr;
}

#else

extern "C" GvsScoreRowFn gvs_score_row_avx2(void) { return nullptr; }
extern "C" GvsScoreRowFn gvs_score_row_avx512(void) { return nullptr; }
extern "C" GvsScoreWindowFn gvs_score_window_avx512(void) { return nullptr; }
extern "C" GvsScoreRunsFn gvs_score_runs_avx512(void) { return nullptr; }
extern "C" GvsScoreListFn gvs_score_list_avx512(void) { return nullptr; }
extern "C" GvsCullRowsFn gvs_cull_rows_avx512(void) { return nullptr; }
extern "C" GvsScoreListFn gvs_score_list_avx2(void) { return nullptr; }
extern "C" GvsScoreListFn gvs_score_list_avx2_loaded(void) { return nullptr; }
extern "C" GvsScoreRowFn gvs_score_row_avx2_unmasked(void) { return nullptr; }
extern "C" GvsScoreRunsFn gvs_score_runs_avx2(void) { return nullptr; }
extern "C" GvsCullRowsFn gvs_cull_rows_avx2(void) { return nullptr; }

#endif
