// The skin toolkit's image record: creation from the caller's pool, 8/32-bit plane conversions,
// the grey conversion and the bilinear resizers.
#include <cstring>

#include "ase_base.h"

extern "C" {

SP_EXPORT SkinImage *createimg(MHandle mem, MLong width, MLong height, MLong depth, MLong channels) {
  if (width < 0 || height < 0 || channels < 1 || channels > 4 || (depth != 8 && depth != 16 && depth != 32 &&
                                                                   depth != 64 && depth != 128))
    return nullptr;
  const int64_t raw = (int64_t)channels * width * depth / 8;
  const int64_t step = (raw + 3) & ~(int64_t)3;
  const int64_t size = step * height;
  if (size > 0x7FFFFFF0 || (int64_t)height * (int64_t)sizeof(MByte *) > 0x7FFFFFF0) return nullptr;
  SkinImage *im = static_cast<SkinImage *>(MMemAlloc(mem, sizeof(SkinImage)));
  if (im == nullptr) return nullptr;
  im->imageData = static_cast<MByte *>(MMemAlloc(mem, size > 0 ? (MLong)size : 4));
  im->rows = static_cast<MByte **>(MMemAlloc(mem, height > 0 ? height * (MLong)sizeof(MByte *) : 4));
  if (im->imageData == nullptr || im->rows == nullptr) {
    if (im->imageData) MMemFree(mem, im->imageData);
    if (im->rows) MMemFree(mem, im->rows);
    MMemFree(mem, im);
    return nullptr;
  }
  im->width = width;
  im->height = height;
  im->widthStep = (MLong)step;
  im->imageSize = (MLong)size;
  im->nChannels = channels;
  im->depth = depth;
  std::memset(im->imageData, 0, size > 0 ? (size_t)size : 4);
  for (MLong i = 0; i < height; ++i) im->rows[i] = im->imageData + (ptrdiff_t)i * step;
  return im;
}

SP_EXPORT void release_img(MHandle mem, SkinImage **image) {
  if (image == nullptr || *image == nullptr) return;
  SkinImage *im = *image;
  if (im->imageData) MMemFree(mem, im->imageData);
  if (im->rows) MMemFree(mem, im->rows);
  MMemFree(mem, im);
  *image = nullptr;
}

SP_EXPORT void U1to_I32(const SkinImage *src, SkinImage *dst) {
  if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height) return;
  for (MLong y = 0; y < src->height; ++y) {
    const MByte *s = src->imageData + (ptrdiff_t)y * src->widthStep;
    MLong *d = skin_i32(dst, 0, y);
    for (MLong x = 0; x < src->width; ++x) d[x * dst->nChannels] = s[x * src->nChannels];
  }
}

SP_EXPORT void I32to_U1(const SkinImage *src, SkinImage *dst) {
  if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height) return;
  for (MLong y = 0; y < src->height; ++y) {
    const MLong *s = skin_i32(src, 0, y);
    MByte *d = dst->imageData + (ptrdiff_t)y * dst->widthStep;
    for (MLong x = 0; x < src->width; ++x) d[x * dst->nChannels] = (MByte)(s[x * src->nChannels] & 0xFF);
  }
}

SP_EXPORT void to_gray(const SkinImage *src, SkinImage *dst) {
  if (src == nullptr || dst == nullptr || src->width != dst->width || src->height != dst->height ||
      src->nChannels < 3)
    return;
  for (MLong y = 0; y < src->height; ++y) {
    const MByte *s = src->imageData + (ptrdiff_t)y * src->widthStep;
    MByte *d = dst->imageData + (ptrdiff_t)y * dst->widthStep;
    for (MLong x = 0; x < src->width; ++x, s += src->nChannels) d[x * dst->nChannels] = (MByte)((s[0] + s[1] + s[2]) / 3);
  }
}

}  // extern "C"

namespace {

// Bilinear resampling with `bits` fraction bits per axis; interior pixels blend four neighbours,
// the last row and column blend two along the other axis, the corner copies.
void ResizeBilinear(const SkinImage *src, SkinImage *dst, int bits, int channels) {
  if (src == nullptr || dst == nullptr || dst->width <= 0 || dst->height <= 0 || src->width <= 0 ||
      src->height <= 0 || src->nChannels < channels || dst->nChannels < channels || src->depth != 8 ||
      dst->depth != 8)
    return;
  const MLong one = 1 << bits, mask = one - 1;
  const MLong W = src->width, H = src->height;
  const MLong sx = (MLong)(((int64_t)W << bits) / dst->width), sy = (MLong)(((int64_t)H << bits) / dst->height);
  for (MLong y = 0; y < dst->height; ++y) {
    const MLong Y = y * sy, v = Y >> bits, fy = Y & mask;
    MByte *d = dst->rows[y];
    for (MLong x = 0; x < dst->width; ++x) {
      const MLong X = x * sx, u = X >> bits, fx = X & mask;
      for (int c = 0; c < channels; ++c) {
        auto at = [&](MLong a, MLong b) -> MLong { return src->rows[b][a * src->nChannels + c]; };
        MLong val;
        if (u < W - 1 && v < H - 1)
          val = (at(u, v) * (one - fx) * (one - fy) + at(u + 1, v) * fx * (one - fy) + at(u, v + 1) * (one - fx) * fy +
                 at(u + 1, v + 1) * fx * fy) >> (2 * bits);
        else if (u < W - 1)
          val = (at(u, H - 1) * (one - fx) + at(u + 1, H - 1) * fx) >> bits;
        else if (v < H - 1)
          val = (at(W - 1, v) * (one - fy) + at(W - 1, v + 1) * fy) >> bits;
        else
          val = at(W - 1, H - 1);
        d[x * dst->nChannels + c] = (MByte)val;
      }
    }
  }
}

}  // namespace

extern "C" {

SP_EXPORT void resize_bgr2(const SkinImage *src, SkinImage *dst) { ResizeBilinear(src, dst, 8, 3); }
SP_EXPORT void resize_bgr(const SkinImage *src, SkinImage *dst) { ResizeBilinear(src, dst, 7, 3); }
SP_EXPORT void resize_a(const SkinImage *src, SkinImage *dst) { ResizeBilinear(src, dst, 7, 1); }

}  // extern "C"
