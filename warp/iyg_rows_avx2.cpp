// Tuned twins of two warp rows on YUYV images, AVX2, chosen at start-up where the processor has
// it: one column in each 32-bit lane, the same integer steps as the portable rows (the Q15
// products taken in 64-bit lanes).
//
// The slim face's row: eight columns of the walk at a time. The walk runs in place, and an
// evaluation may read pixels that an earlier evaluation of the same row wrote. A group of eight
// evaluations reads all its samples before it writes, so a group that reads a pixel the group
// itself writes (the luma of its columns in the row and the mirrored row, on chroma rows also
// their pairs' chroma there and in the rows below them) is left to the portable evaluations, one
// after another. Every other group reads pixels that earlier groups wrote or that no evaluation
// has written yet, as the portable walk does at that point, so the order of its reads and writes
// cannot change a byte. The first column when W / 2 is odd and the columns that do not fill a
// group also go to the portable evaluations.
//
// The expression warp's sampling of a row at mapped positions: eight columns at a time from an
// even column, into a destination apart from the source.
#include "iyg_radial.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <initializer_list>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace iyg {
namespace {

typedef __m256i V;

inline V Set(MLong v) { return _mm256_set1_epi32(v); }
inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V And(V a, MLong m) { return _mm256_and_si256(a, Set(m)); }
inline V Shr15(V a) { return _mm256_srai_epi32(a, 15); }
inline V Frac(V a) { return And(a, 0x7FFF); }

// Mul15 in every lane: bits 15 to 46 of the 64-bit product, as the portable (MLong) cast keeps.
inline V Mul15v(V a, V b) {
  const V even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 15);
  const V odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 17);
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// Eight 32-bit reads at byte offsets from base, one load each (on the processor measured, faster
// than the gather instruction).
inline V Gather(const MByte *base, V at) {
  alignas(32) MLong o[8];
  _mm256_store_si256(reinterpret_cast<V *>(o), at);
  MLong w[8];
  for (int i = 0; i < 8; ++i) __builtin_memcpy(&w[i], base + o[i], 4);
  return _mm256_loadu_si256(reinterpret_cast<const V *>(w));
}

inline V HoldRow(V r, V hi) { return _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(r, hi)); }

// One destination's samples: the source column (Q15), its two source rows (held) and the weight
// towards the second row.
struct Sample {
  V q, r0, r1, fy;
};

// Image constants of a row's groups.
struct Img {
  const MByte *src;
  V pitch, lastCol, lastPair;  // source pitch, W - 1, W - 2
};

// The bilinear luma of eight samples. Each row's two luma bytes come in one 32-bit read at
// column min(max(X, 0), W - 2): bytes 0 and 2 are columns X and X + 1 inside the row; a column
// held at the first (last) pixel takes byte 0 (byte 2) twice.
inline V Luma(const Img &im, const Sample &t) {
  const V X = Shr15(t.q), fx = Frac(t.q);
  const V col = _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(X, im.lastPair));
  const V at = Add(col, col);
  const V d0 = Gather(im.src, Add(_mm256_mullo_epi32(t.r0, im.pitch), at));
  const V d1 = Gather(im.src, Add(_mm256_mullo_epi32(t.r1, im.pitch), at));
  const V atEnd = _mm256_cmpgt_epi32(X, im.lastPair), before = _mm256_cmpgt_epi32(_mm256_setzero_si256(), X);
  const V a0 = And(d0, 0xFF), a2 = And(_mm256_srli_epi32(d0, 16), 0xFF);
  const V c0 = And(d1, 0xFF), c2 = And(_mm256_srli_epi32(d1, 16), 0xFF);
  const V a = _mm256_blendv_epi8(a0, a2, atEnd), b = _mm256_blendv_epi8(a2, a0, before);
  const V c = _mm256_blendv_epi8(c0, c2, atEnd), e = _mm256_blendv_epi8(c2, c0, before);
  const V top = Add(_mm256_slli_epi32(a, 15), _mm256_mullo_epi32(fx, Sub(b, a)));
  const V bottom = Add(_mm256_slli_epi32(c, 15), _mm256_mullo_epi32(fx, Sub(e, c)));
  return And(Shr15(Add(top, Mul15v(Sub(bottom, top), t.fy))), 0xFF);
}

