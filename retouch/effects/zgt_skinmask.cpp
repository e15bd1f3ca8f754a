// Skin mask detection of the retouch engine: the skin of every stored face at a reduced size, the
// eyes, brows and mouth taken out (with the makeup engine's shapes when it is given, else by cuts
// along contour lines), a fade below the mouth, and the region mask whose cuts separate forehead,
// cheeks, nose sides and chin. Built once after the faces are handed in, smoothed once, and kept.
#include <cstring>

#include "afm_makeup.h"
#include "gt31_internal.h"
#include "zgt_engine.h"

using namespace gt31;

namespace {

// 16-point lists in the 95-point layout (16-point index -> contour point); point 15 gives the two
// nose points 67 and 70.
const int k16To95[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};

inline MPOINT Div(MPOINT p, MLong f) { return MPOINT{p.x / f, p.y / f}; }

// Lowers the pixels of a 5-pixel-wide band along P-Q (image coordinates) to at most value; with a
// feature mask, the band is recorded there as taken out by 255 - value.
void ReduceMaskByLine(GT31Mask *m, MPOINT P, MPOINT Q, MLong f, MLong value, GT31Mask *feature = nullptr) {
  const MLong w = m->lWidth, h = m->lHeight;
  auto clampTo = [](MLong v, MLong dim) {
    if (v < 2) v = 2;
    if (v >= dim - 2) v = dim - 3;
    return v;
  };
  P = Div(P, f);
  Q = Div(Q, f);
  P.x = clampTo(P.x, w);
  Q.x = clampTo(Q.x, w);
  P.y = clampTo(P.y, h);
  Q.y = clampTo(Q.y, h);
  if (P.x == Q.x && P.y == Q.y) return;
  auto lower = [&](MLong x, MLong y) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    MByte *p = m->pData + (ptrdiff_t)y * m->lPitch + x;
    if (*p > value) *p = (MByte)value;
    if (feature != nullptr) {
      MByte *q = feature->pData + (ptrdiff_t)y * feature->lPitch + x;
      if (*q < 255 - value) *q = (MByte)(255 - value);
    }
  };
  const MLong dx = Q.x - P.x, dy = Q.y - P.y;
  if (Abs(dx) > Abs(dy)) {
    const MPOINT a = dx > 0 ? P : Q, b = dx > 0 ? Q : P;
    const MLong inc = (b.y - a.y) * 32768 / Abs(dx);
    MLong acc = a.y * 32768;
    for (MLong x = a.x; x <= b.x; ++x) {
      acc += inc;
      const MLong yc = acc >> 15;
      for (MLong y = yc - 2; y <= yc + 2; ++y) lower(x, y);
    }
  } else {
    const MPOINT a = dy > 0 ? P : Q, b = dy > 0 ? Q : P;
    const MLong inc = (b.x - a.x) * 32768 / Abs(dy);
    MLong acc = a.x * 32768;
    for (MLong y = a.y; y <= b.y; ++y) {
      acc += inc;
      const MLong xc = acc >> 15;
      for (MLong x = xc - 2; x <= xc + 2; ++x) lower(x, y);
    }
  }
}

// Subtracts a makeup area mask sampled every f-th pixel from its origin, and records it in the
// feature mask.
void RemoveFeaturesMask(GT31Mask *m, const AfmAreaMask &a, MLong f, GT31Mask *feature) {
  if (a.pData == nullptr || f < 1) return;
  const MLong l = a.rt.left / f, t = a.rt.top / f, r = a.rt.right / f, b = a.rt.bottom / f;
  for (MLong y = Max(t, 0); y < Min(b, m->lHeight); ++y) {
    const MLong ay = (y - t) * f;
    if (ay >= a.rt.bottom - a.rt.top) break;
    const MByte *src = a.pData + (ptrdiff_t)ay * a.lPitch;
    MByte *row = m->pData + (ptrdiff_t)y * m->lPitch, *rec = feature->pData + (ptrdiff_t)y * feature->lPitch;
    for (MLong x = Max(l, 0); x < Min(r, m->lWidth); ++x) {
      const MLong ax = (x - l) * f;
      if (ax >= a.rt.right - a.rt.left) break;
      row[x] = (MByte)Max(0, row[x] - src[ax]);
      rec[x] = Max(rec[x], src[ax]);
    }
  }
}

