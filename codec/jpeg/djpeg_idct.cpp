// Dequantisation and inverse DCT at scale 1/1 (AAN 8 x 8), 1/2 (4 x 4), 1/4 (2 x 2) and 1/8 (DC).
//
// Dequantised values carry 8 fraction bits on top of the transform's x8 scale, so a sample is
// (value + 128 << 11) >> 11: the level shift and a truncation, with no rounding term; products
// with the transform's constants are truncated as well. Coefficients are held to +-2047 and
// dequantised and intermediate values to +-2^20, which every legal 8-bit stream stays inside,
// so that no product or sum can overflow 32 bits whatever a corrupt stream holds. Each routine
// clears the coefficients it was given.
#include "jpeg_int.h"

namespace {

constexpr int32_t kLimit = (1 << 20) - 1;
constexpr int32_t kCoefLimit = 2047;
// The level shift, 128 << 11.
constexpr int32_t kBias = 0x40000;

inline int32_t sat(int32_t v) { return v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v); }
// (entry x coefficient) >> 6, the coefficient held to the 8-bit range first.
inline int32_t deq(int32_t q, int16_t c) {
  const int32_t k = c < -kCoefLimit ? -kCoefLimit : (c > kCoefLimit ? kCoefLimit : c);
  int64_t v = (static_cast<int64_t>(q) * k) >> 6;
  return v < -kLimit ? -kLimit : (v > kLimit ? kLimit : static_cast<int32_t>(v));
}
inline MByte clamp255(int32_t v) {
  v = v < 0 ? 0 : v;
  v = v > 255 ? 255 : v;
  return static_cast<MByte>(v);
}
inline int32_t mul(int32_t x, int32_t k) { return (x * k) >> 8; }

inline void fillBlock(MByte *dst, MLong pitch, int n, MByte v) {
  for (int y = 0; y < n; ++y) std::memset(dst + y * pitch, v, static_cast<size_t>(n));
}

// One 8-point AAN step on x[0..7] with stride; inputs must lie within +-2^20 (+ bias for x0).
struct Aan8 {
  int32_t y[8];
  inline void run(int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t x4, int32_t x5, int32_t x6,
                  int32_t x7) {
    int32_t t10 = x0 + x4, t11 = x0 - x4;
    int32_t t13 = x2 + x6;
    int32_t t12 = mul(x2 - x6, 362) - t13;
    int32_t e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
    int32_t z13 = x5 + x3, z10 = x5 - x3, z11 = x1 + x7, z12 = x1 - x7;
    int32_t t7 = z11 + z13;
    int32_t u11 = mul(z11 - z13, 362);
    int32_t z5 = mul(z10 + z12, 473);
    int32_t u10 = mul(z12, 277) - z5;
    int32_t u12 = mul(z10, -669) + z5;
    int32_t t6 = u12 - t7;
    int32_t t5 = u11 - t6;
    int32_t t4 = u10 + t5;
    y[0] = e0 + t7;
    y[7] = e0 - t7;
    y[1] = e1 + t6;
    y[6] = e1 - t6;
    y[2] = e2 + t5;
    y[5] = e2 - t5;
    y[4] = e3 + t4;
    y[3] = e3 - t4;
  }
};

}  // namespace

void JpgDQIDCT8(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last) {
  if (last <= 0) {
    int32_t v = deq(dq[0], coef[0]);
    coef[0] = 0;
    fillBlock(dst, pitch, 8, clamp255((v + kBias) >> 11));
    return;
  }
  int32_t ws[64];
  // Column pass; columns whose AC terms are all zero give a constant column.
  int ncols = last <= 9 ? 4 : 8;
  for (int c = 0; c < ncols; ++c) {
    const int16_t *in = coef + c;
    if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
      int32_t v = deq(dq[c], in[0]);
      for (int y = 0; y < 8; ++y) ws[y * 8 + c] = v;
      continue;
    }
    Aan8 a;
    a.run(deq(dq[c], in[0]), deq(dq[c + 8], in[8]), deq(dq[c + 16], in[16]), deq(dq[c + 24], in[24]),
          deq(dq[c + 32], in[32]), deq(dq[c + 40], in[40]), deq(dq[c + 48], in[48]), deq(dq[c + 56], in[56]));
    for (int y = 0; y < 8; ++y) ws[y * 8 + c] = sat(a.y[y]);
  }
  for (int c = ncols; c < 8; ++c)
    for (int y = 0; y < 8; ++y) ws[y * 8 + c] = 0;
  if (last <= 9) {
    for (int y = 0; y < 4; ++y) std::memset(coef + y * 8, 0, 4 * sizeof(int16_t));
  } else {
    JpgClearBlock(coef);
  }
  // Row pass.
  for (int y = 0; y < 8; ++y) {
    const int32_t *w = ws + y * 8;
    MByte *o = dst + y * pitch;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      std::memset(o, clamp255((w[0] + kBias) >> 11), 8);
      continue;
    }
    Aan8 a;
    a.run(w[0] + kBias, w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    for (int x = 0; x < 8; ++x) o[x] = clamp255(a.y[x] >> 11);
  }
}

