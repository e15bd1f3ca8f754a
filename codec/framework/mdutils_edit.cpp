// Bitmap editing: a rectangle of one bitmap copied into a rectangle of another while rotating by
// a multiple of 90 degrees, mirroring, resampling and converting the colour format, all in one
// post-processor pass; rotate, flip, crop, resample and colour-convert are entry points over it.
#include <cstring>

#include "mcodec_internal.h"
#include "mpbase.h"

extern "C" {

MLong MdUtilIsRectValid(const MRECT *r, MLong w, MLong h) {
  return r && r->right - r->left >= 1 && r->bottom - r->top >= 1 && r->left >= 0 && r->top >= 0 && r->right <= w &&
         r->bottom <= h;
}

MLong MdUtilFlipUpDownRect(MLong height, MRECT *r) {
  if (!r) return 0;
  const MLong top = height - r->bottom, bottom = height - r->top;
  r->top = top, r->bottom = bottom;
  return bottom;
}

// Descriptions of the two rectangles (or whole bitmaps) and the parameter block (words 0 and 3).
MRESULT MdUtilInitPPPara(const MBITMAP *src, const MBITMAP *dst, const MRECT *sr, const MRECT *dr, MPPParams *prm,
                         MPPImageDesc *sd, MPPImageDesc *dd) {
  if (!src || !dst || !prm || !sd || !dd) return MDUTILS_ERR_INVALID_PARAM;
  if ((src->lHeight > 0) != (dst->lHeight > 0) || src->lHeight == 0) return MDUTILS_ERR_INVALID_PARAM;
  std::memset(prm, 0, sizeof(*prm));
  std::memset(sd, 0, sizeof(*sd));
  std::memset(dd, 0, sizeof(*dd));
  sd->dwColorID = src->dwPixelArrayFormat;
  sd->lWidth = sr ? sr->right - sr->left : src->lWidth;
  sd->lHeight = sr ? sr->bottom - sr->top : (src->lHeight < 0 ? -src->lHeight : src->lHeight);
  dd->dwColorID = dst->dwPixelArrayFormat;
  dd->lWidth = dr ? dr->right - dr->left : dst->lWidth;
  dd->lHeight = dr ? dr->bottom - dr->top : (dst->lHeight < 0 ? -dst->lHeight : dst->lHeight);
  prm->lWord[MPP_PARAM_BLOCK] = 256;
  prm->lWord[MPP_PARAM_SAMPLING] = 2;
  return 0;
}

}  // extern "C"

