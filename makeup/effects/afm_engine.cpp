// Makeup engine context: creation and release, the input image and contour, the key points derived
// from the contour, and the lazily built curves and masks that the effects and the retouch
// engine's skin-mask step read (serialised template models are read in afm_model_data.cpp).
#include "afm_engine_internal.h"

namespace {

// Static storage, so the pointer returned by AFM_GetCommonVersion stays valid for the life of the
// library.
const LibraryVersion kVersion = {1, 2, 0, 124, "1.2.0.124", "2026-12-09", "SilkPortrait makeup engine"};

// Nulls the pointer on every path, so a second call on the same slot frees nothing.
void freePtr(AfmEngine *e, void **p) {
  if (*p) MMemFree(e->hMem, *p);
  *p = nullptr;
}

// Drops every cached lip product. The getters rebuild each one lazily from the current lip points
// when they find it empty.
void dropLipGeometry(AfmEngine *e) {
  afmAreaMaskRelease(e->hMem, &e->lipMask);
  afmAreaMaskRelease(e->hMem, &e->mouthMask);
  afmReleaseCurve(e->hMem, &e->outerLipCurve);
  afmReleaseCurve(e->hMem, &e->innerLipCurve);
}

// Builds the bounding box of four eye points with an exclusive right and bottom edge. For x in
// 10..30 and y in 5..12 it gives {10, 5, 31, 13}.
MRECT eyeRect(const MPOINT *p) {
  MRECT r = {p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < 4; ++i) {
    if (p[i].x < r.left) r.left = p[i].x;
    if (p[i].y < r.top) r.top = p[i].y;
    if (p[i].x > r.right) r.right = p[i].x;
    if (p[i].y > r.bottom) r.bottom = p[i].y;
  }
  r.right += 1;
  r.bottom += 1;
  return r;
}

bool sameRect(const MRECT &a, const MRECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Builds only the curves that are still empty (lNum < 1), so later calls reuse the cache. If the
// outer curve fails, the inner one is not tried. Any kind other than 2 or 3 returns
// AFM_ERR_BAD_KIND and changes nothing.
MLong buildLipCurves(AfmEngine *e) {
  MLong rc = AFM_OK;
  if (e->lipKind == 2) {
    if (e->outerLipCurve.lNum < 1) rc = afmCreateOuterLipCurve(e->hMem, e->lip6, 4, &e->outerLipCurve);
    if (rc == AFM_OK && e->innerLipCurve.lNum < 1) {
      // Kind 2 stores four outer points and then two inner points. The inner curve runs through
      // outer points 0 and 2, with the two inner points placed between them.
      const MPOINT in[4] = {e->lip6[0], e->lip6[4], e->lip6[2], e->lip6[5]};
      rc = afmCreateInnerLipCurve(e->hMem, in, 4, &e->innerLipCurve);
    }
  } else if (e->lipKind == 3) {
    if (e->outerLipCurve.lNum < 1) rc = afmCreateOuterLipCurve(e->hMem, e->lip14, 7, &e->outerLipCurve);
    if (rc == AFM_OK && e->innerLipCurve.lNum < 1) rc = afmCreateInnerLipCurve(e->hMem, e->lip14 + 7, 7, &e->innerLipCurve);
  } else {
    rc = AFM_ERR_BAD_KIND;
  }
  return rc;
}

// Re-weights the lip mask by how red the lip pixels of the input image are.
MLong adaptLipMask(AfmEngine *e, AfmAreaMask &m) {
  if (!e->pInputImg || !m.pData) return AFM_OK;
  const ASVLOFFSCREEN *img = e->pInputImg;
  // map keeps each counted pixel's value for the second pass, and hist has one bin per value.
  const MLong w = m.rt.right - m.rt.left, h = m.rt.bottom - m.rt.top;
  MByte *map = (MByte *)MMemAlloc(e->hMem, w * h);
  MLong *hist = (MLong *)MMemAlloc(e->hMem, 256 * (MLong)sizeof(MLong));
  if (!map || !hist) {
    if (hist) MMemFree(e->hMem, hist);
    if (map) MMemFree(e->hMem, map);
    return AFM_ERR_NO_MEMORY;
  }
  MMemSet(hist, 0, 256 * (MLong)sizeof(MLong));
  int64_t N = 0, S = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      // Cleared first, so mask pixels that are empty or outside the image keep 0 and are never
      // counted.
      map[y * w + x] = 0;
      if (!m.pData[(ptrdiff_t)y * m.lPitch + x]) continue;
      const MLong ix = x + m.rt.left, iy = y + m.rt.top;
      if (ix < 0 || iy < 0 || ix >= img->i32Width || iy >= img->i32Height) continue;
      const MDWord p = afmImgGetPixel(img, ix, iy);
      // The three 8-bit channels sit in bits 16-23, 8-15 and 0-7. Their hue is inverted, so v runs
      // the other way and serves as the histogram bin.
      const MLong v = 255 - afmYUV2Hue((p >> 16) & 255, (p >> 8) & 255, p & 255);
      map[y * w + x] = (MByte)v;
      ++hist[v];
      ++N;
      S += v;
    }
  // S > 0 is needed because k below divides by it.
  if (N > 0 && S > 0) {
    MLong low = 0;
    int64_t run = 0;
    // low becomes the first bin at which the running count exceeds N/1024. For N = 10240, it is
    // the first bin where 11 or more pixels have been seen.
    for (; low < 256; ++low) {
      run += hist[low];
      if (N < run * 1024) break;
    }
    MLong high = 255;
    // high walks down from 255 while bins high..255 hold at most N/1024 pixels, and it stops at
    // low+1 at the latest. This trims the same small share from the top end.
    if (low + 1 < 255) {
      int64_t top = hist[255];
      while (high > low + 1 && top * 1024 <= N) {
        --high;
        top += hist[high];
      }
    }
    // Every lip pixel of one extreme hue leaves no range to stretch: keep the mask as it is.
    if (high > low) {
      // k = 8192·N/S, which is 8192 divided by the mean value. scale = 2^20/(high-low), so t =
      // (v-low)·256/(high-low) stretches [low, high] over 0..256.
      const int64_t k = (N << 13) / S, scale = 0x100000 / (high - low);
      for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
          MByte &mv = m.pData[(ptrdiff_t)y * m.lPitch + x];
          if (!mv) continue;
          const MLong v = map[y * w + x];
          int64_t t;
          if (v <= low) {
            mv = 0;
            continue;
          }
          // Worked case: low 40, high 200, mean 100. Then scale is 6553 and k is 81. A pixel with
          // v = 120 and mask 255 gives t = 127 and nv = 127·255·81 >> 14 = 160.
          t = v >= high ? 255 : ((v - low) * scale) >> 12;
          const int64_t nv = (t * (mv * k)) >> 14;
          mv = (MByte)(nv < 0 ? 0 : nv > 255 ? 255 : nv);
        }
    }
  }
  // Both buffers are freed on every path after allocation. AFM_OK is returned even when no stretch
  // was applied.
  MMemFree(e->hMem, hist);
  MMemFree(e->hMem, map);
  return AFM_OK;
}