namespace {
struct Pt4 {
  int32_t y[4];
  inline void run(int32_t x0, int32_t x1, int32_t x2, int32_t x3) {
    int32_t e0 = x0 + x2, e1 = x0 - x2;
    int32_t o0 = x1 + x3, o1 = mul(x1, 106) - mul(x3, 618);
    y[0] = e0 + o0;
    y[1] = e1 + o1;
    y[2] = e1 - o1;
    y[3] = e0 - o0;
  }
};
}  // namespace

void JpgDQIDCT4(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last) {
  if (last <= 0) {
    int32_t v = deq(dq[0], coef[0]);
    coef[0] = 0;
    fillBlock(dst, pitch, 4, clamp255((v + kBias) >> 11));
    return;
  }
  int32_t ws[16];
  for (int c = 0; c < 4; ++c) {
    Pt4 p;
    p.run(deq(dq[c], coef[c]), deq(dq[c + 8], coef[c + 8]), deq(dq[c + 16], coef[c + 16]),
          deq(dq[c + 24], coef[c + 24]));
    for (int y = 0; y < 4; ++y) ws[y * 4 + c] = sat(p.y[y]);
  }
  // The block decoder may have stored positions beyond the 4 x 4 corner: clear the whole block.
  JpgClearBlock(coef);
  for (int y = 0; y < 4; ++y) {
    const int32_t *w = ws + y * 4;
    Pt4 p;
    p.run(w[0] + kBias, w[1], w[2], w[3]);
    MByte *o = dst + y * pitch;
    for (int x = 0; x < 4; ++x) o[x] = clamp255(p.y[x] >> 11);
  }
}

void JpgDQIDCT2(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last) {
  int32_t d0 = deq(dq[0], coef[0]);
  if (last <= 0) {
    coef[0] = 0;
    fillBlock(dst, pitch, 2, clamp255((d0 + kBias) >> 11));
    return;
  }
  int32_t d1 = deq(dq[1], coef[1]), d8 = deq(dq[8], coef[8]), d9 = deq(dq[9], coef[9]);
  JpgClearBlock(coef);
  int32_t A = d0 + kBias + d8, B = d1 + d9, C = d0 + kBias - d8, D = d1 - d9;
  dst[0] = clamp255((A + B) >> 11);
  dst[1] = clamp255((A - B) >> 11);
  dst[pitch] = clamp255((C + D) >> 11);
  dst[pitch + 1] = clamp255((C - D) >> 11);
}

void JpgDQIDCT1(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last) {
  (void)pitch;
  dst[0] = JpgIdct1Sample(coef, dq, last);
}

const JpgIdctFn jpg_idct_tbl[4] = {JpgDQIDCT8, JpgDQIDCT4, JpgDQIDCT2, JpgDQIDCT1};

// ---- 8 x 8 transform in vector lanes ----
//
// The column pass runs on all eight columns at once (one lane per column), the row pass on all
// eight rows at once after a transpose. The compiler maps the lanes onto the target's vector
// unit, or onto plain registers where it has none; the arithmetic is the same either way.

void JpgDecCheckFastDequant(const int32_t *dq, MBool *fast) {
  MBool ok = MTrue;
  for (int i = 0; i < 64; ++i)
    if (dq[i] < 0 || (dq[i] >> 6) > JPG_DQ_FAST_MAX) ok = MFalse;
  *fast = ok;
}

namespace {

#include "djpeg_idct_lanes.h"

// One 8-point step on four lanes: x[i] holds input i of four independent transforms.
inline void aan8(const v4i *x, v4i *y) {
  v4i t10 = x[0] + x[4], t11 = x[0] - x[4];
  v4i t13 = x[2] + x[6];
  v4i t12 = vmul(x[2] - x[6], 362) - t13;
  v4i e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  v4i z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  v4i t7 = z11 + z13;
  v4i u11 = vmul(z11 - z13, 362);
  v4i z5 = vmul(z10 + z12, 473);
  v4i u10 = vmul(z12, 277) - z5;
  v4i u12 = vmul(z10, -669) + z5;
  v4i t6 = u12 - t7;
  v4i t5 = u11 - t6;
  v4i t4 = u10 + t5;
  y[0] = e0 + t7;
  y[7] = e0 - t7;
  y[1] = e1 + t6;
  y[6] = e1 - t6;
  y[2] = e2 + t5;
  y[5] = e2 - t5;
  y[4] = e3 + t4;
  y[3] = e3 - t4;
}

}  // namespace

