// Bilinear resizers of the warp's image toolkit (Q7 weights): luma of a 4:2:2 interleaved image
// into an 8-bit plane, 24-bit RGB and 4:2:2 interleaved images into their own layout, and either
// into 24-bit BGR.
//
// Output coordinate i samples source position s = (i + 0.5) * (source size / output size) - 0.5:
// index trunc(s) and fraction round((s - trunc(s)) * 128), index 0 and fraction 0 for a negative
// s, fraction 0 at the last source sample. Rows are interpolated horizontally into Q7 values and
// two of them vertically with rounding; the two interpolated source rows are kept while
// consecutive output rows fall between the same source rows.
#include "iyg_internal.h"
#include "sp_ycc.h"

namespace {

// Index and Q7 fraction of each output coordinate along one axis.
void AxisTable(MLong srcLen, MLong outLen, MLong *idx, MLong *frac) {
  const float scale = (float)srcLen / (float)outLen;
  for (MLong i = 0; i < outLen; ++i) {
    const double s = (i + 0.5) * (double)scale - 0.5;
    if (s < 0) {
      idx[i] = 0;
      frac[i] = 0;
      continue;
    }
    MLong k = (MLong)s;
    MLong f = (MLong)((s - k) * 128.0 + 0.5);
    if (f >= 128) {
      ++k;
      f = 0;
    }
    if (k >= srcLen - 1) {
      k = srcLen - 1;
      f = 0;
    }
    idx[i] = k;
    frac[i] = f;
  }
}

// One channel of a source row, sample x at byte ((x xor swap) * step + off).
struct Channel {
  MLong step, off, swap;
};

void HRow(const MByte *row, const Channel &c, const MLong *idx, const MLong *frac, MLong ow, MLong *out) {
  for (MLong i = 0; i < ow; ++i) {
    const MLong k = idx[i];
    const MLong p = row[(k ^ c.swap) * c.step + c.off];
    const MLong q = frac[i] ? row[((k + 1) ^ c.swap) * c.step + c.off] : p;
    out[i] = (p << 7) + frac[i] * (q - p);
  }
}

// Resizes one channel of an image; 0 or MERR_NO_MEMORY.
MRESULT ResizeChannel(MHandle mem, const MByte *src, MLong srcPitch, MLong sw, MLong sh, const Channel &sc, MByte *dst,
                      MLong dstPitch, MLong ow, MLong oh, const Channel &dc) {
  if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0) return MOK;
  MLong *buf = (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * (2 * ow + 2 * oh + 2 * ow));
  if (!buf) return MERR_NO_MEMORY;
  MLong *xi = buf, *xf = buf + ow, *yi = buf + 2 * ow, *yf = yi + oh, *r0 = yf + oh, *r1 = r0 + ow;
  AxisTable(sw, ow, xi, xf);
  AxisTable(sh, oh, yi, yf);
  MLong have0 = -1, have1 = -1;  // source rows held in r0 and r1
  for (MLong j = 0; j < oh; ++j) {
    const MLong a = yi[j], b = yf[j] ? a + 1 : a;
    if (have0 != a) {
      if (have1 == a) {
        MLong *t = r0;
        r0 = r1;
        r1 = t;
        have0 = a;
        have1 = -1;
      } else {
        HRow(src + (ptrdiff_t)a * srcPitch, sc, xi, xf, ow, r0);
        have0 = a;
      }
    }
    if (b != a && have1 != b) {
      HRow(src + (ptrdiff_t)b * srcPitch, sc, xi, xf, ow, r1);
      have1 = b;
    }
    MByte *o = dst + (ptrdiff_t)j * dstPitch;
    const MLong fy = yf[j];
    for (MLong i = 0; i < ow; ++i) {
      const MLong v = b == a ? ((r0[i] << 7) + 8192) >> 14 : ((r0[i] << 7) + 8192 + fy * (r1[i] - r0[i])) >> 14;
      o[((i ^ dc.swap) * dc.step) + dc.off] = (MByte)(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  MMemFree(mem, buf);
  return MOK;
}

bool Chunky(MDWord f) { return f == ASVL_PAF_YUYV || f == ASVL_PAF_YVYU; }
bool Rgb24(MDWord f) { return f == ASVL_PAF_RGB24_B8G8R8 || f == ASVL_PAF_RGB24_R8G8B8; }

bool Valid(const ASVLOFFSCREEN *img) {
  return img && img->ppu8Plane[0] && img->i32Width > 0 && img->i32Height > 0 &&
         img->pi32Pitch[0] >= img->i32Width * (Rgb24(img->u32PixelArrayFormat) ? 3 : 2);
}

// Resizes every channel of a 24-bit or 4:2:2 interleaved image into an image of the same layout.
MRESULT ResizeSame(MHandle mem, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst) {
  const MDWord f = src->u32PixelArrayFormat;
  const MLong sw = src->i32Width, sh = src->i32Height, ow = dst->i32Width, oh = dst->i32Height;
  MRESULT r = MOK;
  if (Rgb24(f)) {
    for (MLong c = 0; c < 3 && r == MOK; ++c)
      r = ResizeChannel(mem, src->ppu8Plane[0], src->pi32Pitch[0], sw, sh, Channel{3, c, 0}, dst->ppu8Plane[0],
                        dst->pi32Pitch[0], ow, oh, Channel{3, c, 0});
    return r;
  }
  const MLong swap = f == ASVL_PAF_YVYU ? 1 : 0;
  r = ResizeChannel(mem, src->ppu8Plane[0], src->pi32Pitch[0], sw, sh, Channel{2, 0, swap}, dst->ppu8Plane[0],
                    dst->pi32Pitch[0], ow, oh, Channel{2, 0, swap});
  // Chroma on the half-width grid of pixel pairs.
  for (MLong c = 1; c <= 3 && r == MOK; c += 2)
    r = ResizeChannel(mem, src->ppu8Plane[0], src->pi32Pitch[0], sw / 2, sh, Channel{4, c, 0}, dst->ppu8Plane[0],
                      dst->pi32Pitch[0], ow / 2, oh, Channel{4, c, 0});
  return r;
}

}  // namespace

extern "C" {

/* Horizontal pass of one 24-bit row: three channels, Q7 values interleaved in `out`. */
void Resize_Bilinear_BGR24(const MByte *row, const MLong *idx, const MLong *frac, MLong ow, MLong *out) {
  for (MLong i = 0; i < ow; ++i) {
    const MByte *p = row + idx[i] * 3;
    const MByte *q = frac[i] ? p + 3 : p;
    for (int c = 0; c < 3; ++c) out[3 * i + c] = ((MLong)p[c] << 7) + frac[i] * ((MLong)q[c] - p[c]);
  }
}

MRESULT ImageResize_BL_Y(MHandle mem, const ASVLOFFSCREEN *src, MByte *dst, MLong dstW, MLong dstH, MLong dstPitch) {
  if (src && !Chunky(src->u32PixelArrayFormat)) return MERR_UNSUPPORTED;
  if (!Valid(src) || !dst || dstW <= 0 || dstH <= 0 || dstPitch < dstW) return MERR_INVALID_PARAM;
  const MLong swap = src->u32PixelArrayFormat == ASVL_PAF_YVYU ? 1 : 0;
  return ResizeChannel(mem, src->ppu8Plane[0], src->pi32Pitch[0], src->i32Width, src->i32Height, Channel{2, 0, swap},
                       dst, dstPitch, dstW, dstH, Channel{1, 0, 0});
}

MRESULT ImageResize_BL(MHandle mem, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst) {
  if (!Valid(src) || !Valid(dst)) return MERR_INVALID_PARAM;
  const MDWord f = src->u32PixelArrayFormat;
  if (dst->u32PixelArrayFormat != f || !(Rgb24(f) || Chunky(f))) return MERR_UNSUPPORTED;
  if (Chunky(f) && ((src->i32Width & 1) || (dst->i32Width & 1))) return MERR_INVALID_PARAM;
  return ResizeSame(mem, src, dst);
}

/* 24-bit BGR output (format 0x201) from 24-bit RGB of either order or from YUYV (BT.601, full
 * range, the chroma of each pixel pair shared). */
MRESULT ImageResize_BL_ToBGR24(MHandle mem, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst) {
  if (!Valid(src) || !Valid(dst) || dst->u32PixelArrayFormat != ASVL_PAF_RGB24_B8G8R8) return MERR_INVALID_PARAM;
  const MDWord f = src->u32PixelArrayFormat;
  const MLong ow = dst->i32Width, oh = dst->i32Height;
  if (Rgb24(f)) {
    const bool flip = f == ASVL_PAF_RGB24_R8G8B8;
    MRESULT r = MOK;
    for (MLong c = 0; c < 3 && r == MOK; ++c)
      r = ResizeChannel(mem, src->ppu8Plane[0], src->pi32Pitch[0], src->i32Width, src->i32Height, Channel{3, c, 0},
                        dst->ppu8Plane[0], dst->pi32Pitch[0], ow, oh, Channel{3, flip ? 2 - c : c, 0});
    return r;
  }
  if (f != ASVL_PAF_YUYV || (src->i32Width & 1)) return MERR_UNSUPPORTED;
  // Resize into a YUYV scratch image of the output size (even width), then convert.
  const MLong tw = (ow + 1) & ~1;
  MByte *tmp = (MByte *)MMemAlloc(mem, tw * 2 * oh);
  if (!tmp) return MERR_NO_MEMORY;
  ASVLOFFSCREEN t = {ASVL_PAF_YUYV, tw, oh, {tmp, nullptr, nullptr, nullptr}, {tw * 2, 0, 0, 0}};
  MRESULT r = ResizeSame(mem, src, &t);
  if (r == MOK) {
    for (MLong y = 0; y < oh; ++y) {
      const MByte *s = tmp + (ptrdiff_t)y * tw * 2;
      MByte *o = dst->ppu8Plane[0] + (ptrdiff_t)y * dst->pi32Pitch[0];
      for (MLong x = 0; x < ow; ++x) {
        sp_ycc_to_rgb(s[2 * x], s[(x >> 1) * 4 + 1] - 128, s[(x >> 1) * 4 + 3] - 128, &o[3 * x + 2], &o[3 * x + 1],
                      &o[3 * x + 0]);
      }
    }
  }
  MMemFree(mem, tmp);
  return r;
}

}  // extern "C"
