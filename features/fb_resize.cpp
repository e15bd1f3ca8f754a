// Nearest-neighbour and bilinear resize of the feature base. Column positions and weights are
// computed once per call into tables from the caller's pool.
#include <cstring>

#include "fb_imgproc.h"

namespace {

template <int CN>
MRESULT bilinear(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep, MLong dw, MLong dh,
                 MHandle hMem) {
  if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1) return MERR_INVALID_PARAM;
  auto *xs = static_cast<MLong *>(afAlloc(MDWord(dw) * 4, hMem));
  auto *ws = static_cast<MLong *>(afAlloc(MDWord(dw) * 4, hMem));
  if (xs == nullptr || ws == nullptr) {
    afFree(&xs, hMem);
    afFree(&ws, hMem);
    return MERR_NO_MEMORY;
  }
  // tail is the first destination column whose source index is the last column. From there on, ix
  // + 1 would read past the row, so those columns copy the last column. Example: sw=4, dw=8 gives
  // tail=6.
  MLong tail = dw;  // first column that samples only the last source column
  for (MLong x = 0; x < dw; x++) {
    const float fx = float(sw) * float(x) / float(dw);
    const MLong ix = MLong(fx);
    xs[x] = ix;
    // The weight is in 1/256 units. Example: fx = 2.5 gives ix = 2 and a weight of 128.
    ws[x] = MLong((fx - float(ix)) * 256.0f + 0.5f);
    if (ix >= sw - 1 && tail == dw) tail = x;
  }
  const MLong last = sw - 1;
  for (MLong y = 0; y < dh; y++) {
    const float fy = float(sh) * float(y) / float(dh);
    const MLong iy = MLong(fy);
    const MLong wy = MLong((fy - float(iy)) * 256.0f + 0.5f);
    const MByte *r0 = src + int64_t(iy) * srcStep;
    // On the last source row, r1 repeats r0, so the vertical weight has no effect there.
    const MByte *r1 = iy < sh - 1 ? r0 + srcStep : r0;
    MByte *d = dst + int64_t(y) * dstStep;
    for (MLong x = 0; x < tail; x++) {
      const MLong ix = xs[x] * CN, wx = ws[x];
      for (int c = 0; c < CN; c++) {
        // a and b are the horizontally interpolated values scaled by 256. Example: 10 and 20 with
        // wx=128 give 3840, which is 15·256.
        const MLong a = wx * (r0[ix + CN + c] - r0[ix + c]) + 256 * r0[ix + c];
        const MLong b = wx * (r1[ix + CN + c] - r1[ix + c]) + 256 * r1[ix + c];
        // The vertical blend scales by another 256. Adding 32768 rounds the 2^16-scaled sum before
        // the shift.
        d[x * CN + c] = MByte((256 * a + 32768 + wy * (b - a)) >> 16);
      }
    }
    for (MLong x = tail; x < dw; x++)
      for (int c = 0; c < CN; c++) {
        const MLong p = r0[last * CN + c], q = r1[last * CN + c];
        // Only the vertical blend applies here, at 256 scale, with 128 added for rounding.
        d[x * CN + c] = MByte((256 * p + 128 + wy * (q - p)) >> 8);
      }
  }
  afFree(&xs, hMem);
  afFree(&ws, hMem);
  return MOK;
}

}  // namespace

