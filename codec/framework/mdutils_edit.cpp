// Bitmap editing: a rectangle of one bitmap copied into a rectangle of another while rotating by
// a multiple of 90 degrees, mirroring, resampling and converting the colour format, all in one
// post-processor pass; rotate, flip, crop, resample and colour-convert are entry points over it.
#include <cstdlib>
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

// Where a YUV bitmap whose chroma covers blocks of two pixels keeps each pixel's luma and each
// block's two chroma samples: packed 4:2:2 (two pixels in four bytes, in any of its byte orders),
// or three planes of 4:2:2 (blocks side by side) or of chroma at half height (one above the
// other).
struct YuvLayout {
  MLong hf, vf;
  bool packed;
  MLong luma[2], chroma;  // packed: bytes of the two pixels' luma and of the first chroma sample
};

bool s_YuvLayout(MDWord id, YuvLayout *L) {
  if ((id & ~0x3700u) == 0x50000010u) {
    const MDWord order = (id >> 8) & 7;
    const MLong y = (order & 4) ? 1 : 0, swapped = order & 1;
    *L = {2, 1, true, {y + 2 * swapped, y + 2 * (1 - swapped)}, 1 - y};
    return true;
  }
  MLong hf = 1, vf = 1, planes = 1;
  if ((id >> 28) != 5 || MdUtilsFormatColorID(id, &hf, &vf, nullptr, &planes) || planes != 3 || hf * vf != 2)
    return false;
  *L = {hf, vf, false, {0, 0}, 0};
  return true;
}

MByte *s_Luma(const MBITMAP *b, const YuvLayout &L, MLong x, MLong y) {
  MByte *row = b->pPlane[0] + static_cast<int64_t>(y) * b->lPitch[0];
  return L.packed ? row + 4 * (x / 2) + L.luma[x & 1] : row + x;
}

MByte *s_Chroma(const MBITMAP *b, const YuvLayout &L, int c, MLong x, MLong y) {
  if (L.packed) return b->pPlane[0] + static_cast<int64_t>(y) * b->lPitch[0] + 4 * (x / 2) + L.chroma + 2 * c;
  return b->pPlane[1 + c] + static_cast<int64_t>(y / L.vf) * b->lPitch[1 + c] + x / L.hf;
}

// Rows long enough for every pixel and every (partial) chroma block of the width, running down
// or up the buffer.
bool s_RowsHold(const MBITMAP *b, const YuvLayout &L) {
  const int64_t blocks = (b->lWidth + L.hf - 1) / L.hf, p0 = std::llabs(b->lPitch[0]);
  if (L.packed) return p0 >= 4 * blocks;
  return p0 >= b->lWidth && b->pPlane[1] && b->pPlane[2] && std::llabs(b->lPitch[1]) >= blocks &&
         std::llabs(b->lPitch[2]) >= blocks;
}

// A plain turn between two bitmaps of one subsampled YUV layout, pixel by pixel. Luma moves as
// it is. Each chroma block of the destination takes the rounded mean of the chroma under its
// pixels of the image (exactly the source's sample when they all come from one block); the spare
// half of a packed pair past an odd width repeats the last pixel's luma.
MRESULT s_PlainTurn(const MBITMAP *src, MBITMAP *dst, MLong angle, const YuvLayout &L) {
  if (!s_RowsHold(src, L) || !s_RowsHold(dst, L)) return MDUTILS_ERR_INVALID_PARAM;
  const MLong W = src->lWidth, H = src->lHeight, dw = dst->lWidth, dh = dst->lHeight;
  const auto from = [&](MLong x, MLong y, MLong *sx, MLong *sy) {
    *sx = angle == 90 ? y : angle == 180 ? W - 1 - x : W - 1 - y;
    *sy = angle == 90 ? H - 1 - x : angle == 180 ? H - 1 - y : x;
  };
  for (MLong y = 0; y < dh; ++y) {
    for (MLong x = 0; x < dw; ++x) {
      MLong sx, sy;
      from(x, y, &sx, &sy);
      *s_Luma(dst, L, x, y) = *s_Luma(src, L, sx, sy);
    }
    if (L.packed && (dw & 1)) *s_Luma(dst, L, dw, y) = *s_Luma(dst, L, dw - 1, y);
  }
  for (MLong by = 0; by < dh; by += L.vf)
    for (MLong bx = 0; bx < dw; bx += L.hf)
      for (int c = 0; c < 2; ++c) {
        MLong sum = 0, n = 0;
        for (MLong y = by; y < by + L.vf && y < dh; ++y)
          for (MLong x = bx; x < bx + L.hf && x < dw; ++x, ++n) {
            MLong sx, sy;
            from(x, y, &sx, &sy);
            sum += *s_Chroma(src, L, c, sx, sy);
          }
        *s_Chroma(dst, L, c, bx, by) = static_cast<MByte>((sum + n / 2) / n);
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

// A YUV bitmap whose chroma blocks are longer one way than the other (packed or planar 4:2:2,
// chroma of half height), of a size that splits a block, turned into its own layout at the
// turned size, takes the plain turn: the general pass works on whole blocks and loses the
// chroma's place when a split block turns. Every other turn (whole blocks byte for byte as
// before) goes through the general pass.
MRESULT MdBitmapRotate(MHandle mgr, const MBITMAP *src, MBITMAP *dst, MLong angle) {
  if (!src || !dst) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT sr = {0, 0, src->lWidth, src->lHeight}, dr = {0, 0, dst->lWidth, dst->lHeight};
  YuvLayout L;
  const bool quarter = angle == 90 || angle == 270;
  if (angle != 0 && src->dwPixelArrayFormat == dst->dwPixelArrayFormat && s_YuvLayout(src->dwPixelArrayFormat, &L) &&
      dst->lWidth == (quarter ? src->lHeight : src->lWidth) &&
      dst->lHeight == (quarter ? src->lWidth : src->lHeight) &&
      (src->lWidth % L.hf || src->lHeight % L.vf || dst->lWidth % L.hf || dst->lHeight % L.vf)) {
    const MRESULT r = s_Check(src, dst, &sr, &dr, angle);
    return r ? r : s_PlainTurn(src, dst, angle, L);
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
