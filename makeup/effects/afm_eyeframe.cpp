// The eye frame of iris detection: the image turned by the roll of the line between the eyes and
// shrunk so that an eye patch holds at most 8,192 pixels; its point maps, the eye rectangles
// placed around two eye centres, and the YUV layouts that the iris code addresses directly.
#include "afm_iris_internal.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr MLong kMaxPatchPixels = 8192;

// (a + 32768) >> 16 on 64-bit intermediates: the maps are exact where 32-bit sums would not overflow.
inline MLong round16(int64_t a) { return (MLong)((a + 32768) >> 16); }

MRECT cornerBox(const AfmEyeFrame &f, const MRECT &r, MPOINT (*map)(const AfmEyeFrame &, MPOINT)) {
  const MPOINT c[4] = {map(f, {r.left, r.top}), map(f, {r.right - 1, r.top}), map(f, {r.left, r.bottom - 1}),
                       map(f, {r.right - 1, r.bottom - 1})};
  MRECT o = {c[0].x, c[0].y, c[0].x, c[0].y};
  for (const MPOINT &p : c) {
    if (p.x < o.left) o.left = p.x;
    if (p.y < o.top) o.top = p.y;
    if (p.x > o.right) o.right = p.x;
    if (p.y > o.bottom) o.bottom = p.y;
  }
  o.right += 1;
  o.bottom += 1;
  return o;
}

}  // namespace

MPOINT afmFrameImg2Mask(const AfmEyeFrame &f, MPOINT p) {
  const MLong u = round16((int64_t)f.c * p.x + (int64_t)f.s * p.y);
  const MLong v = round16((int64_t)f.c * p.y - (int64_t)f.s * p.x);
  return MPOINT{round16((int64_t)f.z * u), round16((int64_t)f.z * v)};
}

MPOINT afmFrameMask2Img(const AfmEyeFrame &f, MPOINT p) {
  const MLong a = round16((int64_t)f.iz * p.x), b = round16((int64_t)f.iz * p.y);
  return MPOINT{round16((int64_t)f.c * a - (int64_t)f.s * b), round16((int64_t)f.s * a + (int64_t)f.c * b)};
}

MLong afmFrameRadiusImg2Mask(const AfmEyeFrame &f, MLong r) { return round16((int64_t)r * f.z); }
MLong afmFrameRadiusMask2Img(const AfmEyeFrame &f, MLong r) { return round16((int64_t)r * f.iz); }

MRECT Rect_Img2Mask(const AfmEyeFrame &f, const MRECT &r) { return cornerBox(f, r, afmFrameImg2Mask); }
MRECT Rect_Mask2Img(const AfmEyeFrame &f, const MRECT &r) { return cornerBox(f, r, afmFrameMask2Img); }

void GetEyeRoll(MPOINT l, MPOINT r, MLong *pSin, MLong *pCos) {
  float roll;
  if (r.x == l.x) {
    roll = r.y > l.y ? kPi / 2 : 3 * kPi / 2;
  } else {
    roll = afmFATAN((float)(r.y - l.y) / (float)(r.x - l.x));
    if (l.x > r.x) roll += kPi;
  }
  if (roll < 0) roll += 2 * kPi;
  *pSin = (MLong)(afmFSIN(roll) * 65536.0f);
  *pCos = (MLong)(afmFCOS(roll) * 65536.0f);
}

void GetEyeZoom(MLong w, MLong h, MLong *pZoom, MLong *pInvZoom) {
  const MLong w16 = (MShort)w, h16 = (MShort)h;
  MLong z = 65536;
  if (w16 * h16 >= kMaxPatchPixels + 1) {
    // The sides are rounded at every step, so the first zoom that fits is searched, not solved for.
    for (z = 65535; z > 1; --z) {
      const int64_t sw = ((int64_t)w16 * z + 32768) >> 16, sh = ((int64_t)h16 * z + 32768) >> 16;
      if (sw * sh <= kMaxPatchPixels) break;
    }
  }
  *pZoom = z;
  *pInvZoom = (MLong)(4294967296.0f / (float)z + 0.5f);
}

void _AdjustEyeRect(MPOINT l, MPOINT r, MRECT *pLeft, MRECT *pRight) {
  const int64_t dx = 2 * (int64_t)(r.x - l.x), dy = 2 * (int64_t)(r.y - l.y);
  const int64_t d2 = dx * dx + dy * dy;
  const MLong D = (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2));
  const MLong h = D * 5 / 32, t = D / 8;
  MRECT a = {(2 * l.x - h) >> 1, (2 * l.y - t) >> 1, (2 * l.x + h) >> 1, (2 * l.y + t) >> 1};
  a.right += (a.right - a.left) / 10;
  MRECT b = {(2 * r.x - h) >> 1, (2 * r.y - t) >> 1, (2 * r.x + h) >> 1, (2 * r.y + t) >> 1};
  b.left -= (b.right - b.left) / 10;
  *pLeft = a;
  *pRight = b;
}

AfmYuvLayout afmYuvLayoutOf(MDWord f) {
  switch (f) {
    case AFM_IFMT_YUYV: return AfmYuvLayout::Yuyv;
    case AFM_IFMT_Y1VY0U: return AfmYuvLayout::Y1vy0u;
    case AFM_IFMT_YUV422P: return AfmYuvLayout::Yuv422p;
    case AFM_IFMT_YUV422LP: return AfmYuvLayout::Yuv422lp;
    case AFM_IFMT_YUV420P: return AfmYuvLayout::Yuv420p;
    case AFM_IFMT_YUV420LP: return AfmYuvLayout::Yuv420lp;
    default: return AfmYuvLayout::Other;
  }
}
