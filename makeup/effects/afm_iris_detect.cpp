// The iris calls of the makeup engine: eye rectangles, circles or masks handed in by the caller,
// and the detection of both irises in the input image, in the order frame, eye masks, eye
// records, circles, iris masks, checks.
#include "afm_iris_internal.h"

namespace {

// Circles and rectangles handed in by a caller stay far inside 32-bit arithmetic.
constexpr MLong kMaxIrisRadius = 1 << 14;

bool properRect(const MRECT &r) { return r.left < r.right && r.top < r.bottom; }

bool circleInRange(const AfmIrisCircle &c) {
  return c.r > 0 && c.r <= kMaxIrisRadius && c.x >= -kAfmMaxCoord && c.x <= kAfmMaxCoord && c.y >= -kAfmMaxCoord &&
         c.y <= kAfmMaxCoord;
}

AfmIrisCircle *circlesOf(AfmEngine *e) { return e->pIrisCircles; }
AfmEyeData *eyeDataOf(AfmEngine *e) { return static_cast<AfmEyeData *>(e->pEyeData); }
AfmIrisMask *masksOf(AfmEngine *e) { return static_cast<AfmIrisMask *>(e->pIrisMasks); }

MPOINT rectCentre(const MRECT &r) { return MPOINT{(r.left + r.right) >> 1, (r.top + r.bottom) >> 1}; }

void writeOut(AfmIrisCircle *out, const AfmIrisCircle &c) {
  if (out) *out = c;
}

// Circles in the eye frame from circles in the image, and back.
AfmIrisCircle toFrame(const AfmEyeFrame &f, const AfmIrisCircle &c) {
  const MPOINT p = afmFrameImg2Mask(f, MPOINT{c.x, c.y});
  return AfmIrisCircle{p.x, p.y, afmFrameRadiusImg2Mask(f, c.r)};
}
AfmIrisCircle toImage(const AfmEyeFrame &f, const AfmIrisCircle &c) {
  const MPOINT p = afmFrameMask2Img(f, MPOINT{c.x, c.y});
  return AfmIrisCircle{p.x, p.y, afmFrameRadiusMask2Img(f, c.r)};
}

// Builds the iris masks from working circles in the frame; partial masks are released on failure.
MLong buildMasks(AfmEngine *e, AfmIrisCircle *work, bool update) {
  if (!e->pIrisMasks) {
    e->pIrisMasks = afmIrisAlloc<AfmIrisMask>(e->hMem, 2);
    if (!e->pIrisMasks) return AFM_ERR_NO_MEMORY;
  }
  AfmIrisMask *masks = masksOf(e);
  MLong rc = CreateBothIrisMask(e->hMem, e->pInputImg, eyeDataOf(e), work, masks, e->eyeFrame);
  if (rc == AFM_OK && update) rc = UpdateBothIrisAndMask(e->hMem, masks, work);
  if (rc == AFM_OK) rc = PostProcessMask(e->hMem, work, masks);
  if (rc != AFM_OK) afmReleaseIrisMasks(e);
  return rc;
}

}  // namespace

void afmReleaseEyeData(AfmEngine *e) {
  if (!e->pEyeData) return;
  ReleaseBothEyeData(e->hMem, eyeDataOf(e));
  MMemFree(e->hMem, e->pEyeData);
  e->pEyeData = nullptr;
}

void afmReleaseIrisMasks(AfmEngine *e) {
  if (!e->pIrisMasks) return;
  ReleaseIrisMaskPair(e->hMem, masksOf(e));
  MMemFree(e->hMem, e->pIrisMasks);
  e->pIrisMasks = nullptr;
}

void afmReleaseIrisCircles(AfmEngine *e) {
  if (e->pIrisCircles) MMemFree(e->hMem, e->pIrisCircles);
  e->pIrisCircles = nullptr;
}

