// Tuned twin of the expression warp's map along a row, AVX-512 (F, DQ and CD), chosen at start-up
// where the processor has them: eight evaluated columns at a time, one in each 64-bit lane.
//
// Every value of the portable map is a 32-bit or 64-bit integer; a lane holds each as its 64-bit
// value (a 32-bit one sign-extended), and a step the portable map casts to 32 bits is cut to its
// low 32 bits and sign-extended again, so every lane holds the integer the portable map computes.
// Products of two 32-bit values are taken whole (vpmuldq), products with a 64-bit factor by the
// 64-bit low product. A weight is found both from the table and by the reciprocal, and the lane
// keeps the one its squared distance asks for; a line pair's weight likewise from its three cases.
// A column whose sums are too large for the single reciprocal (the portable map then scales them
// down step by step) is evaluated by the portable map after the group.
#include "iyg_map.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

// GCC 12's 512-bit intrinsics pass an undefined vector through unmasked forms, which its
// uninitialised-use check reports at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512dq,avx512cd"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512cd")
#endif

namespace iyg {
namespace {

typedef __m512i V;

inline V Set(MInt64 v) { return _mm512_set1_epi64(v); }
inline V Add(V a, V b) { return _mm512_add_epi64(a, b); }
inline V Sub(V a, V b) { return _mm512_sub_epi64(a, b); }
// The (MLong) cast: the low 32 bits, sign-extended.
inline V Cut32(V a) { return _mm512_srai_epi64(_mm512_slli_epi64(a, 32), 32); }
// (MInt64)a * b of two 32-bit values.
inline V Mul32(V a, V b) { return _mm512_mul_epi32(a, b); }

// iygInverse of positive 32-bit values.
inline V Inverse(V a) {
  const V lz = Sub(_mm512_lzcnt_epi64(a), Set(32));
  // (a >> (28 - lz)) & 7 where lz <= 28, else 0 (a shift count beyond 63 gives 0).
  const V idx = _mm512_and_si512(_mm512_srlv_epi64(a, Sub(Set(28), lz)), Set(7));
  const V tab = _mm512_cvtepi32_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(__iyg_rcp_tab)));
  const V y0 = _mm512_slli_epi64(_mm512_permutexvar_epi64(idx, tab), 1);
  const __mmask8 up = _mm512_cmpgt_epi64_mask(lz, Set(16));
  V y = _mm512_mask_blend_epi64(up, _mm512_srav_epi64(y0, Sub(Set(16), lz)),
                                Cut32(_mm512_sllv_epi64(y0, Sub(lz, Set(16)))));
  for (int i = 0; i < 2; ++i) {
    const V e = Cut32(Sub(Set(65536), Cut32(_mm512_srai_epi64(Mul32(y, a), 15))));
    y = Cut32(_mm512_srai_epi64(Mul32(y, e), 15));
  }
  return y;
}

// WeightOfD2 of positive squared distances.
inline V WeightOf(V d2) {
  const __mmask8 inTable =
      _mm512_cmpge_epi64_mask(d2, Set(32768)) & _mm512_cmplt_epi64_mask(d2, Set(4194304));
  const V idx = _mm512_min_epi64(_mm512_srai_epi64(d2, 12), Set(1023));
  const V fromTable = _mm512_cvtepi32_epi64(_mm512_i64gather_epi32(idx, inverseTable, 4));
  const V fromInverse = Inverse(_mm512_min_epi64(d2, Set(0x7FFFFFFF)));
  return _mm512_mask_blend_epi64(inTable, fromInverse, fromTable);
}

// The squared distance as the weight takes it: ((d >> 5)^2 >> 15) plus the row's part.
inline V D2(V d, V rowPart) {
  const V a = _mm512_srai_epi64(d, 5);
  return Add(_mm512_srai_epi64(Mul32(a, a), 15), rowPart);
}

// EdgeWeight of 32-bit distances.
inline V EdgeWeightOf(V dd) {
  const __mmask8 in = _mm512_cmpge_epi64_mask(dd, Set(0)) & _mm512_cmple_epi64_mask(dd, Set(255));
  const V idx = _mm512_maskz_mov_epi64(in, dd);
  return _mm512_cvtepi32_epi64(_mm512_mask_i64gather_epi32(_mm256_setzero_si256(), in, idx, weightTable, 4));
}

