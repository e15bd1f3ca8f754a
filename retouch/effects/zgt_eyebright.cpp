// Eye brightening: each eye of each face is found from the face points, masked (zgt_eyemask.cpp),
// and its luma samples that stand above their edge-preserving local mean are raised inside the
// mask, on the levels of a three-level block pyramid of the eye rectangle.
#include <array>
#include <cstring>
#include <initializer_list>

#include "gt31_internal.h"
#include "zgt_engine.h"
#include "zgt_features.h"

using namespace gt31;

namespace {

// t[d] = 255 (1 - d / 255)^a rounded half up, exactly: ((255 - d)^a / 255^(a - 1)).
constexpr std::array<MByte, 256> LambdaTable(int a) {
  std::array<MByte, 256> t{};
  MInt64 den = 1;
  for (int i = 1; i < a; ++i) den *= 255;
  for (int d = 0; d < 256; ++d) {
    MInt64 num = 1;
    for (int i = 0; i < a; ++i) num *= 255 - d;
    t[(size_t)d] = (MByte)((2 * num + den) / (2 * den));
  }
  return t;
}
constexpr std::array<MByte, 256> kAlpha2 = LambdaTable(2);
constexpr std::array<MByte, 256> kAlpha6 = LambdaTable(6);

inline MLong FloorDiv4(MLong v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }
inline MLong CeilDiv4(MLong v) { return -FloorDiv4(-v); }

// The mean of points a..d (the indices given) with its rounding term, summed in 64 bits: points
// of a very wide photo may sum beyond 32 bits, their mean never does.
MPOINT Mean(const MPOINT *p, std::initializer_list<int> at, MInt64 round) {
  MInt64 x = round, y = round;
  for (int i : at) x += p[i].x, y += p[i].y;
  const MInt64 n = static_cast<MInt64>(at.size());
  return MPOINT{static_cast<MLong>(x / n), static_cast<MLong>(y / n)};
}

// Eye centres of a point list: false for a list without 16 or 95 points.
bool EyeCentres(const FacePointList &l, MPOINT *c) {
  const MPOINT *p = l.pPoints;
  if (p == nullptr) return false;
  if (l.lPointNum == 16) {
    c[0] = Mean(p, {0, 3}, 1);
    c[1] = Mean(p, {4, 7}, 1);
    return true;
  }
  if (l.lPointNum == 95) {
    c[0] = Mean(p, {39, 42, 45, 48}, 2);
    c[1] = Mean(p, {51, 54, 57, 60}, 2);
    return true;
  }
  return false;
}

// Orientation code of the face from the line through its eye centres: 1 upright, 2 and 3 on
// either side, 4 upside down.
MLong EyeOrientation(const MPOINT *c) {
  const MLong dx = c[1].x - c[0].x, dy = c[1].y - c[0].y;
  if (dx >= 1 && dx >= Abs(dy)) return 1;
  if (dy > Abs(dx)) return 3;
  if (-dy > Abs(dx)) return 2;
  return 4;
}

// One row of a band (signed) or of the coarsest level (unsigned): recursive smooths from both
// ends, then the samples above their mean are raised where the mask is.
template <bool kBand>
void TuneRow(MByte *row, MLong n, const MByte *t, MLong gain, const GT31Mask &mask, MLong my, MLong sx, MLong *p,
             MLong *q) {
  const MLong lo = kBand ? -128 : 0, hi = kBand ? 127 : 255;
  for (MLong i = 0; i < n; ++i) p[i] = kBand ? (MLong)(int8_t)row[i] : (MLong)row[i];
  auto step = [&](MLong s, MLong v) {
    const MLong w = t[Min(Abs(s - v), 255)];
    return (v * (255 - w) + s * w + 128) >> 8;
  };
  MLong s = p[n - 1];
  for (MLong i = n - 1; i >= 0; --i) {
    s = step(s, p[i]);
    q[i] = s < lo ? lo : (s > hi ? hi : s);
  }
  const MByte *mrow = mask.pData + (ptrdiff_t)my * mask.lPitch;
  s = p[0];
  for (MLong i = 0; i < n; ++i) {
    const MLong m = mrow[(i * sx) >> 16];
    if (!kBand && m == 0) continue;
    s = step(s, p[i]);
    if (m == 0) continue;
    const MLong diff = p[i] - ((s + q[i]) >> 1);
    if (kBand ? diff >= 1 : diff > -3) {
      const MLong v = (p[i] * 256 + ((diff * gain * m + 4) >> 3)) >> 8;
      row[i] = (MByte)(v < lo ? lo : (v > hi ? hi : v));
    }
  }
}

// Bands 0 (only at ratio 1) and 1, then the coarsest Gaussian level, each over its inner area.
MLong TuneLevels(MHandle mem, const GT31BlockPyramid &py, MLong L, const GT31Mask &mask, MLong ratio) {
  // Ratios from 4 up share the gains (faces beyond 67 megapixels included).
  const MLong gains[3] = {4, (24 * L + 50) / 100, ratio == 2 ? (14 * L + 50) / 100 : (16 * L + 50) / 100};
  for (MLong k = ratio == 1 ? 0 : 1; k <= 2; ++k) {
    const GT31CBlock &b = k < 2 ? py.pDetail[k] : py.pGauss[2];
    const MLong W = b.lWidth - b.lLeft - b.lRight, H = b.lHeight - b.lTop - b.lBottom;
    if (W < 1 || H < 1) continue;
    const MLong sx = (mask.lWidth << 16) / W, sy = (mask.lHeight << 16) / H;
    const MByte *t = k == 2 || W / mask.lWidth < 2 ? kAlpha2.data() : kAlpha6.data();
    PoolBuf<MLong> work(mem, 2 * W);
    if (!work) return ZGT_ERR_NO_MEMORY;
    MByte *base = b.pData + b.lLeft + (ptrdiff_t)b.lTop * b.lPitch;
    for (MLong y = 0; y < H; ++y) {
      MByte *row = base + (ptrdiff_t)y * b.lPitch;
      const MLong my = (y * sy) >> 16;
      if (k < 2)
        TuneRow<true>(row, W, t, gains[k], mask, my, sx, work.get(), work.get() + W);
      else
        TuneRow<false>(row, W, t, gains[k], mask, my, sx, work.get(), work.get() + W);
    }
  }
  return ZGT_OK;
}

}  // namespace

