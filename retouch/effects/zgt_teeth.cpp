// Teeth whitening: per face a soft tooth mask is built from the mouth region (zgt_toothmask.cpp);
// inside it the luma is raised, the blue-difference chroma raised and the red-difference chroma
// lowered, in proportion to the mask weight, the level and how yellow the pixel is.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gt31_internal.h"
#include "zgt_engine.h"
#include "zgt_features.h"

using namespace gt31;

namespace {

// The layouts whitening reads and writes: the pair, block and planar layouts and three YUV bytes a
// pixel. Others would be read as three YUV bytes a pixel, which they are not.
bool Whitenable(MDWord fmt) {
  switch (fmt) {
    case GT31_FMT_YUYV:
    case GT31_FMT_Y1VY0U:
    case GT31_FMT_YUV422P:
    case GT31_FMT_YUV422LP:
    case GT31_FMT_YUV444P:
    case GT31_FMT_YUV420P:
    case GT31_FMT_YUV420LP:
    case GT31_FMT_YUV420VU:
    case GT31_FMT_YUV:
      return true;
    default:
      return false;
  }
}

// Orientation code of the mouth search from the engine's degrees (the chin's side).
MLong OrientCode(MLong degrees) {
  switch (degrees) {
    case 90:
      return 2;
    case 180:
      return 4;
    case 270:
      return 3;
    default:
      return 1;
  }
}

// The mouth points of a face and their count; false for a list without 4, 16 or 95 points. A
// 95-point contour also hands on its inner lip line (points 87 to 94), which bounds the opening.
constexpr MLong kMaxMouthPoints = 12;
bool MouthPoints(const FacePointList &l, MPOINT *out, MLong *n) {
  static const int k4[2] = {2, 3}, k16[4] = {8, 9, 10, 11}, k95[12] = {75, 78, 81, 84, 87, 88, 89, 90, 91, 92, 93, 94};
  const int *idx = l.lPointNum == 4 ? k4 : (l.lPointNum == 16 ? k16 : (l.lPointNum == 95 ? k95 : nullptr));
  if (idx == nullptr || l.pPoints == nullptr) return false;
  *n = l.lPointNum == 4 ? 2 : (l.lPointNum == 16 ? 4 : 12);
  for (MLong i = 0; i < *n; ++i) out[i] = l.pPoints[idx[i]];
  return true;
}

// The whitening of one unit: its chroma (u, v), reference luma y and mask weight m give the luma
// lift e and the chroma shift d (never negative: a chroma above 128 must not turn yellower).
struct Shift {
  MLong e, d;
};
inline bool Whiten(MLong y, MLong u, MLong v, MLong m, MLong s, Shift *out) {
  if (u > 130) return false;
  const MLong g = 130 - u > 30 ? 60 : 2 * (130 - u);
  MLong d = (m * (128 - u) * s) >> (v > 170 ? 17 : 15);
  if (v - y > 47) d >>= 2;
  if (d > 40) d = 40 + ((d - 40) >> 4);
  out->d = Max(d, 0);
  out->e = (m * s * g) >> 16;
  return true;
}

inline void Add(MByte *p, MLong v) { *p = (MByte)ClampU8(*p + v); }

// The mouth's opening as the contour's inner lip line bounds it: a weight of 256 inside, falling to 0
// over `ramp` pixels outside. Without a polygon every pixel weighs 256.
struct Opening {
  const MPOINT *p = nullptr;  // 8 points, image coordinates
  MLong ramp = 1;
  MLong Weight(MLong x, MLong y) const {
    if (p == nullptr || GT31TW_InPolygon(p, 8, x, y)) return 256;
    double d2 = 1e30;
    for (int i = 0, j = 7; i < 8; j = i++) {
      const double ex = p[i].x - p[j].x, ey = p[i].y - p[j].y, px = x - p[j].x, py = y - p[j].y;
      const double len2 = ex * ex + ey * ey;
      const double t = len2 > 0 ? std::min(1.0, std::max(0.0, (px * ex + py * ey) / len2)) : 0.0;
      const double dx = px - t * ex, dy = py - t * ey;
      d2 = std::min(d2, dx * dx + dy * dy);
    }
    const double d = std::sqrt(d2);
    return d >= ramp ? 0 : (MLong)(256.0 * (ramp - d) / ramp);
  }
};

// Whitens one face through its tooth mask, each unit's weight scaled by the opening's at its first
// pixel.
MLong ToothWhite(GT31Image *img, MRECT *face, const GT31Mask *M, MLong level, const Opening &opening) {
  GT31Image r = *img;
  GT31ImgChunky2Plannar(&r);
  MLong rc = _SetImageROI(&r, face);
  if (rc != ZGT_OK) return rc;
  const MLong W = r.lWidth, H = r.lHeight, mw = M->lWidth, mh = M->lHeight;
  if (W < 1 || H < 1 || mw < 1 || mh < 1 || M->pData == nullptr) return ZGT_OK;
  const MLong sx = (mw << 16) / W, sy = (mh << 16) / H, fx = W / mw, fy = H / mh;
  const MRECT &t = M->rect;
  const MDWord fmt = r.dwFormat;
  const MLong x0 = GT31ImgAlign(fmt, fx * t.left), x1 = (fx * t.right) & ~1;
  const MLong y0 = (fy * t.top) & ~1, y1 = (fy * t.bottom) & ~1;
  const MLong s = 23040 * level / 6400;
  auto weight = [&](MLong x, MLong y) -> MLong {
    const MLong u = x * sx, v = y * sy, xi = u >> 16, yi = v >> 16, ax = u & 0xFFFF, ay = v & 0xFFFF;
    const MLong xj = xi < mw - 1 ? xi + 1 : xi, yj = yi < mh - 1 ? yi + 1 : yi;
    auto m = [&](MLong a, MLong b) -> MLong { return M->pData[(ptrdiff_t)b * M->lPitch + a]; };
    const MLong tl = m(xi, yi);
    if (tl == 0) return 0;
    const MLong top = ((tl * (65536 - ax) + m(xj, yi) * ax) >> 16) & 255;
    const MLong bottom = ((m(xi, yj) * (65536 - ax) + m(xj, yj) * ax) >> 16) & 255;
    return ((top * (65536 - ay) + bottom * ay) >> 16) & 255;
  };
  const bool yuyv = fmt == GT31_FMT_YUYV,
             pairs = fmt == GT31_FMT_Y1VY0U || fmt == GT31_FMT_YUV422P || fmt == GT31_FMT_YUV422LP;
  const bool blocks = fmt == GT31_FMT_YUV420P || fmt == GT31_FMT_YUV420LP || fmt == GT31_FMT_YUV420VU;
  const MLong ux = yuyv || pairs || blocks ? 2 : 1, uy = yuyv || blocks ? 2 : 1;
  MByte *const *pl = r.ppPlane;
  const MLong *pp = r.lPitch;
  for (MLong y = y0; y < y1; y += uy) {
    for (MLong x = x0; x + ux <= x1; x += ux) {
      MLong m = weight(x, y);
      if (m == 0) continue;
      if (opening.p != nullptr) {
        m = (m * opening.Weight(face->left + x, face->top + y)) >> 8;
        if (m == 0) continue;
      }
      // Luma samples of the unit, its chroma pair and its reference luma.
      MByte *luma[4] = {};
      MByte *U = nullptr, *V = nullptr, *U2 = nullptr, *V2 = nullptr;
      MLong nl = 1;
      switch (fmt) {
        case GT31_FMT_YUYV: {
          MByte *a = r.pBuffer + (ptrdiff_t)y * pp[0] + 2 * x, *b = a + pp[0];
          luma[0] = a, luma[1] = a + 2, luma[2] = b, luma[3] = b + 2, nl = 4;
          U = a + 1, V = a + 3, U2 = b + 1, V2 = b + 3;
          break;
        }
        case GT31_FMT_Y1VY0U: {
          MByte *a = r.pBuffer + (ptrdiff_t)y * pp[0] + 2 * x;
          luma[0] = a + 2, luma[1] = a, nl = 2;
          U = a + 3, V = a + 1;
          break;
        }
        case GT31_FMT_YUV422P:
        case GT31_FMT_YUV420P: {
          const MLong cy = fmt == GT31_FMT_YUV420P ? y / 2 : y;
          MByte *a = pl[0] + (ptrdiff_t)y * pp[0] + x;
          luma[0] = a, luma[1] = a + 1, nl = 2;
          if (fmt == GT31_FMT_YUV420P) luma[2] = a + pp[0], luma[3] = a + pp[0] + 1, nl = 4;
          U = pl[1] + (ptrdiff_t)cy * pp[1] + x / 2;
          V = pl[2] + (ptrdiff_t)cy * pp[2] + x / 2;
          break;
        }
        case GT31_FMT_YUV422LP:
        case GT31_FMT_YUV420LP:
        case GT31_FMT_YUV420VU: {
          const MLong cy = fmt == GT31_FMT_YUV422LP ? y : y / 2;
          MByte *a = pl[0] + (ptrdiff_t)y * pp[0] + x, *c = pl[1] + (ptrdiff_t)cy * pp[1] + x;
          luma[0] = a, luma[1] = a + 1, nl = 2;
          if (fmt != GT31_FMT_YUV422LP) luma[2] = a + pp[0], luma[3] = a + pp[0] + 1, nl = 4;
          U = fmt == GT31_FMT_YUV420VU ? c + 1 : c;
          V = fmt == GT31_FMT_YUV420VU ? c : c + 1;
          break;
        }
        case GT31_FMT_YUV444P: {
          luma[0] = pl[0] + (ptrdiff_t)y * pp[0] + x;
          U = pl[1] + (ptrdiff_t)y * pp[1] + x;
          V = pl[2] + (ptrdiff_t)y * pp[2] + x;
          break;
        }
        default: {
          MByte *a = r.pBuffer + (ptrdiff_t)y * pp[0] + 3 * x;
          luma[0] = a, U = a + 1, V = a + 2;
          break;
        }
      }
      Shift sh;
      if (!Whiten(*luma[0], *U, *V, m, s, &sh)) continue;
      const MLong half = yuyv ? sh.d >> 1 : sh.d / 2;
      for (MLong i = 0; i < nl; ++i) Add(luma[i], sh.e);
      Add(U, sh.d);
      Add(V, -half);
      if (U2 != nullptr) {
        Add(U2, sh.d);
        Add(V2, -half);
      }
    }
  }
  return ZGT_OK;
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31TW_ToothWhite(GT31Image *img, MRECT *face, const GT31Mask *M, MLong level) {
  return ToothWhite(img, face, M, level, Opening{});
}

SP_EXPORT MLong GT31TW_ToothWhiteInOpening(GT31Image *img, MRECT *face, const GT31Mask *M, MLong level,
                                           const MPOINT *opening, MLong ramp) {
  return ToothWhite(img, face, M, level, Opening{opening, Max(ramp, 1)});
}

SP_EXPORT MLong ZGT_SetTeethWhiteningLevel(MHandle h, MLong level) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  c->lTeethWhiteLevel = level;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_Teeth_Whitening(MHandle h, const ZGTImage *src, ZGTImage *dst, MLong) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr || src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  GT31Image s, d;
  MLong rc = ZGT_EffectImages(c, src, dst, &s, &d);
  if (rc != ZGT_OK) return rc;
  const MLong level = Min(c->lTeethWhiteLevel, 100);
  if (level < 1) return ZGT_OK;
  if (!Whitenable(s.dwFormat)) return ZGT_ERR_FORMAT;
  rc = ZGT_SkinMaskDetect(h, nullptr, nullptr, nullptr, nullptr);
  if (rc != ZGT_OK) return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
  if (c->pPointLists == nullptr) return ZGT_ERR_NO_POINTS;
  const MLong n = c->lFaceNum;
  if (n < 1 || c->prtFaces == nullptr || c->skinMask.pData == nullptr) return ZGT_OK;
  PoolBuf<MPOINT> points(c->hMem, kMaxMouthPoints * n);
  PoolBuf<MLong> counts(c->hMem, n);
  if (!points || !counts) return ZGT_ERR_NO_MEMORY;
  for (MLong i = 0; i < n; ++i)
    if (!MouthPoints(c->pPointLists[i], points.get() + kMaxMouthPoints * i, &counts[i])) return ZGT_ERR_POINT_COUNT;
  const MHandle mem = c->hMem;
  PoolMask all(mem), one(mem);
  if (n > 1) {
    rc = all.Create(c->skinMask.lWidth, c->skinMask.lHeight);
    if (rc == ZGT_OK) rc = one.Create(c->skinMask.lWidth, c->skinMask.lHeight);
    if (rc == ZGT_OK) rc = GT31MaskCpy(&c->skinMask, &all.m);
    if (rc != ZGT_OK) return rc;
  }
  PoolMask tooth(mem);
  for (MLong i = 0; i < n && rc == ZGT_OK; ++i) {
    MRECT face = c->prtFaces[i];
    // A face reaching past the photo is worked on where it lies inside.
    GT31RectTrim(&face, 0, 0, s.lWidth, s.lHeight);
    if (face.right <= face.left || face.bottom <= face.top) continue;
    const MLong orient = OrientCode(c->plOrients != nullptr ? c->plOrients[i] : 0);
    GT31MaskRelease(mem, &tooth.m);
    tooth.m = GT31Mask{};
    GT31Mask skin = c->skinMask;
    if (n > 1) {
      const MLong f = Max(c->lFactor, 1);
      const MRECT reduced{face.left / f, face.top / f, face.right / f, face.bottom / f};
      if (GT31MoveFaceMask(mem, &all.m, &one.m, &reduced) != ZGT_OK) continue;
      skin = one.m;
    }
    const MPOINT *mouth = points.get() + kMaxMouthPoints * i;
    rc = GT31TW_ToothMask(mem, &s, &face, orient, &skin, mouth, counts[i], &tooth.m);
    // The tooth mask is dilated and smoothed at the skin mask's scale, several photo pixels a mask
    // pixel: it reaches onto the lips around the teeth, which the whitening then pales. Where the
    // contour shows the mouth open (its inner lip lines a sixteenth of the mouth's width apart), the
    // whitening is held to the opening between them, fading over a thirty-second of the mouth's width
    // beyond it; a mouth the contour shows closed keeps the tooth mask alone.
    const MPOINT *opening = counts[i] == kMaxMouthPoints ? mouth + 4 : nullptr;
    MLong ramp = 0;
    if (opening != nullptr) {
      const double width = std::hypot((double)(mouth[2].x - mouth[0].x), (double)(mouth[2].y - mouth[0].y));
      const double gap = std::hypot((double)(opening[6].x - opening[2].x), (double)(opening[6].y - opening[2].y));
      if (16 * gap < width) opening = nullptr;
      ramp = Max(2, (MLong)(width / 32));
    }
    if (rc == ZGT_OK)
      rc = opening != nullptr ? GT31TW_ToothWhiteInOpening(&d, &face, &tooth.m, level, opening, ramp)
                              : GT31TW_ToothWhite(&d, &face, &tooth.m, level);
  }
  return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
}

}  // extern "C"