// Takes the inside of the inner lip curve out of a lip mask. The placed lip shape fills the mouth
// opening wherever the face's opening is wider than the shape's (an open smile), smoothing carries
// the lips into it, and the colour weighting cannot tell grey teeth from grey lips: the teeth would
// take the lip colour and the gloss.
MLong cutMouthOpening(AfmEngine *e, AfmAreaMask *m) {
  MLong rc = buildLipCurves(e);
  // With fewer than three inner points there is no opening to cut, and the mask is left as it is.
  if (rc != AFM_OK || e->innerLipCurve.lNum < 3) return rc;
  AfmAreaMask open = {nullptr, 0, {0, 0, 0, 0}};
  // 255 strictly inside the curve, 0 on it and outside.
  rc = afmCreateLipMaskByCurve(e->hMem, &e->innerLipCurve, nullptr, &open);
  if (rc != AFM_OK) return rc;
  MRECT both;
  afmRectIntersect(&both, &open.rt, &m->rt);
  // Only pixels equal to 255 are cleared, so the curve's own edge stays in the lip mask.
  // Coordinates are moved into each mask's origin.
  for (MLong y = both.top; y < both.bottom; ++y)
    for (MLong x = both.left; x < both.right; ++x)
      if (open.pData[(ptrdiff_t)(y - open.rt.top) * open.lPitch + (x - open.rt.left)] == 255)
        m->pData[(ptrdiff_t)(y - m->rt.top) * m->lPitch + (x - m->rt.left)] = 0;
  afmAreaMaskRelease(e->hMem, &open);
  return AFM_OK;
}

