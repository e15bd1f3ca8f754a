// Eye shadow and glitter. A grey template drawn for the left eye (the eye on the picture's left) is
// placed on each eye by its two corners: the part above the corner line by the corners and a point
// built above them, the part below by the corners and the lower lid. The eye itself is cut out and
// the colour is blended in by ratio. Glitter adds white through a second template placed the same
// way. The right eye gets the mirror image of the template, its wing at the outer corner.
#include "afm_engine_internal.h"

namespace {

// The point above the segment a-b (y grows downwards) at half its length from its midpoint; with the
// two corners it gives a third point for the three-point placement.
MPOINT upperPoint(const MPOINT &a, const MPOINT &b) {
  return MPOINT{(a.x + b.x) / 2 + (b.y - a.y) / 2, (a.y + b.y) / 2 + (a.x - b.x) / 2};
}

MLong shadowStrength(MLong i) { return (afmPercent(i) * 21760) / 10000; }
MLong glitterStrength(MLong i) { return (17920 * afmPercent(i)) / 10000; }

// One eye's frame: corner a, the point built above the corners, corner b and the lower-lid point.
struct EyeFrame {
  MPOINT a, c, b, low;
};

// The template's frame from its two key points (its corners); the lower-lid point is the standard
// eye's lower-lid point carried into the template by the same construction on the standard corners.
EyeFrame templateFrame(const MPOINT *keys) {
  EyeFrame f;
  f.a = keys[0];
  f.b = keys[1];
  f.c = upperPoint(f.a, f.b);
  const MPOINT s0 = g_ppt4StandLeftEye[0], s2 = g_ppt4StandLeftEye[2];
  const MPOINT S[3] = {s0, upperPoint(s0, s2), s2}, T[3] = {f.a, f.c, f.b};
  afmDeformPtByThreePts(&f.low, &g_ppt4StandLeftEye[3], S, T);
  return f;
}

void mirrorFrame(EyeFrame *f, MLong w) {
  MPOINT p[4] = {f->a, f->c, f->b, f->low};
  afmMirrorPoints(p, 4, w);
  *f = EyeFrame{p[0], p[1], p[2], p[3]};
}

// Where the template's frame lands on an eye (points: corner, upper lid, corner, lower lid, the first
// corner on the picture's left for both eyes). The left eye's first point is its outer corner; the
// right eye's is its inner one, so the mirrored template's first corner, now on its right, goes to
// the right eye's third point. Pairing it with the first point instead would undo the mirror.
EyeFrame faceFrame(const MPOINT *eye, bool rightEye) {
  EyeFrame f;
  f.a = rightEye ? eye[2] : eye[0];
  f.b = rightEye ? eye[0] : eye[2];
  f.c = upperPoint(eye[0], eye[2]);
  f.low = eye[3];
  return f;
}

bool emptyRect(const MRECT &r) { return r.right <= r.left || r.bottom <= r.top; }

// The template placed on one eye (upper part and lower part each by its own triple), the eye cut out,
// the colour blended through it.
MLong oneEyeShadow(AfmEngine *e, ASVLOFFSCREEN *img, const AfmAreaMask *tmpl, const EyeFrame &t, const EyeFrame &f,
                   const MPOINT *eye, const AfmAreaMask *eyeMask, MDWord colour, MLong s) {
  const MPOINT Tu[3] = {t.a, t.c, t.b}, Fu[3] = {f.a, f.c, f.b};
  const MPOINT Tl[3] = {t.a, t.low, t.b}, Fl[3] = {f.a, f.low, f.b};
  MRECT ru, rl, r;
  afmDeformRectByThreePts(&ru, &tmpl->rt, Tu, Fu);
  afmDeformRectByThreePts(&rl, &tmpl->rt, Tl, Fl);
  afmRectUnion(&r, &ru, &rl);
  // Only the part over the picture can be painted; each mask pixel is sampled on its own, so the
  // clipping changes nothing inside the picture.
  const MRECT pic = {0, 0, img->i32Width, img->i32Height};
  afmRectIntersect(&r, &r, &pic);
  if (emptyRect(r)) return AFM_OK;
  AfmAreaMask upper, lower;
  MLong rc = afmAreaMaskCreate(e->hMem, &upper, &r);
  if (rc != AFM_OK) return rc;
  rc = afmAreaMaskCreate(e->hMem, &lower, &r);
  if (rc != AFM_OK) {
    afmAreaMaskRelease(e->hMem, &upper);
    return rc;
  }
  afmAreaMaskSet(&upper, 0);
  afmAreaMaskSet(&lower, 0);
  afmDeformMaskByThreePts(e->hMem, tmpl, Tu, Fu, &upper, nullptr, 0);
  afmDeformMaskByThreePts(e->hMem, tmpl, Tl, Fl, &lower, nullptr, 0);
  // Below the corner line (the side away from the built upper point) the lower placement holds.
  const MPOINT &p0 = eye[0], &p2 = eye[2];
  for (MLong y = r.top; y < r.bottom; ++y)
    for (MLong x = r.left; x < r.right; ++x) {
      const int64_t side = (int64_t)(p0.y - p2.y) * (x - p0.x) - (int64_t)(p0.x - p2.x) * (y - p0.y);
      if (side <= 0) continue;
      const ptrdiff_t o = (ptrdiff_t)(y - r.top) * upper.lPitch + (x - r.left);
      upper.pData[o] = lower.pData[o];
    }
  afmAreaMaskRelease(e->hMem, &lower);
  afmCutEyeMask(&upper, eyeMask);
  afmImgColorByMask(img, &upper, colour, s, 48);
  afmAreaMaskRelease(e->hMem, &upper);
  return AFM_OK;
}

// Checks a two-point template; 0 when it can be placed.
MLong checkTwoPointModel(const AfmModel *model) {
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 2 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 2))
    return AFM_ERR_POINT_COUNT;
  return AFM_OK;
}

