// Shrinking of the detection input into the grey working image and its candidate mask, and
// the bilinear resampling of pyramid levels, all in 16.16 fixed point.
//
// Destination index i samples the source at (step >> 1) - 32768 + i * step, that is
// (i + 0.5) * factor - 0.5 pixels; a negative position takes the first pixel, a position at or
// past the last index the last pixel. Results are truncated, never rounded.
#include <cmath>
#include <cstring>

#include "fd_image.h"

namespace {

// One axis of the sampling grid: the pair of source indices and the 16-bit fraction.
struct Tap {
  MLong i0;
  MLong i1;
  MLong frac;
};

MLong fixed_step(double factor) { return static_cast<MLong>(factor * 65536.0 + 0.5); }

// Tap of destination index i on an axis of srcLen pixels.
inline Tap tap_at(MLong i, int64_t start, int64_t step, MLong srcLen) {
  const MLong last = srcLen - 1;
  const int64_t pos = start + int64_t(i) * step;
  if (pos < 0) return {0, 0, 0};
  if ((pos >> 16) >= last) return {last, last, 0};
  const MLong p = static_cast<MLong>(pos >> 16);
  return {p, p + 1, static_cast<MLong>(pos & 0xFFFF)};
}

inline MLong lerp16(MLong a, MLong b, MLong t) { return ((a << 16) + t * (b - a)) >> 16; }

inline MLong sample(const MByte *src, MLong pitch, MLong stride, const Tap &tx, const Tap &ty) {
  const MByte *r0 = src + int64_t(ty.i0) * pitch;
  const MByte *r1 = src + int64_t(ty.i1) * pitch;
  const MLong h0 = lerp16(r0[tx.i0 * stride], r0[tx.i1 * stride], tx.frac);
  const MLong h1 = lerp16(r1[tx.i0 * stride], r1[tx.i1 * stride], tx.frac);
  return lerp16(h0, h1, ty.frac);
}

// The grey of the 24-bit colour path from its sampled B, G and R.
inline MLong bgr_grey(MLong b, MLong g, MLong r) { return (117 * b + 601 * g + 306 * r) >> 10; }

// The grey working pixel that mode 1 writes at input taps (tx, ty).
inline MLong grey_pixel(const FdGreySource &g, const Tap &tx, const Tap &ty) {
  if (g.bgr)
    return bgr_grey(sample(g.plane + 0, g.pitch, 3, tx, ty), sample(g.plane + 1, g.pitch, 3, tx, ty),
                    sample(g.plane + 2, g.pitch, 3, tx, ty));
  return sample(g.plane, g.pitch, g.stride, tx, ty);
}
inline Tap grey_tap(const FdGreySource &g, MLong i, MLong len) {
  return tap_at(i, (g.step >> 1) - 32768, g.step, len);
}

// A patch's source position (1/1024 pixel) cut to the plane: the pixel pair (i, i + 1) and the
// weight of the second; the last pixel is the pair before it at weight 1024.
inline void patch_tap(int64_t p, MLong size, MLong *i, MLong *f) {
  p = p < 0 ? 0 : (p > int64_t(size - 1) * 1024 ? int64_t(size - 1) * 1024 : p);
  *i = MLong(p >> 10);
  *f = MLong(p & 1023);
  if (*i >= size - 1) {
    *i = size - 2;
    *f = 1024;
  }
}
// A source row's blend across a column's pair: at most 255 x 1024.
inline MLong patch_across(MLong a, MLong b, MLong w) { return a * 1024 + w * (b - a); }
// The first source position (1/1024 pixel) of a patch of n pixels centred on c at k / 1024 source
// pixels a patch pixel.
inline int64_t patch_origin(MLong c, MLong n, MLong k) {
  return int64_t(c - ((n >> 1) * k + 512) / 1024) * 1024 + (k >> 1) - 512;
}

// The grey working pixels of the row of input tap ty at the columns of input taps xt[0 .. n).
// (grey_pixel's arithmetic, the two input rows found once.)
inline void grey_row_at(const FdGreySource &g, const Tap &ty, const Tap *xt, MLong n, MByte *out) {
  const MByte *r0 = g.plane + int64_t(ty.i0) * g.pitch, *r1 = g.plane + int64_t(ty.i1) * g.pitch;
  if (g.bgr) {
    for (MLong i = 0; i < n; i++) {
      const MLong a = xt[i].i0 * 3, b = xt[i].i1 * 3, f = xt[i].frac;
      MLong c[3];
      for (int k = 0; k < 3; k++)
        c[k] = lerp16(lerp16(r0[a + k], r0[b + k], f), lerp16(r1[a + k], r1[b + k], f), ty.frac);
      out[i] = MByte(bgr_grey(c[0], c[1], c[2]));
    }
    return;
  }
  const MLong st = g.stride;
  for (MLong i = 0; i < n; i++) {
    const MLong a = xt[i].i0 * st, b = xt[i].i1 * st, f = xt[i].frac;
    out[i] = MByte(lerp16(lerp16(r0[a], r0[b], f), lerp16(r1[a], r1[b], f), ty.frac));
  }
}

// A column's slot in a list of distinct columns filled in rising order (by at most one between a
// pair's two): a column already listed is one of the last two.
inline MLong column_slot(MLong v, MLong *cols, MLong *n) {
  if (*n > 0 && cols[*n - 1] == v) return *n - 1;
  if (*n > 1 && cols[*n - 2] == v) return *n - 2;
  cols[*n] = v;
  return (*n)++;
}

// Rows of a plain 8-bit plane blended across the patch's column pairs.
struct PlaneRows {
  const MByte *src;
  MLong pitch;
  void columns(const MLong *, MLong) {}
  void blend(MLong y, const MLong *at, const MLong *w, MLong n, MLong *out) const {
    const MByte *r = src + int64_t(y) * pitch;
    for (MLong i = 0; i < n; i++) out[i] = patch_across(r[at[i]], r[at[i] + 1], w[i]);
  }
};
// Rows of the grey working image zoomed from the input as they are read: the distinct working
// columns a chunk of patch columns reads are listed once with their input taps, and each row's
// pixels there are zoomed once.
struct SourceRows {
  static constexpr MLong kMost = 128;  // two columns of a chunk of 64
  const FdGreySource *g;
  MLong nc = 0;
  MLong a0[kMost / 2], a1[kMost / 2];
  Tap xt[kMost];
  void columns(const MLong *at, MLong n) {
    MLong cols[kMost];
    nc = 0;
    for (MLong i = 0; i < n; i++) {
      a0[i] = column_slot(at[i], cols, &nc);
      a1[i] = column_slot(at[i] + 1, cols, &nc);
    }
    for (MLong c = 0; c < nc; c++) xt[c] = grey_tap(*g, cols[c], g->inWidth);
  }
  void blend(MLong y, const MLong *, const MLong *w, MLong n, MLong *out) const {
    MByte v[kMost];
    grey_row_at(*g, grey_tap(*g, y, g->inHeight), xt, nc, v);
    for (MLong i = 0; i < n; i++) out[i] = patch_across(v[a0[i]], v[a1[i]], w[i]);
  }
};

// The straight patch's bilinear rule: every destination pixel takes the rule at its source
// position cut to the plane (a pixel whose source lies beyond the plane takes the plane's border,
// like the other zooms of the detector: what the patch held before, another face's or another
// photograph's pixels, never reaches the verification). The columns' positions are formed once,
// then every row takes them; a source row's horizontal blends are formed once and kept while the
// next destination row reads it (its lower row becomes the next one's upper row wherever the zoom
// moves down one source row).
template <class Rows>
void straight_patch(Rows &rows, MByte *dst, MLong dstPitch, MLong srcW, MLong srcH, MLong dstW, MLong dstH,
                    int64_t x0, int64_t y0, MLong k) {
  constexpr MLong kColumns = 64;
  MLong colAt[kColumns], colW[kColumns];
  MLong blendA[kColumns], blendB[kColumns];
  for (MLong i0 = 0; i0 < dstW; i0 += kColumns) {
    const MLong n = dstW - i0 < kColumns ? dstW - i0 : kColumns;
    for (MLong i = 0; i < n; i++) patch_tap(x0 + int64_t(i0 + i) * k, srcW, &colAt[i], &colW[i]);
    rows.columns(colAt, n);
    MLong *upper = blendA, *lower = blendB;
    MLong upperRow = -1, lowerRow = -1;
    for (MLong j = 0; j < dstH; j++) {
      MLong iy, u;
      patch_tap(y0 + int64_t(j) * k, srcH, &iy, &u);
      if (iy != upperRow) {
        if (iy == lowerRow) {
          MLong *t = upper;
          upper = lower;
          lower = t;
          lowerRow = -1;
        } else {
          rows.blend(iy, colAt, colW, n, upper);
        }
        upperRow = iy;
      }
      if (lowerRow != iy + 1) {
        rows.blend(iy + 1, colAt, colW, n, lower);
        lowerRow = iy + 1;
      }
      // upper x (1024 - u) + lower x u: below 2^31 for blends of at most 255 x 1024.
      MByte *d = dst + int64_t(j) * dstPitch + i0;
      for (MLong i = 0; i < n; i++) d[i] = MByte((upper[i] * 1024 + u * (lower[i] - upper[i])) >> 20);
    }
  }
}

// The turned patch's rule (see fd_zoom_turned_patch); read(x, y, q) gives the source pixels (x, y),
// (x + 1, y), (x, y + 1) and (x + 1, y + 1) in q[0 .. 3].
template <class Read>
void turned_patch(const Read &read, MByte *dst, MLong dstPitch, MLong srcW, MLong srcH, MLong dstW, MLong dstH,
                  MLong k, MLong cos14, MLong sin14, MLong cx, MLong cy) {
  // Patch pixel (i, j) sits at (i + 0.5 - dstW / 2, j + 0.5 - dstH / 2) patch pixels from the
  // patch's centre; k / 1024 source pixels per patch pixel, turned by the angle whose cosine and
  // sine are given in 1/16384. Positions in 1/1024 pixel; the patch's centre lies on the corner
  // of pixels cx - 1 and cx (as in ZoomFDYUV420Y_bilinear_rect, which samples source pixel
  // cx - 25 + i at one source pixel per patch pixel: a turn by 0 samples the same pixels then).
  const int64_t ccx = int64_t(cx) * 1024, ccy = int64_t(cy) * 1024;
  for (MLong j = 0; j < dstH; j++) {
    const int64_t dy = int64_t(2 * j + 1 - dstH) * k;  // in 1/2048 source pixel before turning
    MByte *d = dst + int64_t(j) * dstPitch;
    for (MLong i = 0; i < dstW; i++) {
      const int64_t dx = int64_t(2 * i + 1 - dstW) * k;
      // Turned offset in 1/1024 pixel: (cos dx - sin dy, sin dx + cos dy) / (2 x 16384).
      int64_t px = ccx + ((cos14 * dx - sin14 * dy) >> 15) - 512;
      int64_t py = ccy + ((sin14 * dx + cos14 * dy) >> 15) - 512;
      // Beyond the plane the border is taken (positions clamped), as in the straight zoom.
      px = px < 0 ? 0 : (px > int64_t(srcW - 1) * 1024 ? int64_t(srcW - 1) * 1024 : px);
      py = py < 0 ? 0 : (py > int64_t(srcH - 1) * 1024 ? int64_t(srcH - 1) * 1024 : py);
      int64_t ix = px >> 10, iy = py >> 10;
      MLong t = MLong(px & 1023), u = MLong(py & 1023);
      if (ix >= srcW - 1) {
        ix = srcW - 2;
        t = 1024;
      }
      if (iy >= srcH - 1) {
        iy = srcH - 2;
        u = 1024;
      }
      MLong q[4];
      read(MLong(ix), MLong(iy), q);
      const MLong upper = patch_across(q[0], q[1], t);
      const MLong lower = patch_across(q[2], q[3], t);
      d[i] = MByte((int64_t(upper) * 1024 + int64_t(u) * (lower - upper)) >> 20);
    }
  }
}

// Chroma of one plane (or interleaved pair) sampled at every mask cell; clears non-skin cells.
struct ChromaPlane {
  const MByte *u;
  const MByte *v;
  MLong pitch;
  MLong stride;  // bytes between horizontally neighbouring chroma samples
  MLong width;
  MLong height;
  bool halfHeight;  // rows subsampled by two like the columns
};

// The part of a mean chroma offset beyond the tolerance, towards 0.
inline MLong cast_excess(MLong offset, MLong tolerance) {
  return offset > tolerance ? offset - tolerance : (offset < -tolerance ? offset + tolerance : 0);
}

// Returns the larger standard deviation of the cells' two chroma channels (rounded down).
MLong mask_from_chroma(const ChromaPlane &c, MLong step, MByte *mask, MLong maskPitch, MLong maskW, MLong maskH,
                       bool correctCast, MLong castTolerance) {
  const int64_t rowStart = c.halfHeight ? (step >> 1) - 32768 : int64_t(step) - 32768;
  const int64_t rowStep = c.halfHeight ? step : int64_t(step) * 2;
  auto cell = [&](MLong i, MLong j, MLong *u, MLong *v) {
    const Tap ty = tap_at(j, rowStart, rowStep, c.height);
    const Tap tx = tap_at(i, (step >> 1) - 32768, step, c.width);
    *u = sample(c.u, c.pitch, c.stride, tx, ty);
    *v = sample(c.v, c.pitch, c.stride, tx, ty);
  };
  // The photo's mean chroma over the mask cells and its spread. A colour cast: the mean's offset
  // from neutral beyond the tolerance, taken off every cell for a second skin test.
  MLong du = 0, dv = 0, spread = 0;
  if (maskW > 0 && maskH > 0) {
    int64_t su = 0, sv = 0, suu = 0, svv = 0;
    for (MLong j = 0; j < maskH; j++)
      for (MLong i = 0; i < maskW; i++) {
        MLong u, v;
        cell(i, j, &u, &v);
        su += u;
        sv += v;
        suu += int64_t(u) * u;
        svv += int64_t(v) * v;
      }
    const int64_t n = int64_t(maskW) * maskH;
    if (correctCast) {
      du = cast_excess(MLong(su / n) - 128, castTolerance);
      dv = cast_excess(MLong(sv / n) - 128, castTolerance);
    }
    // n * n times the variance, exact in 64 bits (below 2^16 cells: sums below 2^24 and 2^32).
    const int64_t qu = n * suu - su * su, qv = n * svv - sv * sv;
    const int64_t q = qu > qv ? qu : qv;
    int64_t s = int64_t(std::sqrt(double(q)) / double(n));
    while (s > 0 && (s * n) * (s * n) > q) s--;
    while (((s + 1) * n) * ((s + 1) * n) <= q) s++;
    spread = MLong(s);
  }
  for (MLong j = 0; j < maskH; j++) {
    MByte *m = mask + int64_t(j) * maskPitch;
    for (MLong i = 0; i < maskW; i++) {
      MLong u, v;
      cell(i, j, &u, &v);
      // The cell's own chroma is tested as well: grey content in a photo that leans one way
      // (a grey picture on a warm wall) stays open as it is in a neutral photo.
      if (!fd_skin_chroma(u, v) && !(correctCast && fd_skin_chroma(u - du, v - dv))) m[i] = 0;
    }
  }
  return spread;
}

bool plane_ok(const MByte *p, MLong pitch, int64_t rowBytes) { return p != nullptr && pitch >= rowBytes; }

}  // namespace