namespace {

// Plane pointers of a rectangle's top-left corner (always forward from the plane starts).
MRESULT s_Planes(const MBITMAP *bm, const MRECT *r, MByte *out[3]) {
  MLong hf = 1, vf = 1, bits = 8, planes = 1, mult = 1;
  MRESULT res = MdUtilsFormatColorIDEx(bm->dwPixelArrayFormat, &hf, &vf, &bits, &planes, &mult);
  if (res) return res;
  const int64_t bytes = bits / 8;
  out[0] = bm->pPlane[0] ? bm->pPlane[0] + r->left * bytes + static_cast<int64_t>(r->top) * bm->lPitch[0] : nullptr;
  out[1] = out[2] = nullptr;
  if (planes == 3) {
    const MDWord base = bm->dwPixelArrayFormat & ~0x1000u;
    for (int i = 1; i < 3; ++i) {
      if (!bm->pPlane[i]) continue;
      int64_t x = (base == 0x70000002 || base == 0x70000003) ? (r->left / hf) * mult * bytes : (mult * r->left / hf) * bytes;
      out[i] = bm->pPlane[i] + static_cast<int64_t>(r->top / vf) * bm->lPitch[i] + x;
    }
  }
  return 0;
}

// The general operation, with parameter word 5 (dither into 16-bit RGB) as given.
MRESULT s_CropRotFlipResample(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr, const MRECT *dr,
                              MLong angle, MLong flip, MLong dither) {
  MPPParams prm;
  MPPImageDesc sd, dd;
  MdUtilInitPPPara(src, dst, sr, dr, &prm, &sd, &dd);
  MLong orient = (flip & 1) ? 2 : 0;
  if (flip & 2) orient |= 4;
  if (angle == 90) orient ^= 3;
  else if (angle == 180) orient ^= 6;
  else if (angle == 270) orient ^= 5;
  prm.lWord[MPP_PARAM_ORIENTATION] = orient;
  prm.lWord[MPP_PARAM_LEVEL] = 0;
  if (dither) prm.lWord[MPP_PARAM_DITHER] = dither;
  MdPPWrapper *w = nullptr;
  MPPHandle pp = nullptr;
  MRESULT r = MdPPWrapperCreateEx(mgr, &w, &dd, &sd, &prm, &pp);
  MByte *sp[3], *dp[3];
  if (!r) r = s_Planes(src, sr, sp);
  if (!r) r = s_Planes(dst, dr, dp);
  if (!r) r = MPProcess(pp, dp, nullptr, dst->lPitch, sp, src->lPitch);
  MdPPWrapperDestroy(w);
  return MdUtilConvertErrorCode(r, g_dwResampleReturn, 3);
}

// The checks every form of the general operation makes first (results not filtered).
MRESULT s_Check(const MBITMAP *src, MBITMAP *dst, const MRECT *sr, const MRECT *dr, MLong angle) {
  if (!src || !dst || !sr || !dr) return MDUTILS_ERR_INVALID_PARAM;
  if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return MDUTILS_ERR_INVALID_PARAM;
  if (dst->lHeight <= 0 || dst->lWidth <= 0 || src->lHeight <= 0 || src->lWidth <= 0) return MDUTILS_ERR_UNSUPPORTED;
  if (!MdUtilIsRectValid(sr, src->lWidth, src->lHeight) || !MdUtilIsRectValid(dr, dst->lWidth, dst->lHeight))
    return MDUTILS_ERR_INVALID_PARAM;
  if (!src->pPlane[0] || !dst->pPlane[0]) return MDUTILS_ERR_INVALID_PARAM;
  return 0;
}

// Packed 4:2:2 layouts, two pixels sharing one chroma pair in four bytes: the byte of each
// pixel's luma and of the pair's first chroma byte (the second is two bytes on).
struct Packed422 {
  MLong luma[2], chroma;
};

bool s_Packed422(MDWord id, Packed422 *out) {
  if ((id & ~0x3700u) != 0x50000010u) return false;
  const MDWord order = (id >> 8) & 7;
  const MLong y = (order & 4) ? 1 : 0, swapped = order & 1;
  out->luma[0] = y + 2 * swapped, out->luma[1] = y + 2 * (1 - swapped), out->chroma = 1 - y;
  return true;
}

// A plain turn of a packed 4:2:2 bitmap of odd width or height into one of the same layout,
// pixel by pixel. Luma moves as it is. A destination pair whose two pixels come from different
// source pairs (side by side after a half turn of an odd width, one above the other after a
// quarter turn) takes the rounded mean of their chroma, the value centred on it; a pair with
// one pixel of the image takes that pixel's chroma, and its spare half repeats the pixel's
// luma. Both bitmaps must hold whole pairs in their rows.
MRESULT s_TurnPacked422(const MBITMAP *src, MBITMAP *dst, MLong angle, const Packed422 &L) {
  const MLong W = src->lWidth, H = src->lHeight, dw = dst->lWidth, dh = dst->lHeight;
  if (src->lPitch[0] < 4 * ((W + 1) / 2) || dst->lPitch[0] < 4 * ((dw + 1) / 2)) return MDUTILS_ERR_INVALID_PARAM;
  struct At {
    const MByte *pair;
    MLong half;
  };
  const auto from = [&](MLong x, MLong y) {
    const MLong sx = angle == 90 ? y : angle == 180 ? W - 1 - x : W - 1 - y;
    const MLong sy = angle == 90 ? H - 1 - x : angle == 180 ? H - 1 - y : x;
    return At{src->pPlane[0] + static_cast<int64_t>(sy) * src->lPitch[0] + 4 * (sx / 2), sx & 1};
  };
  for (MLong y = 0; y < dh; ++y) {
    MByte *row = dst->pPlane[0] + static_cast<int64_t>(y) * dst->lPitch[0];
    for (MLong x = 0; x < dw; x += 2) {
      MByte *d = row + 2 * x;
      const At a = from(x, y);
      const bool pair = x + 1 < dw;
      const At b = pair ? from(x + 1, y) : a;
      d[L.luma[0]] = a.pair[L.luma[a.half]];
      d[L.luma[1]] = b.pair[L.luma[b.half]];
      for (MLong c = L.chroma; c <= L.chroma + 2; c += 2) d[c] = static_cast<MByte>((a.pair[c] + b.pair[c] + 1) >> 1);
    }
  }
  return 0;
}

bool s_DitherYuv(MDWord id) {
  switch (id & ~0x1200u) {
    case 0x50000800: case 0x50000801: case 0x50000810: case 0x50000811: return true;
    default: return false;
  }
}

}  // namespace