// One grey plane, one colour, on both eyes.
MLong afmEyeShadow(AfmEngine *e, ASVLOFFSCREEN *img, const AfmModel *model, MDWord colour, MLong intensity) {
  if (intensity < 1) return AFM_OK;
  MLong rc = checkTwoPointModel(model);
  if (rc != AFM_OK) return rc;
  if (model->image.u32PixelArrayFormat != AFM_IFMT_GRAY1 || !afmGrayPlaneUsable(&model->image, 0))
    return AFM_ERR_MODEL_FORMAT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  AfmMask copy;
  rc = afmMaskCreate(e->hMem, &copy, w, h);
  if (rc != AFM_OK) return rc;
  afmJImgMemCpy(copy.pData, copy.lPitch, model->image.ppu8Plane[0], model->image.pi32Pitch[0], w, h);
  const AfmAreaMask tmpl = {copy.pData, copy.lPitch, {0, 0, w, h}};
  const MLong s = shadowStrength(intensity);
  EyeFrame t = templateFrame(model->pKeyPoints);
  rc = oneEyeShadow(e, img, &tmpl, t, faceFrame(e->leftEye, false), e->leftEye, &e->leftEyeMask, colour, s);
  if (rc == AFM_OK) {
    afmMirrorRows(copy.pData, copy.lPitch, w, 0, h);
    mirrorFrame(&t, w);
    rc = oneEyeShadow(e, img, &tmpl, t, faceFrame(e->rightEye, true), e->rightEye, &e->rightEyeMask, colour, s);
  }
  afmMaskRelease(e->hMem, &copy);
  return rc;
}