extern "C" {

void fd_zoom_channel_bilinear(const MByte *src, MLong srcPitch, MLong stride, MLong srcW, MLong srcH, MByte *dst,
                              MLong dstPitch, MLong dstW, MLong dstH, double factor) {
  fd_zoom_channel_bilinear_part(src, srcPitch, stride, srcW, srcH, dst, dstPitch, 0, 0, dstW, dstH, factor);
}

void fd_zoom_channel_bilinear_part(const MByte *src, MLong srcPitch, MLong stride, MLong srcW, MLong srcH, MByte *dst,
                                   MLong dstPitch, MLong firstCol, MLong firstRow, MLong dstW, MLong dstH,
                                   double factor) {
  if (src == nullptr || dst == nullptr || srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || firstCol < 0 ||
      firstRow < 0)
    return;
  const MLong step = fixed_step(factor);
  const int64_t start = (step >> 1) - 32768;
  for (MLong j = 0; j < dstH; j++) {
    const Tap y = tap_at(firstRow + j, start, step, srcH);
    const MByte *r0 = src + int64_t(y.i0) * srcPitch;
    const MByte *r1 = src + int64_t(y.i1) * srcPitch;
    MByte *d = dst + int64_t(j) * dstPitch;
    for (MLong i = 0; i < dstW; i++) {
      const Tap x = tap_at(firstCol + i, start, step, srcW);
      const MLong h0 = lerp16(r0[x.i0 * stride], r0[x.i1 * stride], x.frac);
      const MLong h1 = lerp16(r1[x.i0 * stride], r1[x.i1 * stride], x.frac);
      d[i] = static_cast<MByte>(lerp16(h0, h1, y.frac));
    }
  }
}

void B8G8R8ToYUV420_Bistretch(MByte *dst, MLong dstPitch, MLong workW, MLong workH, const MByte *src, MLong srcPitch,
                              MLong srcW, MLong srcH, MByte *mask, MLong maskPitch, double factor) {
  if ((dst == nullptr && mask == nullptr) || src == nullptr || workW < 1 || workH < 1 || srcW < 1 || srcH < 1) return;
  const MLong step = fixed_step(factor);
  const int64_t start = (step >> 1) - 32768;
  const MLong maskW = workW / 2, maskH = workH / 2;
  // Without a grey image (it is read through its source) only the mask cells' pixels are formed.
  const MLong every = dst != nullptr ? 1 : 2;
  for (MLong j = 0; j < workH; j += every) {
    MByte *d = dst != nullptr ? dst + int64_t(j) * dstPitch : nullptr;
    const bool chromaRow = (j & 1) == 0 && mask != nullptr && j / 2 < maskH;
    const Tap ty = tap_at(j, start, step, srcH);
    for (MLong i = 0; i < workW; i += every) {
      const Tap tx = tap_at(i, start, step, srcW);
      const MLong b = sample(src + 0, srcPitch, 3, tx, ty);
      const MLong g = sample(src + 1, srcPitch, 3, tx, ty);
      const MLong r = sample(src + 2, srcPitch, 3, tx, ty);
      const MLong y = bgr_grey(b, g, r);
      if (d != nullptr) d[i] = static_cast<MByte>(y);
      if (chromaRow && (i & 1) == 0 && i / 2 < maskW) {
        MLong u = ((b - y) * 578 + 131072) >> 10;
        MLong v = ((r - y) * 730 + 131072) >> 10;
        u = u < 0 ? 0 : (u > 255 ? 255 : u);
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
        if (!fd_skin_chroma(u, v)) mask[int64_t(j / 2) * maskPitch + i / 2] = 0;
      }
    }
  }
}

MRESULT ZoomFDAndToGray_YUV422(FdZoomContext *ctx, MLong mode) {
  if (ctx == nullptr || (ctx->grey == nullptr && mode != 1) || ctx->workWidth < 1 || ctx->workHeight < 1 ||
      (ctx->grey != nullptr && ctx->greyPitch < ctx->workWidth))
    return MERR_INVALID_PARAM;
  if (mode == 0) {
    if (ctx->level == nullptr || ctx->levelWidth < 1 || ctx->levelHeight < 1 || ctx->levelPitch < ctx->levelWidth ||
        !(ctx->levelScale > 0))
      return MERR_INVALID_PARAM;
    fd_zoom_channel_bilinear(ctx->grey, ctx->greyPitch, 1, ctx->workWidth, ctx->workHeight, ctx->level,
                             ctx->levelPitch, ctx->levelWidth, ctx->levelHeight, ctx->levelScale);
    return MOK;
  }
  if (mode != 1) return MERR_INVALID_PARAM;

  const ASVLOFFSCREEN &in = ctx->input;
  const MLong w = in.i32Width, h = in.i32Height;
  const MLong maskW = ctx->workWidth / 2, maskH = ctx->workHeight / 2;
  if (w < 2 || h < 2 || !(ctx->zoomFactor > 0) || ctx->mask == nullptr || ctx->maskPitch < maskW) return MERR_INVALID_PARAM;

  // Check the planes the format reads before anything is written.
  ChromaPlane c{};
  const MByte *luma = in.ppu8Plane[0];
  MLong lumaStride = 1;
  switch (in.u32PixelArrayFormat) {
    case ASVL_PAF_YUYV:
      if (!plane_ok(in.ppu8Plane[0], in.pi32Pitch[0], int64_t(w) * 2)) return MERR_INVALID_PARAM;
      lumaStride = 2;
      c = {in.ppu8Plane[0] + 1, in.ppu8Plane[0] + 3, in.pi32Pitch[0], 4, w / 2, h, false};
      break;
    case ASVL_PAF_I420:
    case ASVL_PAF_I422H: {
      const bool half = in.u32PixelArrayFormat == ASVL_PAF_I420;
      if (!plane_ok(in.ppu8Plane[0], in.pi32Pitch[0], w) || !plane_ok(in.ppu8Plane[1], in.pi32Pitch[1], w / 2) ||
          !plane_ok(in.ppu8Plane[2], in.pi32Pitch[2], w / 2) || in.pi32Pitch[1] != in.pi32Pitch[2])
        return MERR_INVALID_PARAM;
      c = {in.ppu8Plane[1], in.ppu8Plane[2], in.pi32Pitch[1], 1, w / 2, half ? h / 2 : h, half};
      break;
    }
    case ASVL_PAF_NV12:
    case ASVL_PAF_NV21:
    case ASVL_PAF_NV16: {
      if (!plane_ok(in.ppu8Plane[0], in.pi32Pitch[0], w) || !plane_ok(in.ppu8Plane[1], in.pi32Pitch[1], (w / 2) * 2))
        return MERR_INVALID_PARAM;
      const bool vu = in.u32PixelArrayFormat == ASVL_PAF_NV21;
      const bool half = in.u32PixelArrayFormat != ASVL_PAF_NV16;
      c = {in.ppu8Plane[1] + (vu ? 1 : 0), in.ppu8Plane[1] + (vu ? 0 : 1), in.pi32Pitch[1], 2, w / 2,
           half ? h / 2 : h, half};
      break;
    }
    case ASVL_PAF_RGB24_B8G8R8:
      if (!plane_ok(in.ppu8Plane[0], in.pi32Pitch[0], int64_t(w) * 3)) return MERR_INVALID_PARAM;
      break;
    default:
      return MERR_UNSUPPORTED;  // no zoom for this format: the grey image would be stale
  }

  for (MLong j = 0; j < maskH; j++) std::memset(ctx->mask + int64_t(j) * ctx->maskPitch, 1, size_t(ctx->maskPitch));
  ctx->chromaSpread = 0;
  const bool bgr = in.u32PixelArrayFormat == ASVL_PAF_RGB24_B8G8R8;
  ctx->source = FdGreySource{luma,      in.pi32Pitch[0],  bgr ? 3 : lumaStride, bgr ? 1 : 0, w, h,
                             fixed_step(ctx->zoomFactor), ctx->workWidth, ctx->workHeight};
  if (bgr) {
    B8G8R8ToYUV420_Bistretch(ctx->grey, ctx->greyPitch, ctx->workWidth, ctx->workHeight, in.ppu8Plane[0],
                             in.pi32Pitch[0], w, h, ctx->mask, ctx->maskPitch, ctx->zoomFactor);
    return MOK;
  }
  if (ctx->grey != nullptr)
    fd_zoom_channel_bilinear(luma, in.pi32Pitch[0], lumaStride, w, h, ctx->grey, ctx->greyPitch, ctx->workWidth,
                             ctx->workHeight, ctx->zoomFactor);
  ctx->chromaSpread = mask_from_chroma(c, fixed_step(ctx->zoomFactor), ctx->mask, ctx->maskPitch, maskW, maskH,
                                       ctx->correctCast != 0, ctx->castTolerance);
  return MOK;
}

void NNResize_fixZoomLevel(MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, const MByte *src, MLong srcPitch,
                           MLong step) {
  if (dst == nullptr || src == nullptr || step <= 0) return;
  const MLong groups = dstW & ~3;  // the width is taken in whole groups of four
  for (MLong j = 0; j < dstH; j++) {
    const MByte *s = src + int64_t((512 + int64_t(j) * step) >> 10) * srcPitch;
    MByte *d = dst + int64_t(j) * dstPitch;
    for (MLong i = 0; i < groups; i++) d[i] = s[(512 + int64_t(i) * step) >> 10];
  }
}

}  // extern "C"