// Builds a lip mask of the current lip points: from the curves (kind 3) or by placing the lip template
// or the standard lip (kind 2), re-weighted by lip colour when asked, then smoothed, the mouth opening
// taken out. The mask is left empty when building fails.
MLong buildLipMask(AfmEngine *e, bool adaptive, AfmAreaMask *m) {
  MLong rc;
  if (e->lipKind == 3) {
    rc = buildLipCurves(e);
    // Non-adaptive builds pass the inner curve. Adaptive builds pass none and leave the shaping to
    // the colour weighting and the opening cut.
    if (rc == AFM_OK) rc = afmCreateLipMaskByCurve(e->hMem, &e->outerLipCurve, adaptive ? nullptr : &e->innerLipCurve, m);
  } else {
    const MDWord f = e->lipModel.image.u32PixelArrayFormat;
    // A template in either gray format is passed through a struct copy with the format set to
    // GRAY1. The engine's lipModel keeps its own format, and the copy shares the same pixel
    // planes.
    if ((f == AFM_IFMT_GRAY1 || f == AFM_IFMT_GRAY2) && e->lipModel.image.ppu8Plane[0]) {
      AfmModel one = e->lipModel;
      one.image.u32PixelArrayFormat = AFM_IFMT_GRAY1;
      rc = afmCreateLipMask(e->hMem, e->lip6, m, &one);
    } else {
      rc = afmCreateLipMask(e->hMem, e->lip6, m, nullptr);
    }
  }
  if (rc == AFM_OK && adaptive) rc = adaptLipMask(e, *m);
  if (rc == AFM_OK && m->pData) {
    const MLong w = m->rt.right - m->rt.left, h = m->rt.bottom - m->rt.top;
    const int64_t d2 = (int64_t)w * w + (int64_t)h * h;
    // The window follows the mask size: the diagonal over 64, doubled, kept within 4..16. For
    // 300×160 the diagonal is 340, d is 5 and the window is 10. d2 is clamped to 32 bits before
    // the root.
    const MLong d = (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2)) / 64;
    const MLong win = d < 2 ? 4 : d > 8 ? 16 : 2 * d;
    // Smooths in place: source and destination are the same buffer.
    rc = afmSmoothBlock(e->hMem, m->pData, m->lPitch, 16, m->pData, m->lPitch, 16, w, h, win);
  }
  if (rc == AFM_OK && m->pData) rc = cutMouthOpening(e, m);
  // A failure at any step releases the mask, so the cached-mask checks on pData rebuild it on the
  // next call.
  if (rc != AFM_OK) afmAreaMaskRelease(e->hMem, m);
  return rc;
}

}  // namespace

// Builds into the caller's mask, not the cached lipMask, and never applies colour weighting. The
// caller's mask is zeroed first, so it is empty on any error.
MLong afmBuildLipShapeMask(AfmEngine *e, AfmAreaMask *out) {
  *out = AfmAreaMask{nullptr, 0, {0, 0, 0, 0}};
  if (e->lipKind != 2 && e->lipKind != 3) return AFM_ERR_NO_POINTS;
  return buildLipMask(e, false, out);
}

// Maps external format codes to the engine's own codes. Unknown codes pass through unchanged.
MDWord afmInteriorFormat(MDWord f) {
  switch (f) {
    case 0x11: return 0x10100011;
    case 0x12: return 0x10100012;
    case 0x13: return 0x10100013;
    case 0x14: return 0x10100014;
    case 0x23: return 0x21200013;
    case 0x123: return 0x25200013;
    case 0x223: return 0x51200013;
    case 0x233: return 0x1600013;
    case 0x323: return 0x52200013;
    case 0x423: return 0x50200013;
    case 0x523: return 0x30200013;
    case 0x623: return 0x24200013;
    case 0x723: return 0x22200013;
    case 0x823: return 0x200013;
    case 0x923: return 0x23200013;
    case 0xA23: return 0x36200013;
    case 0xB23: return 0x10200013;
    case 0x33: return 0x700013;
    case 0x133: return 0x600013;
    default: return f;
  }
}

// Copies only the header: the plane pointers and pitches are shared with pIn, and only the format
// code is rewritten.
void TransToInteriorImgFmt(ASVLOFFSCREEN *pOut, const ASVLOFFSCREEN *pIn) {
  *pOut = *pIn;
  pOut->u32PixelArrayFormat = afmInteriorFormat(pIn->u32PixelArrayFormat);
}