// The glitter template placed on one eye by its upper triple, the eye cut out, white added.
MLong oneEyeGlitter(AfmEngine *e, ASVLOFFSCREEN *img, const AfmAreaMask *tmpl, const EyeFrame &t, const EyeFrame &f,
                    const AfmAreaMask *eyeMask, MLong s) {
  const MPOINT Tu[3] = {t.a, t.c, t.b}, Fu[3] = {f.a, f.c, f.b};
  AfmAreaMask placed;
  const MLong rc = afmCreateMaskByThreePts(e->hMem, tmpl, Tu, Fu, &placed, 0, 0);
  if (rc != AFM_OK || !placed.pData) return rc;
  afmCutEyeMask(&placed, eyeMask);
  afmImgColorByMask(img, &placed, 0xFFFFFF, s, 64);
  afmAreaMaskRelease(e->hMem, &placed);
  return AFM_OK;
}

MLong afmEyeGlitter(AfmEngine *e, ASVLOFFSCREEN *img, const AfmModel *model, MLong intensity) {
  if (intensity < 1 || !model || model->image.u32PixelArrayFormat == 0) return AFM_OK;
  MLong rc = checkTwoPointModel(model);
  if (rc != AFM_OK) return rc;
  const MDWord f = model->image.u32PixelArrayFormat;
  if (f < AFM_IFMT_GRAY1 || f > AFM_IFMT_GRAY4 || !afmGrayPlaneUsable(&model->image, 0)) return AFM_ERR_FORMAT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  ASVLOFFSCREEN grey;
  rc = afmImgCreate(e->hMem, &grey, AFM_IFMT_GRAY1, w, h);
  if (rc != AFM_OK) return rc;
  rc = afmMixEyeGlitterByMultiMask(model, &grey);
  if (rc == AFM_OK) {
    const AfmAreaMask tmpl = {grey.ppu8Plane[0], grey.pi32Pitch[0], {0, 0, w, h}};
    const MLong s = glitterStrength(intensity);
    EyeFrame t = templateFrame(model->pKeyPoints);
    rc = oneEyeGlitter(e, img, &tmpl, t, faceFrame(e->leftEye, false), &e->leftEyeMask, s);
    if (rc == AFM_OK) {
      afmMirrorRows(grey.ppu8Plane[0], grey.pi32Pitch[0], w, 0, h);
      mirrorFrame(&t, w);
      rc = oneEyeGlitter(e, img, &tmpl, t, faceFrame(e->rightEye, true), &e->rightEyeMask, s);
    }
  }
  afmImgRelease(e->hMem, &grey);
  return rc;
}

}  // namespace