extern "C" {

void ZoomFDYUV420Y_bilinear_rect(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong srcW, MLong srcH,
                                 MLong dstW, MLong dstH, float scale, MLong cx, MLong cy) {
  if (dst == nullptr || src == nullptr || srcW < 2 || srcH < 2 || dstW < 1 || dstH < 1 || !(scale > 0)) return;
  const MLong k = MLong(scale * 1024), n = MLong(1024 / scale);
  if (k < 1 || n < 1) return;
  const int64_t x0 = patch_origin(cx, dstW, k), y0 = patch_origin(cy, dstH, k);
  if (k == 1024) {
    // One source pixel a patch pixel from a whole position (the patches of faces narrower than
    // the verification span, most of them): the rule's weights are then 0, or 1024 on the
    // plane's last pixel, so every patch pixel is its source pixel, the position clamped to the
    // plane, and rows are copied.
    const int64_t sx = x0 >> 10, sy = y0 >> 10;
    const MLong left = MLong(sx < 0 ? (-sx < dstW ? -sx : dstW) : 0);
    const MLong right = MLong(sx + dstW > srcW ? (sx + dstW - srcW < dstW ? sx + dstW - srcW : dstW) : 0);
    const MLong middle = dstW - left - right > 0 ? dstW - left - right : 0;
    for (MLong j = 0; j < dstH; j++) {
      const int64_t y = sy + j < 0 ? 0 : (sy + j > srcH - 1 ? srcH - 1 : sy + j);
      const MByte *r = src + y * srcPitch;
      MByte *d = dst + int64_t(j) * dstPitch;
      if (left > 0) std::memset(d, r[0], size_t(left));
      if (middle > 0) std::memcpy(d + left, r + sx + left, size_t(middle));
      if (dstW - left - middle > 0) std::memset(d + left + middle, r[srcW - 1], size_t(dstW - left - middle));
    }
    return;
  }
  PlaneRows rows{src, srcPitch};
  straight_patch(rows, dst, dstPitch, srcW, srcH, dstW, dstH, x0, y0, k);
}

MLong fd_patch_fill_symmetric(MByte *dst, MLong dstPitch, MLong srcW, MLong srcH, MLong dstW, MLong dstH, float scale,
                              MLong cx, MLong cy, MLong axis) {
  if (dst == nullptr || srcW < 2 || srcH < 2 || dstW < 1 || dstH < 1 || !(scale > 0)) return 0;
  const MLong k = MLong(scale * 1024);
  if (k < 1) return 0;
  // The source positions of the zoom (1/1024 pixel) along the axis.
  const MLong n = axis == 0 ? dstW : dstH, size = axis == 0 ? srcW : srcH, c = axis == 0 ? cx : cy;
  const int64_t p0 = patch_origin(c, n, k);
  auto on = [&](MLong i) {
    const int64_t p = p0 + int64_t(i) * k;
    return p >= 0 && p <= int64_t(size - 1) * 1024;
  };
  MLong filled = 0;
  for (MLong i = 0; i < n; i++) {
    const MLong m = n - 1 - i;
    if (on(i) || !on(m)) continue;
    if (axis == 0) {
      for (MLong j = 0; j < dstH; j++) dst[int64_t(j) * dstPitch + i] = dst[int64_t(j) * dstPitch + m];
    } else {
      std::memcpy(dst + int64_t(i) * dstPitch, dst + int64_t(m) * dstPitch, size_t(dstW));
    }
    filled++;
  }
  return filled;
}

void fd_zoom_turned_patch(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong srcW, MLong srcH,
                          MLong dstW, MLong dstH, MLong k, MLong cos14, MLong sin14, MLong cx, MLong cy) {
  if (dst == nullptr || src == nullptr || srcW < 2 || srcH < 2 || dstW < 1 || dstH < 1 || k < 1) return;
  turned_patch(
      [src, srcPitch](MLong x, MLong y, MLong *q) {
        const MByte *r0 = src + int64_t(y) * srcPitch, *r1 = r0 + srcPitch;
        q[0] = r0[x];
        q[1] = r0[x + 1];
        q[2] = r1[x];
        q[3] = r1[x + 1];
      },
      dst, dstPitch, srcW, srcH, dstW, dstH, k, cos14, sin14, cx, cy);
}

void fd_grey_source_row(const FdGreySource *g, MLong row, const MLong *cols, MLong n, MByte *out) {
  if (g == nullptr || g->plane == nullptr || cols == nullptr || out == nullptr || g->inWidth < 1 || g->inHeight < 1)
    return;
  const Tap ty = grey_tap(*g, row, g->inHeight);
  for (MLong i = 0; i < n; i++) out[i] = MByte(grey_pixel(*g, grey_tap(*g, cols[i], g->inWidth), ty));
}

void fd_grey_source_zoom_part(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong firstCol, MLong firstRow,
                              MLong dstW, MLong dstH, double factor) {
  if (g == nullptr || g->plane == nullptr || dst == nullptr || g->workWidth < 1 || g->workHeight < 1 || dstW < 1 ||
      dstH < 1 || firstCol < 0 || firstRow < 0)
    return;
  const MLong step = fixed_step(factor);
  const int64_t start = (step >> 1) - 32768;
  // A chunk of destination columns at a time: its taps, the distinct grey columns they read (a tap
  // reads its pair's slots a0 and a1 of them), and the two grey rows the destination row blends,
  // each zoomed from the input once while consecutive destination rows read it.
  constexpr MLong kColumns = 128;
  Tap xt[kColumns], gt[2 * kColumns];
  MLong a0[kColumns], a1[kColumns], cols[2 * kColumns];
  MByte rowA[2 * kColumns], rowB[2 * kColumns];
  for (MLong c0 = 0; c0 < dstW; c0 += kColumns) {
    const MLong n = dstW - c0 < kColumns ? dstW - c0 : kColumns;
    MLong nc = 0;
    for (MLong i = 0; i < n; i++) {
      xt[i] = tap_at(firstCol + c0 + i, start, step, g->workWidth);
      a0[i] = column_slot(xt[i].i0, cols, &nc);
      a1[i] = column_slot(xt[i].i1, cols, &nc);
    }
    // The input taps of the grey columns read.
    for (MLong c = 0; c < nc; c++) gt[c] = grey_tap(*g, cols[c], g->inWidth);
    MLong tagA = -1, tagB = -1;
    // The buffer holding grey row r, zoomed into the one not holding row keep when it is neither.
    auto row = [&](MLong r, MLong keep) -> const MByte * {
      if (tagA == r) return rowA;
      if (tagB == r) return rowB;
      const bool intoA = tagA != keep;
      grey_row_at(*g, grey_tap(*g, r, g->inHeight), gt, nc, intoA ? rowA : rowB);
      (intoA ? tagA : tagB) = r;
      return intoA ? rowA : rowB;
    };
    for (MLong j = 0; j < dstH; j++) {
      const Tap y = tap_at(firstRow + j, start, step, g->workHeight);
      const MByte *r0 = row(y.i0, y.i1);
      const MByte *r1 = row(y.i1, y.i0);
      MByte *d = dst + int64_t(j) * dstPitch + c0;
      for (MLong i = 0; i < n; i++) {
        const MLong h0 = lerp16(r0[a0[i]], r0[a1[i]], xt[i].frac);
        const MLong h1 = lerp16(r1[a0[i]], r1[a1[i]], xt[i].frac);
        d[i] = static_cast<MByte>(lerp16(h0, h1, y.frac));
      }
    }
  }
}

void fd_grey_source_patch(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, float scale,
                          MLong cx, MLong cy) {
  if (g == nullptr || g->plane == nullptr || dst == nullptr || g->workWidth < 2 || g->workHeight < 2 || dstW < 1 ||
      dstH < 1 || !(scale > 0))
    return;
  const MLong k = MLong(scale * 1024), n = MLong(1024 / scale);
  if (k < 1 || n < 1) return;
  // At one source pixel a patch pixel the rule's weights are 0 (1024 on the plane's last pixel):
  // the same bytes as the rows the whole image's zoom copies.
  SourceRows rows;
  rows.g = g;
  straight_patch(rows, dst, dstPitch, g->workWidth, g->workHeight, dstW, dstH, patch_origin(cx, dstW, k),
                 patch_origin(cy, dstH, k), k);
}

void fd_grey_source_turned_patch(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, MLong k,
                                 MLong cos14, MLong sin14, MLong cx, MLong cy) {
  if (g == nullptr || g->plane == nullptr || dst == nullptr || g->workWidth < 2 || g->workHeight < 2 || dstW < 1 ||
      dstH < 1 || k < 1)
    return;
  turned_patch(
      [g](MLong x, MLong y, MLong *q) {
        const Tap x0 = grey_tap(*g, x, g->inWidth), x1 = grey_tap(*g, x + 1, g->inWidth);
        const Tap y0 = grey_tap(*g, y, g->inHeight), y1 = grey_tap(*g, y + 1, g->inHeight);
        q[0] = grey_pixel(*g, x0, y0);
        q[1] = grey_pixel(*g, x1, y0);
        q[2] = grey_pixel(*g, x0, y1);
        q[3] = grey_pixel(*g, x1, y1);
      },
      dst, dstPitch, g->workWidth, g->workHeight, dstW, dstH, k, cos14, sin14, cx, cy);
}

void ZoomFDYUV_YUV422(MByte *dst, const MByte *src, MLong srcPitch, MLong step, MLong dstPitch, MLong dstW,
                      MLong dstH) {
  if (dst == nullptr || src == nullptr || step <= 0) return;
  for (MLong j = 0; j < dstH; j++) {
    const MByte *s = src + ((512 + int64_t(j) * step) >> 10) * srcPitch;
    MByte *d = dst + int64_t(j) * dstPitch;
    for (MLong i = 0; i < dstW; i++) d[i] = s[2 * ((512 + int64_t(i) * step) >> 10)];
  }
}

}  // extern "C"