extern "C" {

SP_EXPORT extern const MByte *const g_LAMBDA_Table_ALPHA2 = kAlpha2.data();
SP_EXPORT extern const MByte *const g_LAMBDA_Table_ALPHA6 = kAlpha6.data();

SP_EXPORT MLong GT31_GetReduceRatio(const MRECT *r, MLong limit) {
  const MInt64 w = (MInt64)r->right - r->left, h = (MInt64)r->bottom - r->top;
  if (w * h <= limit) return 1;
  MLong f = 2;
  while ((w / f) * (h / f) > limit) f *= 2;
  return f;
}

SP_EXPORT MLong GT31SetEyeRect(MHandle, const GT31Image *img, const MRECT *face, MLong orient, const MPOINT *c,
                               MRECT *first, MRECT *second) {
  if (c == nullptr) return ZGT_ERR_NO_EYES;
  const MLong l = face->left, t = face->top, r = face->right, b = face->bottom, w = r - l, h = b - t;
  const bool level = orient == 1 || orient == 4;
  const MLong hx = level ? (w + 3) / 6 : (w + 5) / 10, hy = level ? (h + 5) / 10 : (h + 4) / 8;
  MRECT *out[2] = {first, second};
  // An eye whose centre lies beyond the edge of the image (a face the photo's edge cuts) gets an
  // empty rectangle, so that the other eye is still brightened; any other centre outside the face
  // refuses the face, and so do both centres beyond the edge.
  bool beyond[2] = {false, false};
  for (int k = 0; k < 2; ++k) {
    if (c[k].x >= l && c[k].x <= r && c[k].y >= t && c[k].y <= b) continue;
    beyond[k] = img != nullptr && (c[k].x < 0 || c[k].y < 0 || c[k].x >= img->lWidth || c[k].y >= img->lHeight);
    if (!beyond[k]) return ZGT_ERR_EYE_OUTSIDE;
  }
  if (beyond[0] && beyond[1]) return ZGT_ERR_EYE_OUTSIDE;
  for (int k = 0; k < 2; ++k) {
    MRECT &e = *out[k];
    if (beyond[k]) {
      e = MRECT{l, t, l, t};
      continue;
    }
    e.left = CeilDiv4(Max(l, c[k].x - hx)) * 4;
    e.right = e.left + FloorDiv4(Min(r, c[k].x + hx) - e.left) * 4;
    e.top = CeilDiv4(Max(t, c[k].y - hy)) * 4;
    e.bottom = e.top + FloorDiv4(Min(b, c[k].y + hy) - e.top) * 4;
  }
  return ZGT_OK;
}

SP_EXPORT MLong GT31EyeTuningByMask(MHandle mem, GT31Image *view, MLong L, const GT31Mask *mask, MLong ratio) {
  const MLong bw = mask->lWidth * ratio, bh = mask->lHeight * ratio;
  if (bw < 1 || bh < 1 || mask->pData == nullptr) return ZGT_OK;
  GT31ImgBlockPyramid ipb{0, nullptr};
  MRECT A, D;
  GT31SetRectExt(&A, 16);
  GT31SetRectExt(&D, 8);
  const MSIZE block{bw, bh};
  MLong rc = GT31IPB_Create(mem, &ipb, view->dwFormat, view->lWidth, view->lHeight, &block, &A, &D, 3, 0, 1);
  if (rc == ZGT_OK) {
    GT31IPB_SetPosEx(&ipb, 0, 0, bw, bh, view->lWidth, view->lHeight);
    rc = GT31IPB_UpdateBlock(&ipb, view, 1);
  }
  if (rc == ZGT_OK) rc = GT31PB_Analysis(mem, &ipb.pPyramids[0], nullptr);
  if (rc == ZGT_OK) rc = TuneLevels(mem, ipb.pPyramids[0], L, *mask, ratio);
  for (MLong k = 1; k >= 0 && rc == ZGT_OK; --k) {
    GT31BlockPyramid &py = ipb.pPyramids[0];
    rc = GT31CB_Synthesis(mem, &py.pGauss[k], &py.pDetail[k], &py.pGauss[k + 1]);
  }
  if (rc == ZGT_OK) rc = GT31IPB_UpdateBlock(&ipb, view, 0);
  GT31IPB_Release(mem, &ipb);
  return rc;
}

SP_EXPORT MLong GT31EyeShining(MHandle mem, const GT31Image *src, const MRECT *rect, MLong orient, const MPOINT *c,
                               MLong level, GT31Image *dst) {
  const MLong ratio = GT31_GetReduceRatio(rect, 65536);
  const MInt64 cols = FloorDiv4(rect->right) - CeilDiv4(rect->left),
               rows = FloorDiv4(rect->bottom) - CeilDiv4(rect->top);
  if (cols <= 0 || rows <= 0 || 16 * cols * rows <= 9999) return ZGT_OK;
  const MRECT face{CeilDiv4(rect->left) * 4, CeilDiv4(rect->top) * 4, FloorDiv4(rect->right) * 4,
                   FloorDiv4(rect->bottom) * 4};
  MRECT eyes[2];
  MLong rc = GT31SetEyeRect(mem, src, &face, orient, c, &eyes[0], &eyes[1]);
  if (rc != ZGT_OK) return rc;
  GT31Mask masks[2] = {};
  rc = GT31DoubleEyeMask(mem, src, &face, orient, ratio, &eyes[0], &eyes[1], &masks[0], &masks[1]);
  for (int k = 0; k < 2 && rc == ZGT_OK; ++k) {
    if (masks[k].pData == nullptr) continue;
    GT31Image view = *dst;
    rc = GT31SetRectOnImg(&view, &eyes[k]);
    if (rc == ZGT_OK) rc = GT31EyeTuningByMask(mem, &view, level, &masks[k], ratio);
  }
  GT31MaskRelease(mem, &masks[0]);
  GT31MaskRelease(mem, &masks[1]);
  return rc;
}

SP_EXPORT MLong ZGT_SetEyeBrightLevel(MHandle h, MLong level) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  c->lEyeBrightLevel = level;
  return ZGT_OK;
}