void CutCurve(GT31Mask *m, const AfmCurve &c, MLong f, MLong value, GT31Mask *feature = nullptr) {
  for (MLong i = 0; i + 1 < c.lNum; ++i) ReduceMaskByLine(m, c.pPts[i], c.pPts[i + 1], f, value, feature);
}

// Rows (or columns, for a face lying on its side) below the mouth line fade from full at the line
// to 0 at the first row without skin. The walk starts inside the mask.
void FadeBelowMouth(GT31Mask *m, const GT31FaceOutline &o, MLong f) {
  const MPOINT P = Div(o.pts[75], f), Q = Div(o.pts[81], f);
  const MLong dx = Q.x - P.x, dy = Q.y - P.y;
  const bool byRows = Abs(dx) >= Abs(dy);
  const MLong lines = byRows ? m->lHeight : m->lWidth;
  const MLong step = byRows ? (dx > 0 ? 1 : -1) : (dy < 1 ? 1 : -1);
  const MLong start = Max(0, Min(byRows ? P.y : P.x, lines - 1));
  auto hasSkin = [&](MLong k) {
    if (k < 0 || k >= lines) return false;
    if (byRows) {
      const MByte *row = m->pData + (ptrdiff_t)k * m->lPitch;
      for (MLong x = 0; x < m->lWidth; ++x)
        if (row[x] != 0) return true;
    } else {
      for (MLong y = 0; y < m->lHeight; ++y)
        if (m->pData[(ptrdiff_t)y * m->lPitch + k] != 0) return true;
    }
    return false;
  };
  MLong E = start;
  while (hasSkin(E)) {
    if (step < 0 && E == 0) break;
    E += step;
  }
  const MLong D = Abs(E - start);
  if (D < 1) return;
  for (MLong k = start;; k += step) {
    if (k >= 0 && k < lines) {
      const MLong weight = 256 - 256 * Abs(k - start) / D;
      if (byRows) {
        MByte *row = m->pData + (ptrdiff_t)k * m->lPitch;
        for (MLong x = 0; x < m->lWidth; ++x)
          if (row[x] > weight) row[x] = (MByte)weight;
      } else {
        for (MLong y = 0; y < m->lHeight; ++y) {
          MByte *p = m->pData + (ptrdiff_t)y * m->lPitch + k;
          if (*p > weight) *p = (MByte)weight;
        }
      }
    }
    if (k == E) break;
  }
}

// Fixed cuts of brows (128), eyes and mouth (64) along contour lines.
void LineCuts(GT31Mask *m, const GT31FaceOutline &o, MLong f, GT31Mask *feature) {
  ReduceMaskByLine(m, o.pts[19], o.pts[24], f, 128, feature);
  ReduceMaskByLine(m, o.pts[29], o.pts[34], f, 128, feature);
  ReduceMaskByLine(m, o.pts[39], o.pts[45], f, 64, feature);
  ReduceMaskByLine(m, o.pts[51], o.pts[57], f, 64, feature);
  ReduceMaskByLine(m, o.pts[75], o.pts[81], f, 64, feature);
}

// The makeup engine's mouth, eyes and brows out of the skin mask; false when a shape call failed.
bool ShapeCuts(GT31Mask *m, AfmEngine *mk, const FacePointList &pl, MLong f, GT31Mask *feature) {
  if (AFM_SetInputFaceOutline(mk, &pl.pPoints[0].x, 95) != 0) return false;
  AfmAreaMask mouth{}, le{}, re{};
  if (AFM_GetMouthMask(mk, &mouth) != 0) return false;
  RemoveFeaturesMask(m, mouth, f, feature);
  if (AFM_GetEyeMask(mk, &le, &re) != 0) return false;
  RemoveFeaturesMask(m, le, f, feature);
  RemoveFeaturesMask(m, re, f, feature);
  AfmCurve lb{}, rb{};
  if (AFM_GetEyebrowCurve(mk, &lb, &rb) != 0) return false;
  CutCurve(m, lb, f, 0, feature);
  CutCurve(m, rb, f, 0, feature);
  return true;
}

