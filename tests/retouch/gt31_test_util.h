// Helpers of the retouch tests: images and masks of the pool, seeded random planes, public image
// records, and the colour equations written out as the references.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gt31_base.h"
#include "skin/skin_test_util.h"
#include "zgt_retouch.h"

namespace gt31test {

using skintest::Pool;

// An image of the pool released at the end of the scope.
struct Img {
  Img(MHandle m, MDWord fmt, MLong w, MLong h) : mem(m) { rc = GT31ImgCreate(m, &im, fmt, w, h); }
  ~Img() { GT31ImgRelease(mem, &im); }
  Img(const Img &) = delete;
  Img &operator=(const Img &) = delete;
  // The record with its planes filled (planar layouts).
  GT31Image Planes() const {
    GT31Image p = im;
    GT31ImgChunky2Plannar(&p);
    return p;
  }
  void Random(uint32_t seed) {
    std::mt19937 rng(seed);
    const MLong n = GT31ImgBufferSize(im.dwFormat, im.lWidth, im.lHeight);
    for (MLong i = 0; i < n; ++i) im.pBuffer[i] = (MByte)rng();
  }
  std::vector<MByte> Bytes() const {
    return std::vector<MByte>(im.pBuffer, im.pBuffer + GT31ImgBufferSize(im.dwFormat, im.lWidth, im.lHeight));
  }
  MHandle mem;
  GT31Image im{};
  MLong rc = 0;
};

// A mask of the pool, cleared, released at the end of the scope.
struct MaskBuf {
  MaskBuf(MHandle m, MLong w, MLong h) : mem(m) {
    GT31MaskCreate(m, &mask, w, h);
    GT31MaskSet(&mask, 0);
  }
  ~MaskBuf() { GT31MaskRelease(mem, &mask); }
  MaskBuf(const MaskBuf &) = delete;
  MaskBuf &operator=(const MaskBuf &) = delete;
  MByte &at(MLong x, MLong y) { return mask.pData[y * mask.lPitch + x]; }
  MHandle mem;
  GT31Mask mask{};
};

inline std::vector<MByte> RandomPlane(MLong n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<MByte> v((size_t)n);
  for (MByte &b : v) b = (MByte)rng();
  return v;
}

// A public image record over caller pixels (pitch twice the width for the packed layouts).
inline ZGTImage PublicImage(MByte *px, MLong w, MLong h, MDWord fmt = ZGT_FMT_YUYV) {
  ZGTImage img{};
  img.lWidth = w;
  img.lHeight = h;
  img.dwFormat = fmt;
  img.lPitch0 = 2 * w;
  img.u.pBuffer = px;
  return img;
}

inline MLong Clamp(MLong v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// BT.601 full range in Q15 as the toolkit states it: luma, unrounded chroma offsets, bytes.
struct RefYuv {
  MLong y, u, v;   // bytes
  MLong du, dv;    // Q15 offsets before rounding
};
inline RefYuv RefFromRgb(MLong r, MLong g, MLong b) {
  const MLong s = 9798 * r + 19235 * g + 3736 * b;
  const MLong yq = s >> 8;
  RefYuv o;
  o.y = (s + 16384) >> 15;
  o.du = ((b * 128 - yq) * 18492) >> 7;
  o.dv = ((r * 128 - yq) * 23372) >> 7;
  o.u = Clamp(((o.du + 16384) >> 15) + 128);
  o.v = Clamp(((o.dv + 16384) >> 15) + 128);
  return o;
}
inline void RefToRgb(MLong Y, MLong U, MLong V, MLong *r, MLong *g, MLong *b) {
  const MLong y = Y * 32768 + 16384;
  *r = Clamp((y + 45941 * (V - 128)) >> 15);
  *g = Clamp((y - 23401 * (V - 128) - 11277 * (U - 128)) >> 15);
  *b = Clamp((y + 58065 * (U - 128)) >> 15);
}

// The reference of tile sample (x, y) from the half-size guide (rows gp bytes apart) in the guided
// pull: the guide sample on even rows and columns, the rounded mean of the two across one odd
// coordinate, on odd rows and columns the lower pair's rounded mean with twice the upper pair's
// (t = 8) or the mean of four (t = 4).
inline MLong RefGuide(const MByte *guide, MLong gp, MLong x, MLong y, MLong t) {
  auto g = [&](MLong i, MLong j) { return (MLong)guide[i * gp + j]; };
  const MLong i = y / 2, j = x / 2;
  if (y % 2 == 0 && x % 2 == 0) return g(i, j);
  if (y % 2 == 0) return (g(i, j) + g(i, j + 1) + 1) >> 1;
  if (x % 2 == 0) return (g(i, j) + g(i + 1, j) + 1) >> 1;
  if (t == 4) return (g(i, j) + g(i, j + 1) + g(i + 1, j) + g(i + 1, j + 1) + 2) >> 2;
  return (g(i + 1, j) + g(i + 1, j + 1) + 2 + 2 * ((g(i, j) + g(i, j + 1) + 1) >> 1)) >> 2;
}

}  // namespace gt31test