extern "C" {

MRESULT MdBitmapCropRotFlipResample(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr, const MRECT *dr,
                                    MLong angle, MLong flip) {
  const MRESULT r = s_Check(src, dst, sr, dr, angle);
  if (r) return r;
  return s_CropRotFlipResample(mgr, src, dst, sr, dr, angle, flip, 0);
}

MRESULT MdBitmapCropRotFlipResampleEx_Dither(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr,
                                             const MRECT *dr, MLong angle, MLong flip, MLong dither) {
  const MRESULT r = s_Check(src, dst, sr, dr, angle);
  if (r) return r;
  return s_CropRotFlipResample(mgr, src, dst, sr, dr, angle, flip, dither);
}

// With dither into 5-6-5: one dithered pass when a planar YUV source shares the destination's
// bottom edge unturned; otherwise the operation into a temporary bitmap, then the dithered pass.
MRESULT MdBitmapCropRotFlipResampleEx(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr,
                                      const MRECT *dr, MLong angle, MLong flip, MLong dither) {
  MRESULT r = s_Check(src, dst, sr, dr, angle);
  if (r) return r;
  const bool to565 = dst->dwPixelArrayFormat == 0x15000454 || dst->dwPixelArrayFormat == 0x15001454;
  if (!dither || !to565) return s_CropRotFlipResample(mgr, src, dst, sr, dr, angle, flip, 0);
  const bool yuv = s_DitherYuv(src->dwPixelArrayFormat);
  if (yuv && sr->bottom == dr->bottom && angle == 0 && flip == 0)
    return s_CropRotFlipResample(mgr, src, dst, sr, dr, 0, 0, dither);
  MBITMAP temp{};
  temp.dwPixelArrayFormat = yuv ? src->dwPixelArrayFormat : 0x50001811;
  temp.lWidth = dst->lWidth, temp.lHeight = dst->lHeight;
  r = MdBitmapAlloc(&temp);
  if (r) return r;
  r = s_CropRotFlipResample(mgr, src, &temp, sr, dr, angle, flip, 0);
  if (!r) {
    const MRECT all = {0, 0, dst->lWidth, dst->lHeight};
    r = s_CropRotFlipResample(mgr, &temp, dst, &all, &all, 0, 0, dither);
  }
  MdBitmapFree(&temp);
  return r;
}

MRESULT MdBitmapCropResample(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr, const MRECT *dr) {
  return MdBitmapCropRotFlipResample(mgr, src, dst, sr, dr, 0, 0);
}

// Packed 4:2:2 of odd width or height turned into its own layout at the turned size takes the
// plain turn: the general pass works on whole 2 x 2 blocks, which an odd edge splits. Every
// other turn (even sizes byte for byte as before) goes through the general pass.
MRESULT MdBitmapRotate(MHandle mgr, const MBITMAP *src, MBITMAP *dst, MLong angle) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT sr = {0, 0, src->lWidth, src->lHeight}, dr = {0, 0, dst->lWidth, dst->lHeight};
  Packed422 layout;
  const bool quarter = angle == 90 || angle == 270;
  if (angle != 0 && ((src->lWidth | src->lHeight) & 1) && src->dwPixelArrayFormat == dst->dwPixelArrayFormat &&
      s_Packed422(src->dwPixelArrayFormat, &layout) && dst->lWidth == (quarter ? src->lHeight : src->lWidth) &&
      dst->lHeight == (quarter ? src->lWidth : src->lHeight)) {
    const MRESULT r = s_Check(src, dst, &sr, &dr, angle);
    return r ? r : s_TurnPacked422(src, dst, angle, layout);
  }
  return MdBitmapCropRotFlipResample(mgr, src, dst, &sr, &dr, angle, 0);
}

MRESULT MdBitmapFlip(MHandle mgr, const MBITMAP *src, MBITMAP *dst, MLong flip) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT sr = {0, 0, src->lWidth, src->lHeight}, dr = {0, 0, dst->lWidth, dst->lHeight};
  return MdBitmapCropRotFlipResample(mgr, src, dst, &sr, &dr, 0, flip);
}

MRESULT MdBitmapCrop(MHandle mgr, const MBITMAP *src, MBITMAP *dst, const MRECT *sr) {
  if (!src || !dst || !sr) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT dr = {0, 0, sr->right - sr->left, sr->bottom - sr->top};
  return MdBitmapCropRotFlipResample(mgr, src, dst, sr, &dr, 0, 0);
}

MRESULT MdBitmapResample(MHandle mgr, const MBITMAP *src, MBITMAP *dst) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT sr = {0, 0, src->lWidth, src->lHeight}, dr = {0, 0, dst->lWidth, dst->lHeight};
  return MdBitmapCropRotFlipResample(mgr, src, dst, &sr, &dr, 0, 0);
}

