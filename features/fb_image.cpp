// Threshold, region copy and the integral image of the feature base.
#include <cstring>

#include "fb_imgproc.h"
#include "fd_image.h"

extern "C" {

// The macros expand to i*i for every byte value i from 0 to 255.
#define SQ4(i) (i) * (i), (i + 1) * (i + 1), (i + 2) * (i + 2), (i + 3) * (i + 3)
#define SQ16(i) SQ4(i), SQ4(i + 4), SQ4(i + 8), SQ4(i + 12)
#define SQ64(i) SQ16(i), SQ16(i + 16), SQ16(i + 32), SQ16(i + 48)
const MDWord izmjb_af8x32fSqrTab[256] = {SQ64(0u), SQ64(64u), SQ64(128u), SQ64(192u)};
#undef SQ4
#undef SQ16
#undef SQ64

// (threshold - s) >> 8 is all ones when s > threshold and 0 when s <= threshold, as long as
// threshold lies in 0 to 255. Example: threshold 100 turns 150 into maxValue and 80 into 0.
MRESULT afThreshold(const void *src, void *dst, MLong threshold, MLong maxValue) {
  AfMat ms, md;
  if (afGetMat(src, &ms, nullptr) == nullptr || afGetMat(dst, &md, nullptr) == nullptr) return MERR_INVALID_PARAM;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_8U || (md.type & AF_MAT_TYPE_MASK) != AF_8U || ms.rows != md.rows ||
      ms.cols != md.cols)
    return MERR_INVALID_PARAM;
  for (MLong y = 0; y < ms.rows; y++) {
    const MByte *s = ms.data + int64_t(y) * ms.step;
    MByte *d = md.data + int64_t(y) * md.step;
    for (MLong x = 0; x < ms.cols; x++) d[x] = MByte(maxValue & ((threshold - MLong(s[x])) >> 8));
  }
  return MOK;
}

// The rectangle's edges are both inclusive. Example: left 2 and right 5 copy 4 columns. Bytes per
// pixel come from the depth's bit count with the top flag bit masked out.
AfImage *JOLLYBASE_afGetImageROI(const AfImage *src, const MRECT *rect, MHandle hMem) {
  if (src == nullptr || rect == nullptr || src->nSize != AF_IMAGE_TAG || src->imageData == nullptr) return nullptr;
  if (rect->left < 0 || rect->top < 0 || rect->left > rect->right || rect->top > rect->bottom ||
      rect->right >= src->width || rect->bottom >= src->height)
    return nullptr;  // the region must lie inside the image
  const MLong w = rect->right + 1 - rect->left, h = rect->bottom + 1 - rect->top;
  AfImage *img = JOLLYBASE_ecl_afCreateImage(w, h, src->depth, src->nChannels, hMem);
  if (img == nullptr) return nullptr;
  const MLong pix = src->nChannels * MLong((src->depth & 0x7FFFFFFFu) / 8);
  for (MLong y = 0; y < h; y++)
    std::memcpy(img->imageData + int64_t(y) * img->widthStep,
                src->imageData + int64_t(rect->top + y) * src->widthStep + int64_t(rect->left) * pix, size_t(w) * pix);
  return img;
}

// The integral images are one row and one column larger than the source. sqsum is optional; when
// given, it must be 32-bit and match sum's size.
MRESULT afIntegral(const void *src, void *sum, void *sqsum) {
  AfMat ms, mu, mq;
  MLong coi = 0;
  if (afGetMat(src, &ms, &coi) == nullptr || afGetMat(sum, &mu, nullptr) == nullptr) return MERR_INVALID_PARAM;
  if (mu.cols != ms.cols + 1 || mu.rows != ms.rows + 1) return MERR_INVALID_PARAM;
  if ((ms.type & AF_MAT_TYPE_MASK) != AF_8U || (mu.type & AF_MAT_TYPE_MASK) != AF_32S) return MERR_INVALID_PARAM;
  if (sqsum != nullptr) {
    if (afGetMat(sqsum, &mq, nullptr) == nullptr || (mq.type & AF_MAT_TYPE_MASK) != AF_32S || mq.rows != mu.rows ||
        mq.cols != mu.cols)
      return MERR_INVALID_PARAM;
  }
  return iafIntegralImage_8u32s_C1R(ms.data, ms.step, reinterpret_cast<MLong *>(mu.data), mu.step,
                                    sqsum ? reinterpret_cast<MDWord *>(mq.data) : nullptr, sqsum ? mq.step : 0,
                                    ms.cols, ms.rows);
}

}  // extern "C"
