// NEON twins of the warp's two YUYV rows for 32-bit ARM: the x86 twins' steps (iyg_rows_avx2.cpp)
// four columns at a time, the Q15 products in 64-bit lanes. The slim face's group of four is left
// to the portable evaluations when a sample reads a pixel the group itself writes, as there.
#include "iyg_radial.h"

#if defined(__ARM_NEON) && !defined(__aarch64__)

#include <arm_neon.h>

#include <initializer_list>

namespace iyg {
namespace {

typedef int32x4_t V;
typedef uint32x4_t M;

inline V Set(MLong v) { return vdupq_n_s32(v); }
inline V Shr15(V a) { return vshrq_n_s32(a, 15); }
inline V Frac(V a) { return vandq_s32(a, Set(0x7FFF)); }
inline V Clamp(V v, MLong lo, MLong hi) { return vmaxq_s32(Set(lo), vminq_s32(v, Set(hi))); }

// Mul15 in every lane: bits 15 to 46 of the 64-bit product.
inline V Mul15v(V a, V b) {
  const int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(b));
  const int64x2_t hi = vmull_s32(vget_high_s32(a), vget_high_s32(b));
  return vcombine_s32(vmovn_s64(vshrq_n_s64(lo, 15)), vmovn_s64(vshrq_n_s64(hi, 15)));
}

// Four 32-bit reads at byte offsets from base.
inline V Gather(const MByte *base, V at) {
  MLong o[4], w[4];
  vst1q_s32(o, at);
  for (int i = 0; i < 4; ++i) __builtin_memcpy(&w[i], base + o[i], 4);
  return vld1q_s32(w);
}

struct Sample {
  V q, r0, r1, fy;
};

struct Img {
  const MByte *src;
  MLong pitch, w, h;
};

// The bilinear luma of four samples: each row's bytes 0 and 2 at column min(max(X, 0), W - 2)
// are columns X and X + 1; a column held at the first (last) pixel takes byte 0 (byte 2) twice.
inline V Luma(const Img &im, const Sample &t) {
  const V X = Shr15(t.q), fx = Frac(t.q);
  const V col = Clamp(X, 0, im.w - 2);
  const V at = vaddq_s32(col, col), pitch = Set(im.pitch);
  const V d0 = Gather(im.src, vmlaq_s32(at, t.r0, pitch)), d1 = Gather(im.src, vmlaq_s32(at, t.r1, pitch));
  const M atEnd = vcgtq_s32(X, Set(im.w - 2)), before = vcltq_s32(X, Set(0));
  const V byte = Set(0xFF);
  const V a0 = vandq_s32(d0, byte), a2 = vandq_s32(vshrq_n_s32(d0, 16), byte);
  const V c0 = vandq_s32(d1, byte), c2 = vandq_s32(vshrq_n_s32(d1, 16), byte);
  const V a = vbslq_s32(atEnd, a2, a0), b = vbslq_s32(before, a0, a2);
  const V c = vbslq_s32(atEnd, c2, c0), e = vbslq_s32(before, c0, c2);
  const V top = vmlaq_s32(vshlq_n_s32(a, 15), fx, vsubq_s32(b, a));
  const V bottom = vmlaq_s32(vshlq_n_s32(c, 15), fx, vsubq_s32(e, c));
  return vandq_s32(Shr15(vaddq_s32(top, Mul15v(vsubq_s32(bottom, top), t.fy))), byte);
}

// The four bytes of the source pixel pair holding each sample's column, in its first row.
inline V ChromaPairs(const Img &im, const Sample &t) {
  const V X = Clamp(Shr15(t.q), 0, im.w - 1);
  return Gather(im.src, vmlaq_s32(vshlq_n_s32(vshrq_n_s32(X, 1), 2), t.r0, Set(im.pitch)));
}

// Writes four pixels from an even column on (lanes in order, or reversed for a mirrored span):
// each lane's luma; on chroma rows each odd pixel's pair chroma, in this row and the next.
inline void Put(MByte *row, MByte *next, V luma, V pairs, bool chroma, bool reversed) {
  MLong l[4], c[4];
  vst1q_s32(l, luma);
  vst1q_s32(c, pairs);
  for (int k = 0; k < 4; ++k) {
    const int i = reversed ? 3 - k : k;
    row[2 * k] = (MByte)l[i];
    if (!chroma || !(k & 1)) continue;
    const MByte u = (MByte)(c[i] >> 8), v = (MByte)(c[i] >> 24);
    row[2 * k - 1] = u;
    row[2 * k + 1] = v;
    if (next) {
      next[2 * k - 1] = u;
      next[2 * k + 1] = v;
    }
  }
}

inline M AnyEq(V a, V b, M acc) { return vorrq_u32(acc, vceqq_s32(a, b)); }
inline bool Any(M m) {
  const uint32x2_t h = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return (vget_lane_u32(h, 0) | vget_lane_u32(h, 1)) != 0;
}

// Four evaluations from column x0 (even): false, writing nothing, when one of them reads a pixel
// the group writes.
template <int O>
bool Group(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, const Img &im, MLong x0,
           bool chroma) {
  const MLong W = s.w, H = s.h, row = r.row, up = H - 1 - row;
  static const MLong kLane[4] = {0, 1, 2, 3};
  const V k = vaddq_s32(Set(x0 - W / 2), vld1q_s32(kLane));
  const V xq = vmulq_s32(Set(c->stepX), vaddq_s32(k, Set(1)));
  const V off = vmulq_s32(Set(r.unit), k);
  const V r2 = vaddq_s32(Set(r.y2), Mul15v(xq, xq));
  const V t = vsubq_s32(Set(32768), r2), m = Mul15v(t, xq);
  const V centre = Set(W / 2 << 15), mirror = Set((W - 1) << 15), one = Set(1);
  auto held = [H](V v) { return Clamp(v, 0, H - 1); };
  Sample lo, lom, hi, him;
  if constexpr (O == 1) {
    const V qa = vaddq_s32(vaddq_s32(centre, Mul15v(m, Set(r.cLow))), off);
    const V v = vsubq_s32(Set(r.vBase), Mul15v(r2, Set(r.ya)));
    const V Y = vaddq_s32(Set(H / 2), Shr15(v)), fy = Frac(v);
    const V qb = vaddq_s32(vaddq_s32(centre, Mul15v(m, Set(r.cHigh))), off);
    const V Yu = vaddq_s32(Set(H - H / 2), Shr15(vnegq_s32(v)));
    lo = {qa, held(Y), held(vaddq_s32(Y, one)), fy};
    lom = {vsubq_s32(mirror, qa), lo.r0, lo.r1, fy};
    hi = {qb, held(Yu), held(vsubq_s32(Yu, one)), fy};
    him = {vsubq_s32(mirror, qb), hi.r0, hi.r1, fy};
  } else {
    const V yb = Set(r.yb);
    const V qa = vaddq_s32(vaddq_s32(centre, Mul15v(m, Set(r.ax))), off);
    const V vA = vaddq_s32(Set(r.vBase), Mul15v(vaddq_s32(vshrq_n_s32(xq, 1), Set(19661)), Mul15v(t, yb)));
    const V vB = vsubq_s32(vA, Mul15v(m, yb));
    const V vx = O == 2 ? vA : vB, vm = O == 2 ? vB : vA;
    const V nx = vnegq_s32(vx), nm = vnegq_s32(vm);
    const V Yx = vaddq_s32(Set(H / 2), Shr15(vx)), Ym = vaddq_s32(Set(H / 2), Shr15(vm));
    const V Ux = vaddq_s32(Set(H - 1 - H / 2), Shr15(nx)), Um = vaddq_s32(Set(H - 1 - H / 2), Shr15(nm));
    lo = {qa, held(Yx), held(vaddq_s32(Yx, one)), Frac(vx)};
    lom = {vsubq_s32(mirror, qa), held(Ym), held(vaddq_s32(Ym, one)), Frac(vm)};
    hi = {qa, held(Ux), held(vaddq_s32(Ux, one)), Frac(nx)};
    him = {vsubq_s32(mirror, qa), held(Um), held(vaddq_s32(Um, one)), Frac(nm)};
  }
  // The pixels the group writes: columns x0 to x0 + 3 and their mirrors W - 4 - x0 to W - 1 - x0
  // in the row and its mirror, on chroma rows also their pairs' chroma there and below them.
  M hit = vdupq_n_u32(0);
  const V vRow = Set(row), vUp = Set(up);
  for (const Sample *p : {&lo, &lom, &hi, &him}) {
    const V X = Shr15(p->q);
    const V c0 = Clamp(X, 0, W - 1), c1 = Clamp(vaddq_s32(X, one), 0, W - 1);
    const M inX = vandq_u32(vcgtq_s32(c1, Set(x0 - 1)), vcltq_s32(c0, Set(x0 + 4)));
    const M inM = vandq_u32(vcgtq_s32(c1, Set(W - 5 - x0)), vcltq_s32(c0, Set(W - x0)));
    M rows = AnyEq(p->r0, vRow, AnyEq(p->r0, vUp, AnyEq(p->r1, vRow, vceqq_s32(p->r1, vUp))));
    if (chroma) rows = AnyEq(p->r0, Set(row + 1), AnyEq(p->r0, Set(up + 1), rows));
    hit = vorrq_u32(hit, vandq_u32(rows, vorrq_u32(inX, inM)));
  }
  if (Any(hit)) return false;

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
  const ptrdiff_t xs = 2 * (ptrdiff_t)x0, ms = 2 * (ptrdiff_t)(W - 4 - x0);
  Put(rowLo + xs, nextLo ? nextLo + xs : nullptr, Llo, Clo, chroma, false);
  Put(rowLo + ms, nextLo ? nextLo + ms : nullptr, Llom, Clom, chroma, true);
  Put(rowHi + xs, nextHi ? nextHi + xs : nullptr, Lhi, Chi, chroma, false);
  Put(rowHi + ms, nextHi ? nextHi + ms : nullptr, Lhim, Chim, chroma, true);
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
  const Img im{s.p0, s.pitch0, W, s.h};
  for (; x + 4 <= end; x += 4)
    if (!Group<O>(s, d, c, r, im, x, chroma)) SlimChunkyColumns(s, d, c, r, O, x, x + 4);
  if (x < end) SlimChunkyColumns(s, d, c, r, O, x, end);
}

void SlimRowNeon(const View &s, const View &d, const IygDistortion *c, const SlimRow &r, MLong orient) {
  if (orient == 1)
    Row<1>(s, d, c, r);
  else if (orient == 2)
    Row<2>(s, d, c, r);
  else
    Row<3>(s, d, c, r);
}

void SampleRowNeon(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos) {
  const Img im{s.p0, s.pitch0, s.w, s.h};
  MByte *dRow = d.p0 + (ptrdiff_t)y * d.pitch0;
  MLong x = x0;
  for (; x + 4 <= x1; x += 4) {
    const int32x4x2_t p = vld2q_s32(pos + 2 * (x - x0));  // x positions, y positions
    const V j = Shr15(p.val[1]);
    const Sample t{p.val[0], Clamp(j, 0, s.h - 1), Clamp(vaddq_s32(j, Set(1)), 0, s.h - 1), Frac(p.val[1])};
    Put(dRow + 2 * x, nullptr, Luma(im, t), ChromaPairs(im, t), true, false);
  }
  if (x < x1) SampleChunkyColumns(s, d, y, x, x1, pos + 2 * (x - x0));
}

}  // namespace

SlimChunkyRowFn SlimChunkyRowNeon() { return SlimRowNeon; }
SampleChunkyRowFn SampleChunkyRowNeon() { return SampleRowNeon; }

}  // namespace iyg

#else

iyg::SlimChunkyRowFn iyg::SlimChunkyRowNeon() { return nullptr; }
iyg::SampleChunkyRowFn iyg::SampleChunkyRowNeon() { return nullptr; }

#endif