// Smoothing carries the skin around a feature back over it (on a mouth a few mask pixels high, well
// into the lips), and the effects then whiten the lips and pull them towards the skin's tone: after
// smoothing, each mask pixel is held to what the features taken out leave of it.
void KeepFeaturesOut(GT31Mask *m, const GT31Mask &feature) {
  for (MLong y = 0; y < m->lHeight; ++y) {
    MByte *row = m->pData + (ptrdiff_t)y * m->lPitch;
    const MByte *rec = feature.pData + (ptrdiff_t)y * feature.lPitch;
    for (MLong x = 0; x < m->lWidth; ++x)
      if (row[x] > 255 - rec[x]) row[x] = (MByte)(255 - rec[x]);
  }
}

MPOINT Mid(MPOINT a, MPOINT b) { return MPOINT{(a.x + b.x) / 2, (a.y + b.y) / 2}; }
void RegionCuts(GT31Mask *m, const GT31FaceOutline &o, MLong f, AfmEngine *mk, const FacePointList *pl) {
  const MPOINT *p = o.pts;
  ReduceMaskByLine(m, p[67], p[70], f, 64);
  const MPOINT A = MPOINT{p[75].x - (p[81].x - p[75].x) / 4, p[75].y - (p[81].y - p[75].y) / 4};
  const MPOINT B = MPOINT{p[81].x + (p[81].x - p[75].x) / 4, p[81].y + (p[81].y - p[75].y) / 4};
  ReduceMaskByLine(m, p[67], A, f, 128);
  ReduceMaskByLine(m, p[70], B, f, 128);
  const MPOINT M = Mid(p[29], p[24]);
  ReduceMaskByLine(m, p[67], M, f, 128);
  ReduceMaskByLine(m, p[70], M, f, 128);
  const MPOINT C = MPOINT{p[39].x - (p[57].x - p[39].x) / 4, p[39].y - (p[57].y - p[39].y) / 4};
  const MPOINT D = MPOINT{p[57].x + (p[57].x - p[39].x) / 4, p[57].y + (p[57].y - p[39].y) / 4};
  ReduceMaskByLine(m, p[3], C, f, 64);
  ReduceMaskByLine(m, p[15], D, f, 64);
  if (mk != nullptr && pl != nullptr && pl->lPointNum == 95 && pl->pPoints != nullptr &&
      AFM_SetInputFaceOutline(mk, &pl->pPoints[0].x, 95) == 0) {
    AfmCurve cheek{};
    if (AFM_GetCheekCurve(mk, &cheek) == 0) CutCurve(m, cheek, f, 128);
  }
}

