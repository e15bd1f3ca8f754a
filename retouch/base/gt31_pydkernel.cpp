// Pyramid kernels of the retouch toolkit: 2:1 reduction by a 3 x 3 binomial, 1:2 bilinear
// expansion (rounded, or truncating in the fused analysis and synthesis that work in place on a
// shared level buffer), and the luminance reduce and mask-blended expansion straight from and into
// packed 4:2:2 images. Base pointers are shifted by the callers so that output coordinates equal
// positions in the output-resolution image (see gt31_base.h).
#include <cstring>

#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Taps of one axis of the reduction: first source index, weights (left, centre, right) and count.
struct Taps {
  MLong a;  // first source index read
  MLong n;  // number of taps (1..3)
  MLong w[3];
  MLong sum;
};

// Interior [1 2 1] on 2X-1..2X+1; at X = 0 [1 1] on 0 and 1; at the last output when the source has
// no sample 2X + 1, [1 1] on 2X-1 and 2X.
inline Taps AxisTaps(MLong X, MLong x1, MLong size) {
  const bool right = !(X == x1 - 1 && 2 * x1 > size);
  Taps t;
  if (X == 0) {
    t.a = 0;
    if (right && size > 1) {
      t.n = 2;
      t.w[0] = 1, t.w[1] = 1;
      t.sum = 2;
    } else {
      t.n = 1;
      t.w[0] = 1;
      t.sum = 1;
    }
  } else if (right) {
    t.a = 2 * X - 1;
    t.n = 3;
    t.w[0] = 1, t.w[1] = 2, t.w[2] = 1;
    t.sum = 4;
  } else {
    t.a = 2 * X - 1;
    t.n = 2;
    t.w[0] = 1, t.w[1] = 1;
    t.sum = 2;
  }
  return t;
}

// Luminance byte of pixel column k in a packed row.
inline MLong LumaYuyv(const MByte *row, MLong k) { return row[2 * k]; }
inline MLong LumaY1vy0u(const MByte *row, MLong k) { return row[4 * (k >> 1) + ((k & 1) ? 0 : 2)]; }
inline MByte *LumaPtrYuyv(MByte *row, MLong k) { return row + 2 * k; }
inline MByte *LumaPtrY1vy0u(MByte *row, MLong k) { return row + 4 * (k >> 1) + ((k & 1) ? 0 : 2); }

template <MLong (*Luma)(const MByte *, MLong)>
void ReducePacked(const MByte *src, MLong sp, MLong Ws, MLong Hs, MLong x0, MLong x1, MLong y0, MLong y1, MByte *dst,
                  MLong dp) {
  auto col = [&](MLong c) { return c < 0 ? 0 : (c >= Ws ? Ws - 1 : c); };
  auto rowOf = [&](MLong r) { return src + (ptrdiff_t)(r < 0 ? 0 : (r >= Hs ? Hs - 1 : r)) * sp; };
  for (MLong Y = y0; Y < y1; ++Y) {
    const MByte *r0 = rowOf(2 * Y - 1), *r1 = rowOf(2 * Y), *r2 = rowOf(2 * Y + 1);
    MByte *d = dst + (ptrdiff_t)Y * dp;
    for (MLong X = x0; X < x1; ++X) {
      const MLong c0 = col(2 * X - 1), c1 = col(2 * X), c2 = col(2 * X + 1);
      auto v = [&](const MByte *r) { return Luma(r, c0) + 2 * Luma(r, c1) + Luma(r, c2); };
      d[X] = (MByte)((v(r0) + 2 * v(r1) + v(r2) + 8) >> 4);
    }
  }
}

