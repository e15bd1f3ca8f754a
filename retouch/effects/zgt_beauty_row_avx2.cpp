// The tuned twin of the skin complexion's row kernel: eight packed pairs at a time, one pair in
// each 32-bit lane of an AVX2 vector, the same integer steps as the portable kernel in 32-bit
// lanes (every product stays below 2^31 at the strengths the twin takes), chosen at start-up
// where the processor has AVX2. A pair with both weights 0 keeps its four bytes; the pairs that
// do not fill a vector go to the portable kernel.
#include "zgt_beauty_row.h"


#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

typedef __m256i I32x8;

inline I32x8 Set(MLong v) { return _mm256_set1_epi32(v); }
inline I32x8 Mul(I32x8 a, I32x8 b) { return _mm256_mullo_epi32(a, b); }
inline I32x8 ClampU8(I32x8 v) { return _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(v, Set(255))); }
// max(0, 120 - |d|): the step towards the target never turns into one away from it.
inline I32x8 Closeness(I32x8 d) { return _mm256_max_epi32(_mm256_setzero_si256(), _mm256_sub_epi32(Set(120), _mm256_abs_epi32(d))); }
inline I32x8 Select(I32x8 keep, I32x8 take, I32x8 where) { return _mm256_blendv_epi8(keep, take, where); }
inline I32x8 Positive(I32x8 v) { return _mm256_cmpgt_epi32(v, _mm256_setzero_si256()); }

inline I32x8 WhitenAndPull(I32x8 Y, I32x8 m, I32x8 ws, I32x8 q, I32x8 yt) {
  const I32x8 a = _mm256_srai_epi32(Mul(m, ws), 8), a2 = _mm256_srai_epi32(Mul(Y, a), 8);
  const I32x8 white = ClampU8(_mm256_srai_epi32(_mm256_add_epi32(Mul(Y, _mm256_sub_epi32(Set(256), a2)), _mm256_slli_epi32(a2, 8)), 8));
  const I32x8 Y1 = Select(Y, white, Positive(a));
  const I32x8 p = _mm256_srai_epi32(Mul(m, q), 8);
  const I32x8 step = Mul(Mul(Closeness(_mm256_sub_epi32(Y1, yt)), _mm256_srai_epi32(Mul(Y1, p), 8)), _mm256_sub_epi32(yt, Y1));
  const I32x8 Y2 = Select(Y1, ClampU8(_mm256_add_epi32(Y1, _mm256_srai_epi32(step, 15))), Positive(p));
  // Black keeps its luminance.
  return Select(Y2, Y, _mm256_cmpeq_epi32(Y, _mm256_setzero_si256()));
}

inline I32x8 PullChroma(I32x8 c, I32x8 target, I32x8 pc) {
  const I32x8 d = _mm256_sub_epi32(target, c);
  return ClampU8(_mm256_add_epi32(c, _mm256_srai_epi32(Mul(Mul(pc, d), Closeness(_mm256_sub_epi32(c, target))), 15)));
}

void BeautyRowAvx2(const GT31BeautyRow *r) {
  // The pair's bytes relative to its lowest one.
  MByte *base = r->y0;
  if (r->y1 < base) base = r->y1;
  if (r->u < base) base = r->u;
  if (r->v < base) base = r->v;
  const I32x8 sy0 = Set((MLong)(8 * (r->y0 - base))), sy1 = Set((MLong)(8 * (r->y1 - base)));
  const I32x8 su = Set((MLong)(8 * (r->u - base))), sv = Set((MLong)(8 * (r->v - base)));
  const I32x8 byte = Set(255), ws = Set(r->ws), q = Set(r->q), yt = Set(r->yt), ut = Set(r->ut), vt = Set(r->vt);
  const I32x8 chroma = r->chroma ? Set(-1) : _mm256_setzero_si256();
  MLong k = 0;
  for (; k + 8 <= r->pairs; k += 8) {
    MByte *at = base + 4 * k;
    const I32x8 px = _mm256_loadu_si256(reinterpret_cast<const I32x8 *>(at));
    const I32x8 m1 = _mm256_loadu_si256(reinterpret_cast<const I32x8 *>(r->w0 + k));
    const I32x8 m2 = _mm256_loadu_si256(reinterpret_cast<const I32x8 *>(r->w1 + k));
    const I32x8 any = _mm256_or_si256(Positive(m1), Positive(m2));
    if (_mm256_testz_si256(any, any)) continue;
    const I32x8 Y0 = _mm256_and_si256(_mm256_srlv_epi32(px, sy0), byte);
    const I32x8 Y1 = _mm256_and_si256(_mm256_srlv_epi32(px, sy1), byte);
    const I32x8 U = _mm256_and_si256(_mm256_srlv_epi32(px, su), byte);
    const I32x8 V = _mm256_and_si256(_mm256_srlv_epi32(px, sv), byte);
    const I32x8 nY0 = WhitenAndPull(Y0, m1, ws, q, yt), nY1 = WhitenAndPull(Y1, m2, ws, q, yt);
    // pc = q * ((m1 + m2) >> 1) / 100: at most 100 x 255, where x * 5243 >> 19 is x / 100.
    const I32x8 pc = _mm256_srli_epi32(Mul(Mul(q, _mm256_srai_epi32(_mm256_add_epi32(m1, m2), 1)), Set(5243)), 19);
    const I32x8 pull = _mm256_and_si256(chroma, Positive(pc));
    const I32x8 nU = Select(U, PullChroma(U, ut, pc), pull), nV = Select(V, PullChroma(V, vt, pc), pull);
    const I32x8 out = _mm256_or_si256(_mm256_or_si256(_mm256_sllv_epi32(nY0, sy0), _mm256_sllv_epi32(nY1, sy1)),
                                      _mm256_or_si256(_mm256_sllv_epi32(nU, su), _mm256_sllv_epi32(nV, sv)));
    _mm256_storeu_si256(reinterpret_cast<I32x8 *>(at), Select(px, out, any));
  }
  if (k < r->pairs) {
    GT31BeautyRow rest = *r;
    rest.y0 += 4 * k, rest.y1 += 4 * k, rest.u += 4 * k, rest.v += 4 * k;
    rest.w0 += k, rest.w1 += k, rest.pairs -= k;
    GT31BeautyRow_C(&rest);
  }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

extern "C" GT31BeautyRowFn GT31BeautyRowTuned(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? BeautyRowAvx2 : nullptr;
}

#else

extern "C" GT31BeautyRowFn GT31BeautyRowTuned(void) { return nullptr; }

#endif