extern "C" {

SP_EXPORT MLong AFM_InitialEngine(MHandle hMem, AfmEngine **ppEngine) {
  // The output is nulled before allocating, so every failure leaves *ppEngine null.
  if (!ppEngine) return AFM_ERR_NULL;
  *ppEngine = nullptr;
  AfmEngine *e = (AfmEngine *)MMemAlloc(hMem, (MLong)sizeof(AfmEngine));
  if (!e) return AFM_ERR_NO_MEMORY;
  // Zero-filling makes every cache empty and every point set unset. Only intensities, which
  // default to 50, and the single default shadow, blush and lip colours get non-zero starting
  // values.
  MMemSet(e, 0, (MLong)sizeof(AfmEngine));
  e->hMem = hMem;
  e->shadowIntensity[0] = 50;
  e->glitterIntensity = 50;
  e->shadowColor[0] = 0x45423E;
  e->shadowColorNum = 1;
  e->lineIntensity = 50;
  e->lashIntensity = 50;
  e->blushIntensity[0] = 50;
  e->blushColor[0] = 0x6D80E1;
  e->blushColorNum = 1;
  e->irisIntensity = 50;
  e->lensIntensity = 50;
  e->lipstickIntensity = 50;
  e->glossIntensity = 50;
  e->lipstickColor = 0x7D6EED;
  e->lipLineColor = 0x7D6EED;
  *ppEngine = e;
  return AFM_OK;
}

SP_EXPORT void AFM_UnInitialEngine(AfmEngine *e) {
  if (!e) return;
  // The handle is saved because every release below, and the final free of e itself, go through
  // it.
  MHandle h = e->hMem;
  afmReleaseEyeData(e);
  afmReleaseIrisCircles(e);
  afmReleaseIrisMasks(e);
  afmAreaMaskRelease(h, &e->leftEyeMask);
  afmAreaMaskRelease(h, &e->rightEyeMask);
  afmReleaseCurve(h, &e->leftEyeCurve);
  afmReleaseCurve(h, &e->rightEyeCurve);
  afmReleaseCurve(h, &e->cheekCurve);
  dropLipGeometry(e);
  afmReleaseCurve(h, &e->leftBrowCurve);
  afmReleaseCurve(h, &e->rightBrowCurve);
  for (auto &p : e->modelDataPts) {
    void *q = p;
    // freePtr nulls only the local copy q, so the slot in the array is nulled separately.
    freePtr(e, &q);
    p = nullptr;
  }
  if (e->pInputImg) MMemFree(h, e->pInputImg);
  MMemFree(h, e);
}

SP_EXPORT MLong AFM_SetInputImage(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  // The header is allocated once and reused by later calls. The image's pixels stay the caller's
  // and must outlive their use.
  if (!e->pInputImg) {
    e->pInputImg = (ASVLOFFSCREEN *)MMemAlloc(e->hMem, (MLong)sizeof(ASVLOFFSCREEN));
    if (!e->pInputImg) return AFM_ERR_NO_MEMORY;
  }
  TransToInteriorImgFmt(e->pInputImg, pImg);
  // Eye data, iris circles and iris masks depend on the picture, so a new image drops them and
  // clears irisGiven.
  afmReleaseEyeData(e);
  afmReleaseIrisCircles(e);
  e->irisGiven = 0;
  afmReleaseIrisMasks(e);
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetInputFaceOutline(AfmEngine *e, const MLong *pts, MLong count) {
  if (!e || !pts) return AFM_ERR_NULL;
  auto P = [&](int i) { return MPOINT{pts[2 * i], pts[2 * i + 1]}; };
  // The 16-point form clears the brow, eye and lip state, so the getters for them return
  // AFM_ERR_NO_POINTS. It sets only the cheek key points and the two eye rectangles.
  if (count == 16) {
    for (int i = 0; i < 2 * 16; ++i)
      if (pts[i] < -kAfmMaxCoord || pts[i] > kAfmMaxCoord) return AFM_ERR_POINT_COUNT;
    e->browSet = e->eyeSet = e->cheekKeySet = 0;
    e->lipKind = 0;
    const MPOINT ck[6] = {P(12), P(0), P(8), P(13), P(7), P(10)};
    for (int i = 0; i < 6; ++i) e->cheekKey[i] = ck[i];
    e->cheekKeySet = 1;
    // Horizontal edges come from a.x and b.x+1, and the vertical span covers both points
    // inclusively. a = (10,20) and b = (40,15) give {10, 15, 41, 21}.
    auto rect = [&](int a, int b) {
      MRECT r;
      r.left = P(a).x;
      r.top = P(a).y < P(b).y ? P(a).y : P(b).y;
      r.right = P(b).x + 1;
      r.bottom = (P(a).y > P(b).y ? P(a).y : P(b).y) + 1;
      return r;
    };
    // The iris state was found in the old rectangles: it goes when they move, as with 95 points.
    const MRECT lr = rect(0, 3), rr = rect(4, 7);
    if (!sameRect(lr, e->leftEyeRect) || !sameRect(rr, e->rightEyeRect)) {
      afmReleaseEyeData(e);
      if (e->irisGiven != 1) afmReleaseIrisCircles(e);
      afmReleaseIrisMasks(e);
    }
    e->leftEyeRect = lr;
    e->rightEyeRect = rr;
    return AFM_OK;
  }
  if (count != 95) return AFM_ERR_POINT_COUNT;
  // Coordinates far beyond any picture would overflow the geometry built from them.
  for (int i = 0; i < 2 * 95; ++i)
    if (pts[i] < -kAfmMaxCoord || pts[i] > kAfmMaxCoord) return AFM_ERR_POINT_COUNT;
  // Integer halving truncates toward zero.
  auto mid = [&](int a, int b) { return MPOINT{(P(a).x + P(b).x) / 2, (P(a).y + P(b).y) / 2}; };
  const MPOINT lb[3] = {P(19), mid(21, 26), P(24)}, rb[3] = {P(29), mid(32, 37), P(34)};
  // Each cached product is dropped only when its own points differ. Resending an identical outline
  // keeps every curve and mask.
  if (!afmIsSameFeaturePts(lb, e->leftBrow, 3)) afmReleaseCurve(e->hMem, &e->leftBrowCurve);
  if (!afmIsSameFeaturePts(rb, e->rightBrow, 3)) afmReleaseCurve(e->hMem, &e->rightBrowCurve);
  for (int i = 0; i < 3; ++i) {
    e->leftBrow[i] = lb[i];
    e->rightBrow[i] = rb[i];
  }
  e->browSet = 1;
  const MPOINT le[4] = {P(39), P(42), P(45), P(48)}, re[4] = {P(51), P(54), P(57), P(60)};
  // New eye points invalidate that eye's curve, its mask and mask kind, and all iris circles,
  // including circles the caller supplied.
  if (!afmIsSameFeaturePts(le, e->leftEye, 4)) {
    afmReleaseCurve(e->hMem, &e->leftEyeCurve);
    afmAreaMaskRelease(e->hMem, &e->leftEyeMask);
    e->leftEyeMaskKind = 0;
    afmReleaseIrisCircles(e);
    e->irisGiven = 0;  // the caller's circles are gone with the eye they were given for
  }
  if (!afmIsSameFeaturePts(re, e->rightEye, 4)) {
    afmReleaseCurve(e->hMem, &e->rightEyeCurve);
    afmAreaMaskRelease(e->hMem, &e->rightEyeMask);
    e->rightEyeMaskKind = 0;
    afmReleaseIrisCircles(e);
    e->irisGiven = 0;
  }
  for (int i = 0; i < 4; ++i) {
    e->leftEye[i] = le[i];
    e->rightEye[i] = re[i];
  }
  e->eyeSet = 1;
  const MPOINT ck[6] = {P(3), P(39), P(75), P(15), P(57), P(81)};
  for (int i = 0; i < 6; ++i) e->cheekKey[i] = ck[i];
  e->cheekKeySet = 1;
  MPOINT cc[7];
  // The cheek contour takes every other outline point, 3, 5 and so on up to 15.
  for (int i = 0; i < 7; ++i) cc[i] = P(3 + 2 * i);
  if (!afmIsSameFeaturePts(cc, e->cheekContour, 7)) afmReleaseCurve(e->hMem, &e->cheekCurve);
  for (int i = 0; i < 7; ++i) e->cheekContour[i] = cc[i];
  e->cheekContourSet = 1;
  const int i6[6] = {75, 78, 81, 84, 89, 93};
  const int i14[14] = {75, 77, 78, 79, 81, 83, 85, 87, 88, 89, 90, 91, 92, 94};
  MPOINT l6[6], l14[14];
  for (int i = 0; i < 6; ++i) l6[i] = P(i6[i]);
  for (int i = 0; i < 14; ++i) l14[i] = P(i14[i]);
  // The first 95-point outline selects kind 2. A kind 3 chosen by AFM_SetLipKeyPts stays, but its
  // points are overwritten here. Geometry is dropped only when the points of the active kind
  // change.
  if (e->lipKind == 0) e->lipKind = 2;
  if (e->lipKind == 2 && !afmIsSameFeaturePts(l6, e->lip6, 6)) dropLipGeometry(e);
  if (e->lipKind == 3 && !afmIsSameFeaturePts(l14, e->lip14, 14)) dropLipGeometry(e);
  for (int i = 0; i < 6; ++i) e->lip6[i] = l6[i];
  for (int i = 0; i < 14; ++i) e->lip14[i] = l14[i];
  // Rectangle changes drop eye data and iris masks. Iris circles survive only while irisGiven is
  // 1.
  const MRECT lr = eyeRect(le), rr = eyeRect(re);
  if (!sameRect(lr, e->leftEyeRect) || !sameRect(rr, e->rightEyeRect)) {
    afmReleaseEyeData(e);
    if (e->irisGiven != 1) afmReleaseIrisCircles(e);
    afmReleaseIrisMasks(e);
  }
  e->leftEyeRect = lr;
  e->rightEyeRect = rr;
  return AFM_OK;
}

// Returns the stored points of the requested kind, whatever lipKind is active. The lists point
// into e->lipOut, which the next call of this function overwrites.
SP_EXPORT MLong AFM_GetLipKeyPts(AfmEngine *e, AfmPointList *pOuter, AfmPointList *pInner, MLong kind) {
  if (!e || !pOuter || !pInner) return AFM_ERR_NULL;
  if (kind == 2) {
    for (int i = 0; i < 6; ++i) e->lipOut[i] = e->lip6[i];
    *pOuter = AfmPointList{e->lipOut, 4};
    *pInner = AfmPointList{e->lipOut + 4, 2};
  } else if (kind == 3) {
    for (int i = 0; i < 14; ++i) e->lipOut[i] = e->lip14[i];
    *pOuter = AfmPointList{e->lipOut, 7};
    *pInner = AfmPointList{e->lipOut + 7, 7};
  } else {
    return AFM_ERR_BAD_KIND;
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipKeyPts(AfmEngine *e, const AfmPointList *pOuter, const AfmPointList *pInner, MLong kind) {
  if (!e || !pOuter || !pInner) return AFM_ERR_NULL;
  // Switching kind counts as a change even when the points are equal. Invalid lists return before
  // any state is touched.
  bool changed = kind != e->lipKind;
  if (kind == 2) {
    if (pOuter->lNum != 4 || pInner->lNum != 2 || !pOuter->pPts || !pInner->pPts) return AFM_ERR_BAD_KIND;
    MPOINT p[6] = {pOuter->pPts[0], pOuter->pPts[1], pOuter->pPts[2], pOuter->pPts[3], pInner->pPts[0], pInner->pPts[1]};
    changed |= !afmIsSameFeaturePts(p, e->lip6, 6);
    for (int i = 0; i < 6; ++i) e->lip6[i] = p[i];
  } else if (kind == 3) {
    if (pOuter->lNum != 7 || pInner->lNum != 7 || !pOuter->pPts || !pInner->pPts) return AFM_ERR_BAD_KIND;
    MPOINT p[14];
    for (int i = 0; i < 7; ++i) {
      p[i] = pOuter->pPts[i];
      p[7 + i] = pInner->pPts[i];
    }
    changed |= !afmIsSameFeaturePts(p, e->lip14, 14);
    for (int i = 0; i < 14; ++i) e->lip14[i] = p[i];
  } else {
    return AFM_ERR_BAD_KIND;
  }
  e->lipKind = kind;
  // Only the lip mask and curves are dropped here; mouthMask keeps its cached value.
  if (changed) {
    afmAreaMaskRelease(e->hMem, &e->lipMask);
    afmReleaseCurve(e->hMem, &e->outerLipCurve);
    afmReleaseCurve(e->hMem, &e->innerLipCurve);
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_AutoTuneOutlinePts(AfmEngine *, MLong *p, MLong count) {
  // Acts only on a 95-point list and otherwise returns AFM_OK without changes. The engine argument
  // is not read.
  if (!p || count != 95) return AFM_OK;
  auto X = [&](int i) -> MLong & { return p[2 * i]; };
  auto Y = [&](int i) -> MLong & { return p[2 * i + 1]; };
  // Points 39 and 57 move 1/16 of the way toward 45 and 51: x 100 with a target of 164 becomes
  // 104.
  X(39) += (X(45) - X(39)) / 16;
  Y(39) += (Y(45) - Y(39)) / 16;
  X(57) += (X(51) - X(57)) / 16;
  Y(57) += (Y(51) - Y(57)) / 16;
  // Moves point b perpendicular to the line from a to c by |ac|²/4096. For a horizontal segment
  // with c 128 to the right of a, b's y grows by 4. Short segments give no shift.
  auto pull = [&](int a, int b, int c) {
    const int64_t dx = X(a) - X(c), dy = Y(a) - Y(c);
    const int64_t d2 = dx * dx + dy * dy;
    const int64_t d = afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2));
    const MLong nx = X(b) + (MLong)(((Y(a) - Y(c)) * d) / 4096);
    const MLong ny = Y(b) + (MLong)(((X(c) - X(a)) * d) / 4096);
    X(b) = nx;
    Y(b) = ny;
  };
  pull(39, 48, 45);
  pull(51, 60, 57);
  return AFM_OK;
}

// Works on a local converted header, so the fix writes into the caller's pixels. Missing eye
// curves are built and cached first.
SP_EXPORT MLong AFM_AutoEyeLineFix(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e) return AFM_ERR_NULL;
  if (!pImg) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, pImg);
  MLong rc = AFM_OK;
  if (e->leftEyeCurve.lNum < 1) rc = afmCreateEyeCurve(e->hMem, e->leftEye, 4, &e->leftEyeCurve, &e->leftUpperNum);
  if (rc == AFM_OK && e->rightEyeCurve.lNum < 1)
    rc = afmCreateEyeCurve(e->hMem, e->rightEye, 4, &e->rightEyeCurve, &e->rightUpperNum);
  if (rc != AFM_OK) return rc;
  rc = afmFixEyeLineSkin(e->hMem, &img, e->leftEyeCurve.pPts, e->leftUpperNum);
  // The right eye is fixed even when the left fails, and the first error found is the one
  // returned.
  const MLong rc2 = afmFixEyeLineSkin(e->hMem, &img, e->rightEyeCurve.pPts, e->rightUpperNum);
  return rc != AFM_OK ? rc : rc2;
}

// Unlike the eye curves, brow curves are rebuilt on every call. The returned struct refers to the
// engine's storage, which the next call releases. A left failure returns before the right is
// tried.
SP_EXPORT MLong AFM_GetEyebrowCurve(AfmEngine *e, AfmCurve *pLeft, AfmCurve *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (!e->browSet) return AFM_ERR_NO_POINTS;
  if (pLeft) {
    afmReleaseCurve(e->hMem, &e->leftBrowCurve);
    const MLong rc = afmCreateEyebrowCurve(e->hMem, e->leftBrow, 3, &e->leftBrowCurve);
    if (rc != AFM_OK) return rc;
    *pLeft = e->leftBrowCurve;
  }
  if (pRight) {
    afmReleaseCurve(e->hMem, &e->rightBrowCurve);
    const MLong rc = afmCreateEyebrowCurve(e->hMem, e->rightBrow, 3, &e->rightBrowCurve);
    if (rc != AFM_OK) return rc;
    *pRight = e->rightBrowCurve;
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_GetEyeCurve(AfmEngine *e, AfmCurve *pLeft, AfmCurve *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  if (pLeft) {
    if (e->leftEyeCurve.lNum < 1) {
      const MLong rc = afmCreateEyeCurve(e->hMem, e->leftEye, 4, &e->leftEyeCurve, &e->leftUpperNum);
      if (rc != AFM_OK) return rc;
    }
    *pLeft = e->leftEyeCurve;
  }
  if (pRight) {
    if (e->rightEyeCurve.lNum < 1) {
      const MLong rc = afmCreateEyeCurve(e->hMem, e->rightEye, 4, &e->rightEyeCurve, &e->rightUpperNum);
      if (rc != AFM_OK) return rc;
    }
    *pRight = e->rightEyeCurve;
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_GetEyeMask(AfmEngine *e, AfmAreaMask *pLeft, AfmAreaMask *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  if (pLeft) {
    // Masks of another kind, such as those built by afmEngineEyeMasks, are replaced by kind 1
    // masks built here.
    if (!e->leftEyeMask.pData || e->leftEyeMaskKind != 1) {
      afmAreaMaskRelease(e->hMem, &e->leftEyeMask);
      const MLong rc = afmCreateLeftEyeMask(e->hMem, e->leftEye, &e->leftEyeMask);
      if (rc != AFM_OK) return rc;
      e->leftEyeMaskKind = 1;
    }
    *pLeft = e->leftEyeMask;
  }
  if (pRight) {
    if (!e->rightEyeMask.pData || e->rightEyeMaskKind != 1) {
      afmAreaMaskRelease(e->hMem, &e->rightEyeMask);
      const MLong rc = afmCreateRightEyeMask(e->hMem, e->rightEye, &e->rightEyeMask);
      if (rc != AFM_OK) return rc;
      e->rightEyeMaskKind = 1;
    }
    *pRight = e->rightEyeMask;
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_GetCheekCurve(AfmEngine *e, AfmCurve *pOut) {
  if (!e) return AFM_ERR_NULL;
  if (!e->cheekContourSet) return AFM_ERR_NO_POINTS;
  // A null output returns AFM_OK without building the curve.
  if (!pOut) return AFM_OK;
  if (e->cheekCurve.lNum < 1) {
    const MLong rc = CreateBSpline(e->hMem, e->cheekContour, 7, &e->cheekCurve);
    if (rc != AFM_OK) return rc;
  }
  *pOut = e->cheekCurve;
  return AFM_OK;
}

// Unset points give AFM_ERR_NO_POINTS and any other unknown kind gives AFM_ERR_BAD_KIND. The
// curves are built even when both outputs are null.
SP_EXPORT MLong AFM_GetLipCurve(AfmEngine *e, AfmCurve *pOuter, AfmCurve *pInner) {
  if (!e) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  if (e->lipKind != 2 && e->lipKind != 3) return AFM_ERR_BAD_KIND;
  const MLong rc = buildLipCurves(e);
  if (rc != AFM_OK) return rc;
  if (pOuter) *pOuter = e->outerLipCurve;
  if (pInner) *pInner = e->innerLipCurve;
  return AFM_OK;
}

SP_EXPORT MLong AFM_GetLipMask(AfmEngine *e, AfmAreaMask *pOut) {
  if (!e) return AFM_ERR_NULL;
  if (e->lipKind != 2 && e->lipKind != 3) return AFM_ERR_NO_POINTS;
  MLong rc = AFM_OK;
  // adaptiveLip is read only when the mask is built. Toggling it leaves a cached mask unchanged
  // until the lip points change. On failure, the empty mask is still copied out with the error
  // code.
  if (!e->lipMask.pData) rc = buildLipMask(e, e->adaptiveLip != 0, &e->lipMask);
  if (pOut) *pOut = e->lipMask;
  return rc;
}

SP_EXPORT MLong AFM_GetMouthMask(AfmEngine *e, AfmAreaMask *pOut) {
  if (!e) return AFM_ERR_NULL;
  if (e->lipKind != 2 && e->lipKind != 3) return AFM_ERR_NO_POINTS;
  MLong rc = AFM_OK;
  if (!e->mouthMask.pData) {
    if (e->lipKind == 2) {
      MPOINT p[6];
      for (int i = 0; i < 6; ++i) p[i] = e->lip6[i];
      // Both inner points collapse to their midpoint, closing the lip shape so the mask covers the
      // whole mouth. Kind 3 uses only the outer curve for the same effect.
      p[4] = p[5] = MPOINT{(e->lip6[4].x + e->lip6[5].x) / 2, (e->lip6[4].y + e->lip6[5].y) / 2};
      rc = afmCreateLipMask(e->hMem, p, &e->mouthMask, nullptr);
    } else {
      rc = buildLipCurves(e);
      if (rc == AFM_OK) rc = afmCreateLipMaskByCurve(e->hMem, &e->outerLipCurve, nullptr, &e->mouthMask);
    }
    if (rc != AFM_OK) afmAreaMaskRelease(e->hMem, &e->mouthMask);
  }
  if (pOut) *pOut = e->mouthMask;
  return rc;
}

SP_EXPORT MLong AFM_EnableAdaptiveLipMask(AfmEngine *e, MLong flag) {
  if (!e) return AFM_ERR_NULL;
  // Takes effect on the next lip mask build.
  e->adaptiveLip = flag;
  return AFM_OK;
}

SP_EXPORT void AFM_DrawRect(const ASVLOFFSCREEN *pImg, const MRECT *pRect, MLong t, MDWord colour) {
  if (!pImg || !pRect) return;
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, pImg);
  // Draws into the caller's own pixels through the converted header.
  afmDrawRectInImage(&img, pRect, colour, t);
}

SP_EXPORT const LibraryVersion *AFM_GetCommonVersion(void) { return &kVersion; }

}  // extern "C"