extern "C" {

// Indexed by the masked matrix type. It gives the bytes per pixel that the nearest-neighbour copy
// moves.
const MLong izmjb_afPixSize[32] = {1, 1, 2, 4, 4, 8,  8,  0, 2, 2, 4,  8,  8,  16, 16, 0,
                                   3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

MRESULT iafResize_NN_8u_C1R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep, MLong dw,
                            MLong dh, MLong pixSize, MHandle hMem) {
  if (src == nullptr || dst == nullptr || sw < 1 || sh < 1 || dw < 1 || dh < 1 || pixSize < 1 || pixSize > 32)
    return MERR_INVALID_PARAM;
  auto *xs = static_cast<MLong *>(afAlloc(MDWord(dw) * 4, hMem));
  if (xs == nullptr) return MERR_NO_MEMORY;
  for (MLong x = 0; x < dw; x++) {
    // This is floor(x·sw/dw + (dw−1)/(2dw)). Example: sw=3, dw=6 maps columns to 0,0,1,1,2,2.
    MLong sx = MLong((2 * int64_t(x) * sw + dw - 1) / (2 * int64_t(dw)));
    // Strong upscaling can reach sw, which the decrement pulls back. Example: sw=1, dw=3 gives
    // (4+2)/6 = 1 at x=2.
    if (sx > sw - 1) sx--;
    // Stored as a byte offset, so the copy loops index the row directly.
    xs[x] = sx * pixSize;
  }
  for (MLong y = 0; y < dh; y++) {
    MLong sy = MLong((2 * int64_t(y) * sh + dh - 1) / (2 * int64_t(dh)));
    if (sy > sh - 1) sy--;
    const MByte *s = src + int64_t(sy) * srcStep;
    MByte *d = dst + int64_t(y) * dstStep;
    if (pixSize == 1) {
      for (MLong x = 0; x < dw; x++) d[x] = s[xs[x]];
    } else {
      for (MLong x = 0; x < dw; x++) std::memcpy(d + x * pixSize, s + xs[x], size_t(pixSize));
    }
  }
  afFree(&xs, hMem);
  return MOK;
}

MRESULT iafResize_Bilinear_8u_C1R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem) {
  return bilinear<1>(src, srcStep, sw, sh, dst, dstStep, dw, dh, hMem);
}
MRESULT iafResize_Bilinear_8u_C2R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem) {
  return bilinear<2>(src, srcStep, sw, sh, dst, dstStep, dw, dh, hMem);
}
MRESULT iafResize_Bilinear_8u_C3R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem) {
  return bilinear<3>(src, srcStep, sw, sh, dst, dstStep, dw, dh, hMem);
}
MRESULT iafResize_Bilinear_8u_C4R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem) {
  return bilinear<4>(src, srcStep, sw, sh, dst, dstStep, dw, dh, hMem);
}

MRESULT afResize(MHandle hMem, const void *src, void *dst, MLong interpolation) {
  AfMat ms, md;
  if (afGetMat(src, &ms, nullptr) == nullptr || afGetMat(dst, &md, nullptr) == nullptr) return MERR_INVALID_PARAM;
  const MLong type = ms.type & AF_MAT_TYPE_MASK;
  if (type != MLong(md.type & AF_MAT_TYPE_MASK)) return MERR_INVALID_PARAM;
  // Nearest-neighbour serves any type through its pixel size. Bilinear serves only 8-bit data with
  // 1 to 4 channels.
  if (interpolation == 0)
    return iafResize_NN_8u_C1R(ms.data, ms.step, ms.cols, ms.rows, md.data, md.step, md.cols, md.rows,
                               izmjb_afPixSize[type], hMem);
  switch (type) {
    case AF_MAKETYPE(AF_8U, 1):
      return iafResize_Bilinear_8u_C1R(ms.data, ms.step, ms.cols, ms.rows, md.data, md.step, md.cols, md.rows, hMem);
    case AF_MAKETYPE(AF_8U, 2):
      return iafResize_Bilinear_8u_C2R(ms.data, ms.step, ms.cols, ms.rows, md.data, md.step, md.cols, md.rows, hMem);
    case AF_MAKETYPE(AF_8U, 3):
      return iafResize_Bilinear_8u_C3R(ms.data, ms.step, ms.cols, ms.rows, md.data, md.step, md.cols, md.rows, hMem);
    case AF_MAKETYPE(AF_8U, 4):
      return iafResize_Bilinear_8u_C4R(ms.data, ms.step, ms.cols, ms.rows, md.data, md.step, md.cols, md.rows, hMem);
    default:
      return MERR_UNSUPPORTED;
  }
}

}  // extern "C"