void MapColumnsAvx512(const IygTransformContext *ctx, const MapRowTerms *t, MLong x0, MLong *pos) {
  const V X = _mm512_slli_epi64(Add(Set(x0), _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14)), 15);
  const MLong y = t->y;
  V W = _mm512_setzero_si512(), Sx = W, Sy = W;
  for (int i = 0; i < t->np; ++i) {
    const PointPairAA *p = t->pt[i];
    const V w = WeightOf(D2(Sub(X, Set(p->dx)), Set(t->ptD2[i])));
    W = Add(W, w);
    Sx = Add(Sx, Mul32(Set(p->mx), w));
    Sy = Add(Sy, Mul32(Set(p->my), w));
  }
  for (int i = 0; i < t->nl; ++i) {
    const LinePairAA *l = t->ln[i];
    const V fromStart = Sub(X, Set(l->d0x));
    const V ex = _mm512_srai_epi64(fromStart, 15);
    const V u = Cut32(_mm512_srai_epi64(Add(Set(t->lnU[i]), Mul32(Set(l->ux), ex)), 4));
    const V s = Cut32(Add(Set(t->lnS[i]), Mul32(Set(l->nx), ex)));
    const V wStart = WeightOf(D2(fromStart, Set(t->lnD2a[i])));
    const V wEnd = WeightOf(D2(Sub(Set(l->d1x), X), Set(t->lnD2b[i])));
    const V wAcross = WeightOf(D2(s, Set(128)));
    const V w = _mm512_mask_blend_epi64(_mm512_cmplt_epi64_mask(u, _mm512_setzero_si512()),
                                        _mm512_mask_blend_epi64(_mm512_cmpgt_epi64_mask(u, Set(32768)), wAcross, wEnd),
                                        wStart);
    // The point's position on the source line at u along and s across, less the point.
    const V mxq = Add(Add(Set(l->s0x), Mul32(u, Set(l->px))), _mm512_srai_epi64(Mul32(Set(l->mx), s), 15));
    const V myq = Add(Add(Set(l->s0y), Mul32(u, Set(l->py))), _mm512_srai_epi64(Mul32(Set(l->my), s), 15));
    Sx = Add(Sx, _mm512_mullo_epi64(_mm512_srai_epi64(Sub(mxq, X), 15), w));
    Sy = Add(Sy, _mm512_mullo_epi64(_mm512_srai_epi64(Sub(myq, Set(y)), 15), w));
    W = Add(W, w);
  }
  const V B = Add(Add(Set(t->border), EdgeWeightOf(_mm512_srai_epi64(X, 15))),
                  EdgeWeightOf(_mm512_srai_epi64(Sub(Set(ctx->lRightQ), X), 15)));
  const V total = Add(B, W);
  // The columns whose quotients the single reciprocal gives.
  const V lo = Set(-0x3FFFFFFF), hi = Set(0x3FFFFFFF);
  const __mmask8 fits = _mm512_cmple_epi64_mask(Sx, hi) & _mm512_cmpge_epi64_mask(Sx, lo) &
                        _mm512_cmple_epi64_mask(Sy, hi) & _mm512_cmpge_epi64_mask(Sy, lo) &
                        _mm512_cmple_epi64_mask(total, hi);
  const V b = _mm512_max_epi64(total, Set(1));
  const V sh = _mm512_maskz_mov_epi64(_mm512_cmpge_epi64_mask(b, Set(1 << 24)), Set(8));
  const V inv = Inverse(_mm512_srav_epi64(b, sh));
  const V qx = Cut32(_mm512_srai_epi64(Mul32(_mm512_srav_epi64(Sx, sh), inv), 15));
  const V qy = Cut32(_mm512_srai_epi64(Mul32(_mm512_srav_epi64(Sy, sh), inv), 15));
  alignas(32) MLong ox[8], oy[8];
  _mm256_store_si256(reinterpret_cast<__m256i *>(ox), _mm512_cvtepi64_epi32(Add(X, qx)));
  _mm256_store_si256(reinterpret_cast<__m256i *>(oy), _mm512_cvtepi64_epi32(Add(Set(y), qy)));
  for (int k = 0; k < 8; ++k) {
    MLong *p = pos + 4 * k;
    if (fits >> k & 1) {
      p[0] = ox[k];
      p[1] = oy[k];
    } else {
      MapAtColumn(ctx, t, (x0 + 2 * k) << 15, &p[0], &p[1]);
    }
  }
}

}  // namespace
}  // namespace iyg

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

iyg::MapColumnsFn iyg::MapColumnsTuned() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                 __builtin_cpu_supports("avx512cd")
             ? MapColumnsAvx512
             : nullptr;
}

#else

iyg::MapColumnsFn iyg::MapColumnsTuned() { return nullptr; }

#endif