// The four bytes of the source pixel pair that holds each sample's column, in its first row.
inline V ChromaPairs(const Img &im, const Sample &t) {
  const V X = _mm256_max_epi32(_mm256_setzero_si256(), _mm256_min_epi32(Shr15(t.q), im.lastCol));
  const V at = _mm256_slli_epi32(_mm256_srli_epi32(X, 1), 2);
  return Gather(im.src, Add(_mm256_mullo_epi32(t.r0, im.pitch), at));
}

// The low 32 bits of each 64-bit lane, in order.
inline __m128i LowHalves(V v) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
}

inline V Reversed(V v) { return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

// Writes eight pixels from an even column on: lane i's luma to pixel i; on chroma rows each odd
// lane's pair chroma to its pixel pair, in this row and the next (when there is one).
inline void Put(MByte *row, MByte *next, V luma, V pairs, bool chroma) {
  // Per pixel pair: the first luma in byte 0, the second in byte 2.
  const __m128i lum = LowHalves(_mm256_or_si256(luma, _mm256_srli_epi64(luma, 16)));
  __m128i *at = reinterpret_cast<__m128i *>(row);
  if (!chroma) {
    const __m128i keep = _mm_and_si128(_mm_loadu_si128(at), _mm_set1_epi32((int)0xFF00FF00u));
    _mm_storeu_si128(at, _mm_or_si128(keep, lum));
    return;
  }
  // The odd lane's chroma bytes 1 and 3, moved into the pair's 32 bits.
  const __m128i ch = _mm_and_si128(LowHalves(_mm256_srli_epi64(pairs, 32)), _mm_set1_epi32((int)0xFF00FF00u));
  _mm_storeu_si128(at, _mm_or_si128(lum, ch));
  if (next) {
    __m128i *n = reinterpret_cast<__m128i *>(next);
    const __m128i keep = _mm_and_si128(_mm_loadu_si128(n), _mm_set1_epi32(0x00FF00FF));
    _mm_storeu_si128(n, _mm_or_si128(keep, ch));
  }
}

inline V AnyEq(V a, V b, V acc) { return _mm256_or_si256(acc, _mm256_cmpeq_epi32(a, b)); }

// Eight evaluations from column x0 (even): false, writing nothing, when one of them reads a row
// that this row's evaluations write.
template <int O>
bool Group(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, const Img &im, MLong x0,
           bool chroma) {
  const MLong W = s.w, H = s.h, row = r.row, up = H - 1 - row;
  const V k = Add(Set(x0 - W / 2), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const V xq = _mm256_mullo_epi32(Set(c->stepX), Add(k, Set(1)));
  const V off = _mm256_mullo_epi32(Set(r.unit), k);
  const V r2 = Add(Set(r.y2), Mul15v(xq, xq));
  const V t = Sub(Set(32768), r2), m = Mul15v(t, xq);
  const V centre = Set(W / 2 << 15), mirror = Set((W - 1) << 15), lastRow = Set(H - 1), one = Set(1);
  Sample lo, lom, hi, him;
  if constexpr (O == 1) {
    const V qa = Add(Add(centre, Mul15v(m, Set(r.cLow))), off);
    const V v = Sub(Set(r.vBase), Mul15v(r2, Set(r.ya)));
    const V Y = Add(Set(H / 2), Shr15(v)), fy = Frac(v);
    const V qb = Add(Add(centre, Mul15v(m, Set(r.cHigh))), off);
    const V Yu = Add(Set(H - H / 2), Shr15(Sub(_mm256_setzero_si256(), v)));
    lo = {qa, HoldRow(Y, lastRow), HoldRow(Add(Y, one), lastRow), fy};
    lom = {Sub(mirror, qa), lo.r0, lo.r1, fy};
    hi = {qb, HoldRow(Yu, lastRow), HoldRow(Sub(Yu, one), lastRow), fy};
    him = {Sub(mirror, qb), hi.r0, hi.r1, fy};
  } else {
    const V yb = Set(r.yb);
    const V qa = Add(Add(centre, Mul15v(m, Set(r.ax))), off);
    const V vA = Add(Set(r.vBase), Mul15v(Add(_mm256_srai_epi32(xq, 1), Set(19661)), Mul15v(t, yb)));
    const V vB = Sub(vA, Mul15v(m, yb));
    const V vx = O == 2 ? vA : vB, vm = O == 2 ? vB : vA;
    const V nx = Sub(_mm256_setzero_si256(), vx), nm = Sub(_mm256_setzero_si256(), vm);
    const V Yx = Add(Set(H / 2), Shr15(vx)), Ym = Add(Set(H / 2), Shr15(vm));
    const V Ux = Add(Set(H - 1 - H / 2), Shr15(nx)), Um = Add(Set(H - 1 - H / 2), Shr15(nm));
    lo = {qa, HoldRow(Yx, lastRow), HoldRow(Add(Yx, one), lastRow), Frac(vx)};
    lom = {Sub(mirror, qa), HoldRow(Ym, lastRow), HoldRow(Add(Ym, one), lastRow), Frac(vm)};
    hi = {qa, HoldRow(Ux, lastRow), HoldRow(Add(Ux, one), lastRow), Frac(nx)};
    him = {Sub(mirror, qa), HoldRow(Um, lastRow), HoldRow(Add(Um, one), lastRow), Frac(nm)};
  }
  // The pixels the group writes: columns x0 to x0 + 7 and their mirrors W - 8 - x0 to W - 1 - x0
  // in the row and its mirror, on chroma rows also their pairs' chroma there and in the rows
  // below them. A sample on those rows but outside those columns reads what the portable walk
  // reads there at this point: pixels earlier groups wrote or pixels no evaluation has written.
  V hit = _mm256_setzero_si256();
  const V vRow = Set(row), vUp = Set(up);
  const V lastCol = Set(W - 1), zero = _mm256_setzero_si256();
  const V xLo = Set(x0 - 1), xHi = Set(x0 + 8), mLo = Set(W - 9 - x0), mHi = Set(W - x0);
  for (const Sample *p : {&lo, &lom, &hi, &him}) {
    const V X = Shr15(p->q);
    const V c0 = _mm256_max_epi32(zero, _mm256_min_epi32(X, lastCol));
    const V c1 = _mm256_max_epi32(zero, _mm256_min_epi32(Add(X, one), lastCol));
    // c0 <= c1: the columns c0 .. c1 meet a written span when c1 > lo - 1 and c0 < hi + 1.
    const V inX = _mm256_and_si256(_mm256_cmpgt_epi32(c1, xLo), _mm256_cmpgt_epi32(xHi, c0));
    const V inM = _mm256_and_si256(_mm256_cmpgt_epi32(c1, mLo), _mm256_cmpgt_epi32(mHi, c0));
    V rows = AnyEq(p->r0, vRow, AnyEq(p->r0, vUp, AnyEq(p->r1, vRow, _mm256_cmpeq_epi32(p->r1, vUp))));
    if (chroma) rows = AnyEq(p->r0, Set(row + 1), AnyEq(p->r0, Set(up + 1), rows));
    hit = _mm256_or_si256(hit, _mm256_and_si256(rows, _mm256_or_si256(inX, inM)));
  }
  if (!_mm256_testz_si256(hit, hit)) return false;

  const V Llo = Luma(im, lo), Llom = Luma(im, lom), Lhi = Luma(im, hi), Lhim = Luma(im, him);
  V Clo = Llo, Clom = Llo, Chi = Llo, Chim = Llo;
  if (chroma) {
    Clo = ChromaPairs(im, lo);
    Clom = ChromaPairs(im, lom);
    Chi = ChromaPairs(im, hi);
    Chim = ChromaPairs(im, him);
  }
  MByte *rowLo = d.p0 + (ptrdiff_t)row * d.pitch0, *rowHi = d.p0 + (ptrdiff_t)up * d.pitch0;
  MByte *nextLo = row + 1 < d.h ? rowLo + d.pitch0 : nullptr, *nextHi = up + 1 < d.h ? rowHi + d.pitch0 : nullptr;
  const ptrdiff_t xs = 2 * (ptrdiff_t)x0, ms = 2 * (ptrdiff_t)(W - 8 - x0);
  // The portable order: the row, then its mirror row (the same row when H is odd and this is
  // the middle one; the mirror row's writes come last there).
  Put(rowLo + xs, nextLo ? nextLo + xs : nullptr, Llo, Clo, chroma);
  Put(rowLo + ms, nextLo ? nextLo + ms : nullptr, Reversed(Llom), Reversed(Clom), chroma);
  Put(rowHi + xs, nextHi ? nextHi + xs : nullptr, Lhi, Chi, chroma);
  Put(rowHi + ms, nextHi ? nextHi + ms : nullptr, Reversed(Lhim), Reversed(Chim), chroma);
  return true;
}

template <int O>
void Row(const View &s, const View &d, const IygDistortion *c, const SlimRow &r) {
  const MLong W = s.w, stepX = c->stepX;
  const bool chroma = SlimChromaRow<Lay::Chunky>(r.row);
  const MLong end = SlimRowEnd(W, stepX, r.y2);
  MLong x = W / 2;
  if ((x & 1) && x < end) {
    SlimChunkyColumns(s, d, c, r, O, x, x + 1);
    ++x;
  }
  const Img im{s.p0, Set(s.pitch0), Set(W - 1), Set(W - 2)};
  for (; x + 8 <= end; x += 8)
    if (!Group<O>(s, d, c, r, im, x, chroma)) SlimChunkyColumns(s, d, c, r, O, x, x + 8);
  if (x < end) SlimChunkyColumns(s, d, c, r, O, x, end);
}

// The expression warp's row y from column x0 (even) up to x1: positions pos[2 k], pos[2 k + 1]
// (Q15 x and y) for column x0 + k.
void SampleRowAvx2(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos) {
  const Img im{s.p0, Set(s.pitch0), Set(s.w - 1), Set(s.w - 2)};
  const V lastRow = Set(s.h - 1), one = Set(1);
  MByte *dRow = d.p0 + (ptrdiff_t)y * d.pitch0;
  MLong x = x0;
  for (; x + 8 <= x1; x += 8) {
    const MLong *p = pos + 2 * (x - x0);
    // Columns' x and y positions apart: lanes 0 to 7 from the pairs' first and second values.
    const V a = _mm256_loadu_si256(reinterpret_cast<const V *>(p));
    const V b = _mm256_loadu_si256(reinterpret_cast<const V *>(p + 8));
    const V evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const V pa = _mm256_permutevar8x32_epi32(a, evens), pb = _mm256_permutevar8x32_epi32(b, evens);
    const V sx = _mm256_permute2x128_si256(pa, pb, 0x20), sy = _mm256_permute2x128_si256(pa, pb, 0x31);
    const V j = Shr15(sy);
    const Sample t{sx, HoldRow(j, lastRow), HoldRow(Add(j, one), lastRow), Frac(sy)};
    Put(dRow + 2 * x, nullptr, Luma(im, t), ChromaPairs(im, t), true);
  }
  if (x < x1) SampleChunkyColumns(s, d, y, x, x1, pos + 2 * (x - x0));
}

void SlimRowAvx2(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong orient) {
  if (orient == 1)
    Row<1>(s, d, c, r);
  else if (orient == 2)
    Row<2>(s, d, c, r);
  else
    Row<3>(s, d, c, r);
}

}  // namespace
}  // namespace iyg

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

iyg::SlimChunkyRowFn iyg::SlimChunkyRowTuned() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? SlimRowAvx2 : nullptr;
}

iyg::SampleChunkyRowFn iyg::SampleChunkyRowTuned() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? SampleRowAvx2 : nullptr;
}

#else

iyg::SlimChunkyRowFn iyg::SlimChunkyRowTuned() { return SlimChunkyRowNeon(); }
iyg::SampleChunkyRowFn iyg::SampleChunkyRowTuned() { return SampleChunkyRowNeon(); }

#endif