// Builds both masks; on failure both are released and the code returned.
MLong Build(ZGTContext *c, AfmEngine *mk, const GT31Image &img) {
  const MLong n = c->lFaceNum;
  if (c->prtFaces == nullptr) return ZGT_ERR_NULL;
  // Factor: 2, doubled while the mask would hold more than 65,536 pixels.
  MLong f = 2;
  while ((MDWord)(img.lWidth / f) * (MDWord)(img.lHeight / f) > 65536u) f *= 2;
  if (img.lWidth / f < 1 || img.lHeight / f < 1) return ZGT_ERR_SIZE;
  c->lFactor = f;
  PoolBuf<GT31FaceOutline> outlines(c->hMem, c->pPointLists != nullptr ? n : 0);
  if (c->pPointLists != nullptr) {
    if (!outlines) return ZGT_ERR_NO_MEMORY;
    std::memset(outlines.get(), 0, sizeof(GT31FaceOutline) * (size_t)n);
    for (MLong i = 0; i < n; ++i) {
      const FacePointList &pl = c->pPointLists[i];
      const MLong k = pl.pPoints != nullptr ? Max(0, Min(pl.lPointNum, 95)) : 0;
      if (k > 0) std::memcpy(outlines[i].pts, pl.pPoints, sizeof(MPOINT) * (size_t)k);
      outlines[i].lCount = k;
    }
  }
  MLong rc = GT31MaskCreate(c->hMem, &c->skinMask, img.lWidth / f, img.lHeight / f);
  if (rc != ZGT_OK) return rc;
  rc = GT31FaceMaskFromFaceRectEx(c->hMem, &img, c->prtFaces, n, c->plOrients,
                                  c->pPointLists != nullptr ? outlines.get() : nullptr, f, f, &c->skinMask, 0);
  if (rc != ZGT_OK) return rc;
  GT31Mask *skin = &c->skinMask;
  // 16-point records take the 95-point layout.
  for (MLong i = 0; outlines && i < n; ++i) {
    GT31FaceOutline &o = outlines[i];
    if (o.lCount == 16) {
      MPOINT s[16];
      std::memcpy(s, o.pts, sizeof s);
      std::memset(o.pts, 0, sizeof o.pts);
      for (int k = 0; k < 15; ++k) o.pts[k16To95[k]] = s[k];
      const MPOINT d{(s[7].x - s[0].x) / 8, (s[7].y - s[0].y) / 8};
      o.pts[67] = MPOINT{s[15].x - d.x, s[15].y - d.y};
      o.pts[70] = MPOINT{s[15].x + d.x, s[15].y + d.y};
    }
    o.lCount = 95;
    FadeBelowMouth(skin, o, f);
  }
  const bool shapes = mk != nullptr && c->pPointLists != nullptr && c->pPointLists[0].lPointNum == 95;
  // What the features take out of the skin mask, kept until the masks are smoothed.
  PoolMask feature(c->hMem);
  rc = feature.Create(skin->lWidth, skin->lHeight);
  if (rc != ZGT_OK) return rc;
  GT31MaskSet(&feature.m, 0);
  for (MLong i = 0; outlines && i < n; ++i) {
    const FacePointList &pl = c->pPointLists[i];
    if (!shapes) {
      LineCuts(skin, outlines[i], f, &feature.m);
    } else if (pl.lPointNum == 95 && pl.pPoints != nullptr) {
      // A face whose shapes the makeup engine cannot give gets the fixed cuts instead.
      if (!ShapeCuts(skin, mk, pl, f, &feature.m)) LineCuts(skin, outlines[i], f, &feature.m);
    }
  }
  rc = GT31MaskCreate(c->hMem, &c->regionMask, skin->lWidth, skin->lHeight);
  if (rc != ZGT_OK) return rc;
  GT31MaskCpy(skin, &c->regionMask);
  for (MLong i = 0; outlines && i < n; ++i)
    RegionCuts(&c->regionMask, outlines[i], f, mk, &c->pPointLists[i]);
  rc = GT31SmoothMask(c->hMem, &c->skinMask, &c->skinMask, 8);
  if (rc == ZGT_OK) rc = GT31SmoothMask(c->hMem, &c->regionMask, &c->regionMask, 8);
  if (rc == ZGT_OK) {
    KeepFeaturesOut(&c->skinMask, feature.m);
    KeepFeaturesOut(&c->regionMask, feature.m);
  }
  return rc;
}

void View(ZGTImage *out, const GT31Mask &m) {
  std::memset(out, 0, sizeof *out);
  out->lWidth = m.lWidth;
  out->lHeight = m.lHeight;
  out->dwFormat = ZGT_FMT_GRAY;
  out->lPitch0 = m.lPitch;
  out->u.pBuffer = m.pData;
}

}  // namespace

extern "C" {

SP_EXPORT MLong ZGT_SkinMaskDetect(MHandle h, AfmEngine *mk, const ZGTImage *pub, ZGTImage *skinView,
                                   ZGTImage *regionView) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  if (c->lFaceNum < 1) return ZGT_ERR_NO_FACE;
  if (c->skinMask.pData == nullptr || c->regionMask.pData == nullptr) {
    GT31Image img = c->image;
    if (pub != nullptr) ZGT_TransToInteriorImgFmt(&img, pub);
    GT31MaskRelease(c->hMem, &c->skinMask);
    GT31MaskRelease(c->hMem, &c->regionMask);
    const MLong rc = Build(c, mk, img);
    if (rc != ZGT_OK) {
      // Nothing half-built is kept: the next call builds again.
      GT31MaskRelease(c->hMem, &c->skinMask);
      GT31MaskRelease(c->hMem, &c->regionMask);
      return rc;
    }
  }
  if (skinView != nullptr) View(skinView, c->skinMask);
  if (regionView != nullptr) View(regionView, c->regionMask);
  return ZGT_OK;
}

}  // extern "C"