extern "C" {

SP_EXPORT MLong AFM_SetInputEyeRect(AfmEngine *e, const MRECT *pLeft, const MRECT *pRight, MLong) {
  if (!e || !pLeft || !pRight) return AFM_ERR_NULL;
  e->leftEyeRect = *pLeft;
  e->rightEyeRect = *pRight;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetInputIrisMask(AfmEngine *e, const AfmIrisMask *pLeft, const AfmIrisMask *pRight) {
  if (!e || !pLeft || !pRight) return AFM_ERR_NULL;
  // Sizes come from the caller: each rectangle must be proper, small and carry data.
  const AfmIrisMask *const both[2] = {pLeft, pRight};
  for (const AfmIrisMask *m : both) {
    const int64_t w = (int64_t)m->lRight - m->lLeft, h = (int64_t)m->lBottom - m->lTop;
    if (!m->pData || w <= 0 || h <= 0 || w > 4 * kMaxIrisRadius || h > 4 * kMaxIrisRadius ||
        m->lLeft < -kAfmMaxCoord || m->lLeft > kAfmMaxCoord || m->lTop < -kAfmMaxCoord || m->lTop > kAfmMaxCoord)
      return AFM_ERR_NULL;
  }
  if (!e->pIrisMasks) {
    e->pIrisMasks = afmIrisAlloc<AfmIrisMask>(e->hMem, 2);
    if (!e->pIrisMasks) return AFM_ERR_NO_MEMORY;
  }
  const AfmIrisMask *given[2] = {pLeft, pRight};
  for (int i = 0; i < 2; ++i) {
    AfmIrisMask &m = masksOf(e)[i];
    if (m.pData) MMemFree(e->hMem, m.pData);
    m = *given[i];
    m.pData = nullptr;
    const MLong pitch = irisMaskPitch(m), h = m.lBottom - m.lTop;
    m.pData = (MByte *)MMemAlloc(e->hMem, pitch * h);
    if (!m.pData) return AFM_ERR_NO_MEMORY;
    MMemCpy(m.pData, given[i]->pData, pitch * h);
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetInputIrisCircle(AfmEngine *e, const AfmIrisCircle *pLeft, const AfmIrisCircle *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (pLeft && pRight && pLeft->r != 0 && pRight->r != 0) {
    if (!circleInRange(*pLeft) || !circleInRange(*pRight)) return AFM_ERR_NULL;
    if (!e->pIrisCircles) {
      e->pIrisCircles = afmIrisAlloc<AfmIrisCircle>(e->hMem, 2);
      if (!e->pIrisCircles) return AFM_ERR_NO_MEMORY;
    }
    AfmIrisCircle *c = circlesOf(e);
    const bool same = c[0].x == pLeft->x && c[0].y == pLeft->y && c[0].r == pLeft->r && c[1].x == pRight->x &&
                      c[1].y == pRight->y && c[1].r == pRight->r;
    if (!same) afmReleaseIrisMasks(e);
    c[0] = *pLeft;
    c[1] = *pRight;
    e->irisGiven = 1;
  } else {
    e->irisGiven = 0;
    afmReleaseIrisCircles(e);
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_IrisDetect(AfmEngine *e, AfmIrisCircle *pLeft, AfmIrisCircle *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (!properRect(e->leftEyeRect) || !properRect(e->rightEyeRect)) return AFM_ERR_EYE_RECT;
  if (!e->pInputImg) return AFM_ERR_NULL;
  MLong result = AFM_OK;
  e->irisRefusal = 0;
  AfmIrisCircle work[2] = {};
  bool freshMasks = false;
  // The frame: roll of the line between the eye centres, zoom that fits an eye patch.
  const MPOINT lc = rectCentre(e->leftEyeRect), rc = rectCentre(e->rightEyeRect);
  AfmEyeFrame &f = e->eyeFrame;
  GetEyeRoll(lc, rc, &f.s, &f.c);
  MRECT la, ra;
  _AdjustEyeRect(lc, rc, &la, &ra);
  GetEyeZoom(la.right - la.left, la.bottom - la.top, &f.z, &f.iz);
  const MPOINT flc = afmFrameImg2Mask(f, lc), frc = afmFrameImg2Mask(f, rc);
  do {
    // Eye masks of the outline keep the edge search off the lids; without the outline's eye
    // points (a 16-point outline) the eye rectangles alone place the search.
    const AfmAreaMask *lm = nullptr, *rm = nullptr;
    if (e->eyeSet) {
      result = afmCreateBothEyeMask(e->hMem, e->leftEye, e->rightEye, &e->leftEyeCurve, &e->leftUpperNum,
                                    &e->rightEyeCurve, &e->rightUpperNum, &e->leftEyeMask, &e->rightEyeMask,
                                    &e->leftEyeMaskKind, &e->rightEyeMaskKind, 1);
      if (result != AFM_OK) break;
      lm = &e->leftEyeMask, rm = &e->rightEyeMask;
    }
    if (!e->pEyeData) {
      e->pEyeData = afmIrisAlloc<AfmEyeData>(e->hMem, 2);
      if (!e->pEyeData) {
        result = AFM_ERR_NO_MEMORY;
        break;
      }
      MLong cut = 0;
      result = CreateBothEyeData(e->hMem, eyeDataOf(e), e->pInputImg, lm, rm, flc, frc, f, &cut);
      if (result != AFM_OK) {
        e->irisRefusal = cut;
        afmReleaseEyeData(e);
        break;
      }
    }
    if (e->pIrisCircles) {
      work[0] = toFrame(f, circlesOf(e)[0]);
      work[1] = toFrame(f, circlesOf(e)[1]);
    } else {
      result = DetectBothIris(e->hMem, eyeDataOf(e), work);
      if (result != AFM_OK) {
        afmReleaseIrisCircles(e);
        break;
      }
      e->pIrisCircles = afmIrisAlloc<AfmIrisCircle>(e->hMem, 2);
      if (!e->pIrisCircles) {
        result = AFM_ERR_NO_MEMORY;
        break;
      }
      circlesOf(e)[0] = toImage(f, work[0]);
      circlesOf(e)[1] = toImage(f, work[1]);
    }
    if (e->pIrisMasks) break;  // masks that already exist are not tested again
    result = buildMasks(e, work, true);
    if (result != AFM_OK) break;
    freshMasks = true;
    circlesOf(e)[0] = toImage(f, work[0]);
    circlesOf(e)[1] = toImage(f, work[1]);
  } while (false);
  if (result == AFM_OK && freshMasks) {
    const AfmIrisMask *m = masksOf(e);
    MLong refused = 0;
    for (int i = 0; i < 2; ++i) {
      if (!eyeDataOf(e)[i].pPixels) continue;  // an eye beyond the image's edge, not searched
      if (m[i].lFlag == 0 && !_IsDarkIris(eyeDataOf(e)[i], work[i], m[i])) refused |= kAfmIrisNotDark << i;
      if (_IsAllSkin(e->pInputImg, m[i], f)) refused |= kAfmIrisAllSkin << i;
      if (_IsThinMask(eyeDataOf(e)[i], work[i], m[i])) refused |= kAfmIrisThinMask << i;
    }
    e->irisRefusal = refused;
    if (refused != 0) {
      // A rejected iris keeps nothing that a second call could take for a success.
      result = AFM_ERR_NO_IRIS;
      afmReleaseIrisMasks(e);
      if (e->irisGiven != 1) afmReleaseIrisCircles(e);
    }
  }
  if (e->pIrisCircles) {
    writeOut(pLeft, circlesOf(e)[0]);
    writeOut(pRight, circlesOf(e)[1]);
    return result;
  }
  // No circles: a guess centred in each eye rectangle.
  const int64_t dx = rc.x - lc.x, dy = rc.y - lc.y, d2 = dx * dx + dy * dy;
  const MLong d = (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2));
  const MLong r = ((d * 10) / 192 + d / 8) / 2 + 1;
  writeOut(pLeft, AfmIrisCircle{lc.x, lc.y, r});
  writeOut(pRight, AfmIrisCircle{rc.x, rc.y, r});
  return result;
}

MLong afmIrisPatchesCut(const AfmEngine *e) {
  const MLong both = kAfmIrisPatchCut | kAfmIrisPatchCut << 1;
  return e != nullptr && (e->irisRefusal & both) == both ? 1 : 0;
}

SP_EXPORT MLong AFM_IrisMaskDetect(AfmEngine *e, AfmIrisMask *pLeft, AfmIrisMask *pRight) {
  const MLong rc = AFM_IrisDetect(e, nullptr, nullptr);
  if (rc != AFM_OK) return rc;
  if (!e->pIrisMasks) {
    AfmIrisCircle work[2] = {toFrame(e->eyeFrame, circlesOf(e)[0]), toFrame(e->eyeFrame, circlesOf(e)[1])};
    const MLong r = buildMasks(e, work, false);
    if (r != AFM_OK) return r;
  }
  AfmIrisMask *out[2] = {pLeft, pRight};
  for (int i = 0; i < 2; ++i)
    if (out[i]) {
      const AfmIrisMask &m = masksOf(e)[i];
      out[i]->pData = m.pData;
      out[i]->lLeft = m.lLeft;
      out[i]->lTop = m.lTop;
      out[i]->lRight = m.lRight;
      out[i]->lBottom = m.lBottom;
    }
  return AFM_OK;
}

}  // extern "C"