extern "C" {

// Folds the planes of a grey template into one: each pixel is the largest value over the planes.
SP_EXPORT MLong afmMixEyeGlitterByMultiMask(const AfmModel *pModel, ASVLOFFSCREEN *pOut) {
  if (!pModel || !pOut) return AFM_ERR_NULL;
  const MDWord f = pModel->image.u32PixelArrayFormat;
  if (f < AFM_IFMT_GRAY1 || f > AFM_IFMT_GRAY4) return AFM_ERR_FORMAT;
  const int planes = (int)(f & 15);
  for (int k = 0; k < planes; ++k)
    if (!afmGrayPlaneUsable(&pModel->image, k)) return AFM_ERR_FORMAT;
  const MLong w = pModel->image.i32Width, h = pModel->image.i32Height;
  if (pOut->u32PixelArrayFormat != AFM_IFMT_GRAY1 || pOut->i32Width != w || pOut->i32Height != h ||
      !pOut->ppu8Plane[0])
    return AFM_ERR_FORMAT;
  for (MLong y = 0; y < h; ++y) {
    MByte *d = pOut->ppu8Plane[0] + (ptrdiff_t)y * pOut->pi32Pitch[0];
    for (MLong x = 0; x < w; ++x) {
      MByte v = 0;
      for (int k = 0; k < planes; ++k) {
        const MByte p = pModel->image.ppu8Plane[k][(ptrdiff_t)y * pModel->image.pi32Pitch[k] + x];
        if (p > v) v = p;
      }
      d[x] = v;
    }
  }
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeShadowIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  for (auto &v : e->shadowIntensity) v = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeShadowMultiIntensity(AfmEngine *e, const MLong *p, MLong n) {
  return afmSetChannels(e, p, n, e ? e->shadowIntensity : nullptr, e ? &e->shadowColorNum : nullptr);
}

SP_EXPORT MLong AFM_SetEyeShadowMultiColor(AfmEngine *e, const MDWord *p, MLong n) {
  return afmSetChannels(e, p, n, e ? e->shadowColor : nullptr, e ? &e->shadowColorNum : nullptr);
}

SP_EXPORT MLong AFM_SetEyeGlitterIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  e->glitterIntensity = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeShadowModel(AfmEngine *e, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  e->shadowModel = *pModel;
  e->shadowModel.image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeGlitterModel(AfmEngine *e, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  e->glitterModel = *pModel;
  e->glitterModel.image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  return AFM_OK;
}

SP_EXPORT MLong AFM_EyeShadow(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  bool any = false;
  for (MLong v : e->shadowIntensity) any |= v >= 1;
  if (!any) return AFM_OK;
  const AfmModel &m = e->shadowModel;
  const MDWord f = m.image.u32PixelArrayFormat;
  if (e->shadowColorNum != (MLong)(f & 15)) return AFM_ERR_COLOR_COUNT;
  if (f == 0) return AFM_ERR_NO_MODEL;
  ASVLOFFSCREEN img;
  if (!afmTakeImage(pImg, &img)) return AFM_ERR_NULL;
  MLong rc = afmEngineEyeMasks(e);
  if (rc != AFM_OK) return rc;
  if (f == AFM_IFMT_GRAY1) {
    rc = afmEyeShadow(e, &img, &m, e->shadowColor[0], e->shadowIntensity[0]);
  } else {
    // One grey plane per colour channel, each with its own colour and intensity.
    if (f < AFM_IFMT_GRAY2 || f > AFM_IFMT_GRAY4) return AFM_ERR_MODEL_FORMAT;
    for (MLong i = 0; i < (MLong)(f & 15) && rc == AFM_OK; ++i) {
      AfmModel one{};
      one.image.u32PixelArrayFormat = AFM_IFMT_GRAY1;
      one.image.i32Width = m.image.i32Width;
      one.image.i32Height = m.image.i32Height;
      one.image.ppu8Plane[0] = m.image.ppu8Plane[i];
      one.image.pi32Pitch[0] = m.image.pi32Pitch[i];
      one.pKeyPoints = m.pKeyPoints;
      one.lKeyPointNum = m.lKeyPointNum;
      rc = afmEyeShadow(e, &img, &one, e->shadowColor[i], e->shadowIntensity[i]);
    }
  }
  if (rc == AFM_OK) rc = afmEyeGlitter(e, &img, &e->glitterModel, e->glitterIntensity);
  return rc;
}

SP_EXPORT MLong AFM_GetEyeShadowArea(AfmEngine *e, MRECT *pLeft, MRECT *pRight) {
  if (!e) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  const AfmModel &m = e->shadowModel;
  if (m.lKeyPointNum != 2 || !m.pKeyPoints || !afmPointsInRange(m.pKeyPoints, 2)) return AFM_ERR_POINT_COUNT;
  const MLong w = m.image.i32Width, h = m.image.i32Height;
  if (w < 0 || h < 0 || w > kAfmMaxCoord || h > kAfmMaxCoord) return AFM_ERR_MODEL_FORMAT;
  const MRECT src = {0, 0, w, h};
  EyeFrame t = templateFrame(m.pKeyPoints);
  for (int side = 0; side < 2; ++side) {
    MRECT *out = side == 0 ? pLeft : pRight;
    const EyeFrame f = faceFrame(side == 0 ? e->leftEye : e->rightEye, side == 1);
    if (side == 1) mirrorFrame(&t, w);
    const MPOINT Tu[3] = {t.a, t.c, t.b}, Fu[3] = {f.a, f.c, f.b};
    if (out) afmDeformRectByThreePts(out, &src, Tu, Fu);
  }
  return AFM_OK;
}

}  // extern "C"