// Bilinear expansion value at output (X, Y): s(i, j) with i = Y >> 1, j = X >> 1; the neighbour
// beyond the source's last row or column repeats the edge (nothing outside the source is read).
template <bool kRound>
inline MLong ExpandAt(const MByte *src, MLong sp, MLong Ws, MLong Hs, MLong X, MLong Y) {
  const MLong i = Y >> 1, j = X >> 1;
  const MLong i1 = i + 1 < Hs ? i + 1 : i, j1 = j + 1 < Ws ? j + 1 : j;
  const MByte *r0 = src + (ptrdiff_t)i * sp, *r1 = src + (ptrdiff_t)i1 * sp;
  const MLong a = r0[j];
  const bool oddX = X & 1, oddY = Y & 1;
  if (!oddX && !oddY) return a;
  if (oddX && !oddY) return kRound ? (a + r0[j1] + 1) >> 1 : (a + r0[j1]) >> 1;
  if (!oddX && oddY) return kRound ? (a + r1[j] + 1) >> 1 : (a + r1[j]) >> 1;
  if (kRound) return (a + r0[j1] + r1[j] + r1[j1] + 2) >> 2;
  return (((a + r1[j]) >> 1) + ((r0[j1] + r1[j1]) >> 1)) >> 1;
}

inline MLong Blend(MLong E, MLong old, MLong m) { return (E * 256 + 128 + (256 - m) * (old - E)) >> 8; }

// Row by row, the expansion is separable: with V the sum of the two source rows under an output
// row (the same row twice on an even output row), E(2j) = (V(j) + 1) >> 1 and E(2j + 1) =
// (V(j) + V(j1) + 2) >> 2 when rounded; truncating, with V the halved sum, E(2j) = V(j) and
// E(2j + 1) = (V(j) + V(j1)) >> 1; j1 is j + 1, or j on the source's last column. Each output row
// is made in chunks of kChunk source columns into a row of expanded samples, which op then combines
// with the destination.
constexpr MLong kChunk = 256;

template <bool kRound, typename Op>
void ExpandRows(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1, const MByte *src, MLong sp, MLong Ws,
                MLong Hs, Op op) {
  if (x0 >= x1 || y0 >= y1) return;
  uint16_t v[kChunk + 1];
  MByte e[2 * kChunk];
  for (MLong Y = y0; Y < y1; ++Y) {
    const MLong i = Y >> 1, i1 = (Y & 1) && i + 1 < Hs ? i + 1 : i;
    const MByte *r0 = src + (ptrdiff_t)i * sp, *r1 = src + (ptrdiff_t)i1 * sp;
    MByte *d = dst + (ptrdiff_t)Y * dp;
    for (MLong ja = x0 >> 1, jlast = (x1 - 1) >> 1; ja <= jlast; ja += kChunk) {
      const MLong n = Min(kChunk, jlast + 1 - ja);
      for (MLong k = 0; k < n; ++k) {
        const MLong sum = r0[ja + k] + r1[ja + k];
        v[k] = (uint16_t)(kRound ? sum : sum >> 1);
      }
      const MLong jn = ja + n;  // the neighbour of the chunk's last column
      const MLong sumN = jn < Ws ? r0[jn] + r1[jn] : 0;
      v[n] = jn < Ws ? (uint16_t)(kRound ? sumN : sumN >> 1) : v[n - 1];
      for (MLong k = 0; k < n; ++k) {
        if (kRound) {
          e[2 * k] = (MByte)((v[k] + 1) >> 1);
          e[2 * k + 1] = (MByte)((v[k] + v[k + 1] + 2) >> 2);
        } else {
          e[2 * k] = (MByte)v[k];
          e[2 * k + 1] = (MByte)((v[k] + v[k + 1]) >> 1);
        }
      }
      const MLong X0 = Max(x0, 2 * ja), X1 = Min(x1, 2 * jn);
      op(d + X0, e + (X0 - 2 * ja), X1 - X0);
    }
  }
}