static JpgIdctFastFn s_ChooseIdct8Fast() {
  JpgIdctFastFn f = JpgIdct8FastAvx2();
  return f ? f : JpgDQIDCT8Fast;
}
const JpgIdctFastFn jpg_idct8_fast = s_ChooseIdct8Fast();

static JpgIdctFastFn s_ChooseIdct4Fast() {
  JpgIdctFastFn f = JpgIdct4FastAvx2();
  return f ? f : JpgDQIDCT4Fast;
}
const JpgIdctFastFn jpg_idct4_fast = s_ChooseIdct4Fast();

static JpgIdctPairFn s_ChooseIdct4Pair() {
  JpgIdctPairFn f = JpgIdct4PairAvx2();
  return f ? f : JpgDQIDCT4PairFast;
}
const JpgIdctPairFn jpg_idct4_pair = s_ChooseIdct4Pair();

void JpgDQIDCT4PairFast(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq) {
  JpgDQIDCT4Fast(dst, a, pitch, dq);
  JpgDQIDCT4Fast(dst + 4, b, pitch, dq);
}

static JpgIdctPairFn s_ChooseIdct2Pair() {
  JpgIdctPairFn f = JpgIdct2PairAvx2();
  return f ? f : JpgDQIDCT2PairFast;
}
const JpgIdctPairFn jpg_idct2_pair = s_ChooseIdct2Pair();

void JpgDQIDCT2PairFast(MByte *dst, int16_t *a, int16_t *b, MLong pitch, const int32_t *dq) {
  s_Idct2PairLanes(dst, a, b, pitch, dq);
}

void JpgDQIDCT4Fast(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct4Lanes(dst, coef, pitch, dq, s_StoreColumns4);
}

MBool JpgDecNarrowDequant(const int32_t *dq) {
  for (int i = 0; i < 64; ++i)
    if (dq[i] < 0 || dq[i] > JPG_DQ_NARROW_MAX) return MFalse;
  return MTrue;
}

static JpgIdctFastFn s_ChooseIdct8Narrow() {
  JpgIdctFastFn f = JpgIdct8NarrowAvx2();
  return f ? f : JpgDQIDCT8Narrow;
}
const JpgIdctFastFn jpg_idct8_narrow = s_ChooseIdct8Narrow();
const JpgIdct8PairFn jpg_idct8_pair = JpgIdct8PairAvx512();
const JpgIdct8PairFn jpg_idct8_pair_narrow = JpgIdct8PairNarrowAvx512();

// The 8 x 8 lane transform; Narrow: the table is within JPG_DQ_NARROW_MAX, one product per
// dequantised value (the same value as vdeq's two).
template <bool Narrow>
static inline void s_Idct8Lanes(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  // ws[v * 8 + c]: column pass output, row v, column c.
  alignas(16) int32_t ws[64];
  for (int half = 0; half < 2; ++half) {
    v4i x[8], y[8];
    for (int u = 0; u < 8; ++u) {
      const int16_t *cp = coef + 8 * u + 4 * half;
      v4i c = {cp[0], cp[1], cp[2], cp[3]};
      v4i q;
      std::memcpy(&q, dq + 8 * u + 4 * half, sizeof(q));
      const v4i k = vsat(c, kCoefLimit);
      if constexpr (Narrow) x[u] = vsat((q * k) >> 6, kLimit);  // no overflow within the table limits
      else x[u] = vsat(vdeq(q, k), kLimit);
    }
    aan8(x, y);
    for (int v = 0; v < 8; ++v) {
      v4i t = vsat(y[v], kLimit);
      std::memcpy(ws + 8 * v + 4 * half, &t, sizeof(t));
    }
  }
  JpgClearBlock(coef);
  // Row pass: lanes are four rows at a time; x[k] gathers column k of those rows.
  for (int half = 0; half < 2; ++half) {
    v4i x[8], y[8];
    const int32_t *w = ws + 32 * half;
    for (int k = 0; k < 8; ++k) x[k] = v4i{w[k], w[8 + k], w[16 + k], w[24 + k]};
    x[0] += splat(kBias);
    aan8(x, y);
    alignas(16) int32_t out[32];
    for (int k = 0; k < 8; ++k) {
      v4i v = vmin(vmax(y[k] >> 11, splat(0)), splat(255));
      std::memcpy(out + 4 * k, &v, sizeof(v));
    }
    for (int r = 0; r < 4; ++r) {
      MByte *o = dst + (4 * half + r) * pitch;
      for (int k = 0; k < 8; ++k) o[k] = static_cast<MByte>(out[4 * k + r]);
    }
  }
}

void JpgDQIDCT8Fast(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct8Lanes<false>(dst, coef, pitch, dq);
}

void JpgDQIDCT8Narrow(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq) {
  s_Idct8Lanes<true>(dst, coef, pitch, dq);
}