SP_EXPORT MLong ZGT_Eye_Brightening(MHandle h, const ZGTImage *src, ZGTImage *dst, MLong) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  GT31Image s, d;
  MLong rc = ZGT_EffectImages(c, src, dst, &s, &d);
  if (rc != ZGT_OK) return rc;
  const MLong level = Min(c->lEyeBrightLevel, 100);
  if (level < 1) return ZGT_OK;
  // Views of this layout must start at a group of eight pixels, which the eye grid does not keep.
  if (s.dwFormat == GT31_FMT_Y8U4V4) return ZGT_ERR_FORMAT;
  if (c->pPointLists == nullptr || c->prtFaces == nullptr) return ZGT_OK;
  // Every face is tried; the first real failure is reported after all of them.
  MLong first = ZGT_OK;
  for (MLong i = 0; i < c->lFaceNum; ++i) {
    MPOINT centres[2];
    if (!EyeCentres(c->pPointLists[i], centres)) continue;
    MRECT face = c->prtFaces[i];
    GT31RectTrim(&face, 0, 0, s.lWidth, s.lHeight);
    rc = GT31EyeShining(c->hMem, &s, &face, EyeOrientation(centres), centres, level, &d);
    if (rc != ZGT_OK && rc != ZGT_ERR_NO_EYES && rc != ZGT_ERR_NOTHING && first == ZGT_OK) first = rc;
  }
  return first;
}

}  // extern "C"