MRESULT MdBitmapColorConvert(MHandle mgr, const MBITMAP *src, MBITMAP *dst) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return MDUTILS_ERR_UNSUPPORTED;
  return MdBitmapResample(mgr, src, dst);
}

MRESULT MdBitmapResampleEx(MHandle mgr, const MBITMAP *src, MBITMAP *dst, MLong dither) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT sr = {0, 0, src->lWidth, src->lHeight}, dr = {0, 0, dst->lWidth, dst->lHeight};
  return MdBitmapCropRotFlipResampleEx(mgr, src, dst, &sr, &dr, 0, 0, dither);
}

MRESULT MdBitmapColorConvertEx(MHandle mgr, const MBITMAP *src, MBITMAP *dst, MLong dither) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return MDUTILS_ERR_UNSUPPORTED;
  return MdBitmapResampleEx(mgr, src, dst, dither);
}

MRESULT MdGetMaskBuffer(const MBITMAP *src, MDWord a, MDWord b, MBITMAP *mask) {
  if (!src || !mask) return MDUTILS_ERR_INVALID_PARAM;
  if (mask->dwPixelArrayFormat != 0x64000000 || src->dwPixelArrayFormat != 0x16000777) return MDUTILS_ERR_UNSUPPORTED;
  if (src->lWidth != mask->lWidth || src->lHeight != mask->lHeight || !src->pPlane[0] || !mask->pPlane[0])
    return MDUTILS_ERR_INVALID_PARAM;
  const int A[3] = {int(a >> 16) & 255, int(a >> 8) & 255, int(a) & 255};
  const int B[3] = {int(b >> 16) & 255, int(b >> 8) & 255, int(b) & 255};
  int k = 0;
  while (k < 3 && A[k] == B[k]) ++k;
  if (k == 3) return MDUTILS_ERR_INVALID_PARAM;
  for (MLong y = 0; y < src->lHeight; ++y) {
    const MByte *p = src->pPlane[0] + static_cast<int64_t>(y) * src->lPitch[0];
    MByte *m = mask->pPlane[0] + static_cast<int64_t>(y) * mask->lPitch[0];
    for (MLong x = 0; x < src->lWidth; ++x, p += 3) {
      if (p[0] == B[0] && p[1] == B[1] && p[2] == B[2]) {
        m[x] = 255;
      } else if (p[0] == A[0] && p[1] == A[1] && p[2] == A[2]) {
        m[x] = 0;
      } else {
        const int t = (p[k] - B[k]) * 255 / (A[k] - B[k]);
        m[x] = MByte(t < 0 ? 255 : t > 255 ? 0 : 255 - t);
      }
    }
  }
  return 0;
}

}  // extern "C"

namespace {

MRESULT s_RGB2YUV(MHandle mgr, MDWord id, MLong r, MLong g, MLong b, MByte *y, MByte *u, MByte *v) {
  MPPImageDesc sd = {0x16000777, 1, 1, nullptr}, dd = {id, 1, 1, nullptr};
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  MdPPWrapper *w = nullptr;
  MPPHandle pp = nullptr;
  MRESULT res = MdPPWrapperCreateEx(mgr, &w, &dd, &sd, &prm, &pp);
  MByte in[16] = {MByte(b), MByte(g), MByte(r)}, out[3][16] = {};
  if (!res) {
    MByte *sp[3] = {in, nullptr, nullptr}, *dp[3] = {out[0], out[1], out[2]};
    MLong spitch[3] = {16, 16, 16}, dpitch[3] = {16, 16, 16};
    const MRECT one = {0, 0, 1, 1};
    res = MPProcess(pp, dp, &one, dpitch, sp, spitch);
  }
  if (!res) {
    if (y) *y = out[0][0];
    if (u) *u = out[1][0];
    if (v) *v = out[2][0];
  }
  MdPPWrapperDestroy(w);
  return res;
}

}  // namespace

extern "C" {

MRESULT MdUtilRGB2YUV(MHandle mgr, MLong r, MLong g, MLong b, MByte *y, MByte *u, MByte *v) {
  return s_RGB2YUV(mgr, 0x50000811, r, g, b, y, u, v);
}

MRESULT MdUtilRGB2YUV_YCbCr(MHandle mgr, MLong r, MLong g, MLong b, MByte *y, MByte *u, MByte *v) {
  return s_RGB2YUV(mgr, 0x50001811, r, g, b, y, u, v);
}

}  // extern "C"
