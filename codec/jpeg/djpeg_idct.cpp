// Dequantisation and inverse DCT at scale 1/1 (AAN 8 x 8), 1/2 (4 x 4), 1/4 (2 x 2) and 1/8 (DC).
//
// Dequantised values carry 8 fraction bits on top of the transform's x8 scale, so a sample is
// (value + bias) >> 11. Coefficients and intermediate values are saturated to +-2^20, which
// every legal 8-bit stream stays inside, so that no product or sum can overflow 32 bits whatever
// a corrupt stream holds. Each routine clears the coefficients it was given.
#include "jpeg_int.h"

namespace {

constexpr int32_t kLimit = (1 << 20) - 1;
// Level shift (128 << 11) plus rounding to nearest.
constexpr int32_t kBias = (128 << 11) + (1 << 10);

inline int32_t sat(int32_t v) { return v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v); }
inline int32_t deq(int32_t q, int16_t c) {
  int64_t v = (static_cast<int64_t>(q) * c) >> 6;
  return v < -kLimit ? -kLimit : (v > kLimit ? kLimit : static_cast<int32_t>(v));
}
inline MByte clamp255(int32_t v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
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
    std::memset(coef, 0, 64 * sizeof(int16_t));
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
  std::memset(coef, 0, 64 * sizeof(int16_t));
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
  std::memset(coef, 0, 64 * sizeof(int16_t));
  int32_t A = d0 + kBias + d8, B = d1 + d9, C = d0 + kBias - d8, D = d1 - d9;
  dst[0] = clamp255((A + B) >> 11);
  dst[1] = clamp255((A - B) >> 11);
  dst[pitch] = clamp255((C + D) >> 11);
  dst[pitch + 1] = clamp255((C - D) >> 11);
}

void JpgDQIDCT1(MByte *dst, int16_t *coef, MLong pitch, const int32_t *dq, int last) {
  (void)pitch;
  int64_t v = (static_cast<int64_t>(dq[0]) * coef[0] + 256) >> 9;
  if (last > 0) std::memset(coef, 0, 64 * sizeof(int16_t));
  else coef[0] = 0;
  dst[0] = static_cast<MByte>(v < -128 ? 0 : (v > 127 ? 255 : v + 128));
}

const JpgIdctFn jpg_idct_tbl[4] = {JpgDQIDCT8, JpgDQIDCT4, JpgDQIDCT2, JpgDQIDCT1};