// Packed layouts: 2 x 2 groups at even positions take the mask cell nearest their centre (clamped to
// the mask); m <= 1 leaves the group, every larger m blends.
template <MByte *(*LumaPtr)(MByte *, MLong)>
void ExpandPackedByMask(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1, const MByte *src, MLong sp,
                        MLong Ws, MLong Hs, const MByte *mask, MLong mp, MLong mw, MLong mh, MLong cw, MLong ch) {
  x0 &= ~1;
  y0 &= ~1;
  x1 = (x1 + 1) & ~1;
  y1 = (y1 + 1) & ~1;
  for (MLong Y = y0; Y < y1; Y += 2) {
    const MLong mr = Min((Y + ch / 2) / ch, mh - 1);
    const MByte *mrow = mask + (ptrdiff_t)mr * mp;
    for (MLong X = x0; X < x1; X += 2) {
      const MLong m = mrow[Min((X + cw / 2) / cw, mw - 1)];
      if (m <= 1) continue;
      for (MLong dy = 0; dy < 2; ++dy) {
        MByte *row = dst + (ptrdiff_t)(Y + dy) * dp;
        for (MLong dx = 0; dx < 2; ++dx) {
          MByte *p = LumaPtr(row, X + dx);
          const MLong E = ExpandAt<true>(src, sp, Ws, Hs, X + dx, Y + dy);
          *p = (MByte)ClampU8(Blend(E, *p, m));
        }
      }
    }
  }
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31ReduceBlock(MHandle, const MByte *src, MLong sp, MLong Ws, MLong Hs, MLong x0, MLong x1, MLong y0,
                                MLong y1, MByte *dst, MLong dp, MDWord format) {
  if (x0 >= x1 || y0 >= y1 || format != GT31_SAMPLE_U8) return ZGT_OK;
  // Outputs whose taps are [1 2 1] across: all but the first and, when the source has no sample
  // 2X + 1 there, the last.
  const MLong ix0 = Max(x0, 1), ix1 = (2 * x1 > Ws) ? x1 - 1 : x1;
  uint16_t col[2 * kChunk + 1];
  for (MLong Y = y0; Y < y1; ++Y) {
    const Taps ty = AxisTaps(Y, y1, Hs);
    const MByte *r0 = src + (ptrdiff_t)ty.a * sp;
    MByte *d = dst + (ptrdiff_t)Y * dp;
    // The vertical taps once per source column, then [1 2 1] across them; the weights' total is a
    // power of two, so the rounded quotient is a shift.
    const MLong shiftY = ty.sum == 4 ? 2 : ty.sum == 2 ? 1 : 0;
    for (MLong X = ix0; X < ix1; X += kChunk) {
      const MLong n = Min(kChunk, ix1 - X), c0 = 2 * X - 1;
      if (ty.n == 3) {
        // Interior rows, [1 2 1]: one pass over the three rows' columns.
        const MByte *a = r0 + c0, *b = a + sp, *c = b + sp;
        for (MLong k = 0; k < 2 * n + 1; ++k) col[k] = (uint16_t)(a[k] + 2 * b[k] + c[k]);
      } else {
        for (MLong k = 0; k < 2 * n + 1; ++k) {
          MLong h = 0;
          for (MLong r = 0; r < ty.n; ++r) h += ty.w[r] * r0[(ptrdiff_t)r * sp + c0 + k];
          col[k] = (uint16_t)h;
        }
      }
      // Column sums are at most 4 x 255, so the weighted sum with its half (at most 4,088) and the
      // shift stay in 16-bit lanes.
      const int shift = 2 + (int)shiftY;
      const uint16_t half = (uint16_t)(1 << (shift - 1));
      for (MLong k = 0; k < n; ++k)
        d[X + k] = (MByte)((uint16_t)(col[2 * k] + 2 * col[2 * k + 1] + col[2 * k + 2] + half) >> shift);
    }
    // The edge outputs with their own taps.
    for (MLong X = x0; X < x1; ++X) {
      if (X >= ix0 && X < ix1) {
        X = ix1 - 1;
        continue;
      }
      const Taps tx = AxisTaps(X, x1, Ws);
      MLong s = 0;
      for (MLong r = 0; r < ty.n; ++r) {
        const MByte *row = src + (ptrdiff_t)(ty.a + r) * sp + tx.a;
        MLong h = 0;
        for (MLong c = 0; c < tx.n; ++c) h += tx.w[c] * row[c];
        s += ty.w[r] * h;
      }
      const MLong total = tx.sum * ty.sum;
      d[X] = (MByte)((s + total / 2) / total);
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ReduceRect(MHandle hMem, const MByte *src, const MRECT *srcRect, MLong sp, const MRECT *rect,
                               MByte *dst, const MRECT *dstRect, MLong dp, MDWord format) {
  const MLong ox = 2 * dstRect->left - srcRect->left, oy = 2 * dstRect->top - srcRect->top;
  return GT31ReduceBlock(hMem, src + ox + (ptrdiff_t)oy * sp, sp, srcRect->right - 2 * dstRect->left,
                         srcRect->bottom - 2 * dstRect->top, rect->left - dstRect->left, rect->right - dstRect->left,
                         rect->top - dstRect->top, rect->bottom - dstRect->top, dst, dp, format);
}

SP_EXPORT MLong GT31ReduceYBlock_YUYV(const MByte *src, MLong sp, MLong Ws, MLong Hs, MLong x0, MLong x1, MLong y0,
                                      MLong y1, MByte *dst, MLong dp) {
  ReducePacked<LumaYuyv>(src, sp, Ws, Hs, x0, x1, y0, y1, dst, dp);
  return ZGT_OK;
}

SP_EXPORT MLong GT31ReduceYBlock_Y1VY0U(const MByte *src, MLong sp, MLong Ws, MLong Hs, MLong x0, MLong x1,
                                        MLong y0, MLong y1, MByte *dst, MLong dp) {
  ReducePacked<LumaY1vy0u>(src, sp, Ws, Hs, x0, x1, y0, y1, dst, dp);
  return ZGT_OK;
}

SP_EXPORT MLong GT31ExpandBlock(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1, const MByte *src,
                                MLong sp, MLong Ws, MLong Hs, MDWord format) {
  if (format != GT31_SAMPLE_U8) return ZGT_OK;
  ExpandRows<true>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs,
                   [](MByte *d, const MByte *e, MLong n) { std::memcpy(d, e, (size_t)n); });
  return ZGT_OK;
}

SP_EXPORT MLong GT31ExpandRect(MByte *dst, const MRECT *dstRect, MLong dp, const MRECT *rect, const MByte *src,
                               const MRECT *srcRect, MLong sp, MDWord format) {
  if (rect->left >= rect->right || rect->top >= rect->bottom) return ZGT_OK;
  const MLong ox = 2 * srcRect->left - dstRect->left, oy = 2 * srcRect->top - dstRect->top;
  return GT31ExpandBlock(dst + ox + (ptrdiff_t)oy * dp, dp, rect->left - 2 * srcRect->left,
                         rect->right - 2 * srcRect->left, rect->top - 2 * srcRect->top, rect->bottom - 2 * srcRect->top,
                         src, sp, srcRect->right - srcRect->left, srcRect->bottom - srcRect->top, format);
}

SP_EXPORT MLong GT31ExpandBlockByMask(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1, const MByte *src,
                                      MLong sp, MLong Ws, MLong Hs, const MByte *mask, MLong mp, MLong mw, MLong mh,
                                      MLong cw, MLong ch) {
  if (cw < 1 || ch < 1) return ZGT_OK;
  // Whole cells only, laid from (x0, y0); a trailing partial cell stays untouched.
  const MLong cols = x1 / cw - x0 / cw, rows = y1 / ch - y0 / ch;
  for (MLong cy = 0; cy < rows; ++cy) {
    const MLong mr = y0 / ch + cy;
    if (mr < 0 || mr >= mh) continue;
    for (MLong cx = 0; cx < cols; ++cx) {
      const MLong mc = x0 / cw + cx;
      if (mc < 0 || mc >= mw) continue;
      const MLong m = mask[(ptrdiff_t)mr * mp + mc];
      if (m <= 5) continue;
      for (MLong Y = y0 + cy * ch; Y < y0 + (cy + 1) * ch; ++Y) {
        MByte *row = dst + (ptrdiff_t)Y * dp;
        for (MLong X = x0 + cx * cw; X < x0 + (cx + 1) * cw; ++X) {
          const MLong E = ExpandAt<true>(src, sp, Ws, Hs, X, Y);
          row[X] = (MByte)(m >= 250 ? E : ClampU8(Blend(E, row[X], m)));
        }
      }
    }
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31ExpandYBlock_YUYV(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1, const MByte *src,
                                      MLong sp, MLong Ws, MLong Hs, const MByte *mask, MLong mp, MLong mw, MLong mh,
                                      MLong cw, MLong ch) {
  if (cw < 1 || ch < 1 || mw < 1 || mh < 1) return ZGT_OK;
  ExpandPackedByMask<LumaPtrYuyv>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs, mask, mp, mw, mh, cw, ch);
  return ZGT_OK;
}

SP_EXPORT MLong GT31ExpandYBlock_Y1VY0U(MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1,
                                        const MByte *src, MLong sp, MLong Ws, MLong Hs, const MByte *mask, MLong mp,
                                        MLong mw, MLong mh, MLong cw, MLong ch) {
  if (cw < 1 || ch < 1 || mw < 1 || mh < 1) return ZGT_OK;
  ExpandPackedByMask<LumaPtrY1vy0u>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs, mask, mp, mw, mh, cw, ch);
  return ZGT_OK;
}

SP_EXPORT MLong GT31AnalysisBlock(MHandle, MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1,
                                  const MByte *src, MLong sp, MLong Ws, MLong Hs, MDWord format) {
  if (format != GT31_SAMPLE_U8) return ZGT_OK;
  ExpandRows<false>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs, [](MByte *d, const MByte *e, MLong n) {
    for (MLong k = 0; k < n; ++k) d[k] = (MByte)(int8_t)ClampI8((MLong)d[k] - (MLong)e[k]);
  });
  return ZGT_OK;
}

SP_EXPORT MLong GT31AnalysisBlockGain(MHandle, MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1,
                                      const MByte *src, MLong sp, MLong Ws, MLong Hs, MDWord format, MLong gain) {
  if (format != GT31_SAMPLE_U8 || gain < -32768 || gain > 32767) return ZGT_ERR_SAMPLE;
  const int16_t gh = (int16_t)(gain >> 8);
  const uint8_t gl = (uint8_t)(gain & 255);
  // The difference and its clamp in 16 bits, as the product's lanes are, so that one vector width
  // serves the whole step.
  ExpandRows<false>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs, [gh, gl](MByte *__restrict d, const MByte *e, MLong n) {
    for (MLong k = 0; k < n; ++k) {
      const int16_t t = (int16_t)((int16_t)d[k] - (int16_t)e[k]);
      d[k] = Multiplied<false>((MByte)(t < -128 ? -128 : (t > 127 ? 127 : t)), gh, gl);
    }
  });
  return ZGT_OK;
}

SP_EXPORT MLong GT31SynthesisBlock(MHandle, MByte *dst, MLong dp, MLong x0, MLong x1, MLong y0, MLong y1,
                                   const MByte *src, MLong sp, MLong Ws, MLong Hs, MDWord format) {
  if (format != GT31_SAMPLE_U8) return ZGT_OK;
  ExpandRows<false>(dst, dp, x0, x1, y0, y1, src, sp, Ws, Hs, [](MByte *d, const MByte *e, MLong n) {
    for (MLong k = 0; k < n; ++k) d[k] = (MByte)ClampU8((MLong)(int8_t)d[k] + (MLong)e[k]);
  });
  return ZGT_OK;
}

}  // extern "C"
