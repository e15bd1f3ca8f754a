// Eye liner and eye lashes: grey templates with dark strokes on a white ground, drawn for the left
// eye (the eye on the picture's left), placed on each eye by three key points (corner, lid middle,
// corner) and multiplied into the picture in one colour. The upper stroke follows the upper lid,
// the optional lower one the lower lid; the right eye gets the template's mirror image.
//
// The two effects differ in one step: the liner inverts its template before placing it (the
// stroke becomes the mask, the ground 0 around it), the lashes place the template with a white
// surround, shrinking a large template first, and invert the placed mask.
#include "afm_engine_internal.h"

namespace {

enum class Stroke { Liner, Lashes };

MLong strokeStrength(MLong i) { return (afmPercent(i) * 256) / 100; }

// Checks a three-point stroke template; 0 when it can be placed.
MLong checkStrokeModel(const AfmModel *model) {
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 3 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 3))
    return AFM_ERR_POINT_COUNT;
  if (model->image.u32PixelArrayFormat != AFM_IFMT_GRAY1 || !afmGrayPlaneUsable(&model->image, 0))
    return AFM_ERR_MODEL_FORMAT;
  return AFM_OK;
}

// The eye's three target points: both corners around the lid middle (upper: P1, lower: P3). The
// right eye's are taken from its third point on: the mirrored template's first key point, now on
// its right, belongs to the right eye's outer corner.
void eyeTriple(const MPOINT *eye, bool lower, bool rightEye, MPOINT out[3]) {
  out[0] = rightEye ? eye[2] : eye[0];
  out[1] = lower ? eye[3] : eye[1];
  out[2] = rightEye ? eye[0] : eye[2];
}

MLong oneEyeStroke(MHandle hMem, ASVLOFFSCREEN *img, const AfmAreaMask *tmpl, const MPOINT *keys, const MPOINT *face,
                   MDWord colour, MLong s, Stroke kind) {
  AfmAreaMask placed;
  const bool lashes = kind == Stroke::Lashes;
  const MLong rc = afmCreateMaskByThreePts(hMem, tmpl, keys, face, &placed, lashes ? 3 : 0, lashes ? 255 : 0);
  if (rc != AFM_OK || !placed.pData) return rc;
  if (lashes) {
    // Dark lashes become strong mask values; the white ground, inside the template and around it, 0.
    const MLong w = placed.rt.right - placed.rt.left;
    for (MLong y = 0; y < placed.rt.bottom - placed.rt.top; ++y) {
      MByte *row = placed.pData + (ptrdiff_t)y * placed.lPitch;
      for (MLong x = 0; x < w; ++x) row[x] = (MByte)(255 - row[x]);
    }
  }
  afmImgColorByMask(img, &placed, colour, s, 16);
  afmAreaMaskRelease(hMem, &placed);
  return AFM_OK;
}

// One stroke template (upper or lower) on both eyes.
MLong eyeStroke(AfmEngine *e, ASVLOFFSCREEN *img, const AfmModel *model, bool lower, MDWord colour, MLong intensity,
                Stroke kind) {
  const MLong s = strokeStrength(intensity);
  if (s == 0) return AFM_OK;
  MLong rc = checkStrokeModel(model);
  if (rc != AFM_OK) return rc;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  AfmMask copy;
  rc = afmMaskCreate(e->hMem, &copy, w, h);
  if (rc != AFM_OK) return rc;
  afmJImgMemCpy(copy.pData, copy.lPitch, model->image.ppu8Plane[0], model->image.pi32Pitch[0], w, h);
  MRECT valid;
  afmMaskValid(&valid, &copy, 255);
  if (valid.right <= valid.left || valid.bottom <= valid.top) {
    afmMaskRelease(e->hMem, &copy);
    return AFM_OK;  // a white template draws nothing
  }
  if (kind == Stroke::Liner) {
    for (MLong y = valid.top; y < valid.bottom; ++y) {
      MByte *row = copy.pData + (ptrdiff_t)y * copy.lPitch;
      for (MLong x = valid.left; x < valid.right; ++x) row[x] = (MByte)(255 - row[x]);
    }
  }
  MPOINT keys[3] = {model->pKeyPoints[0], model->pKeyPoints[1], model->pKeyPoints[2]};
  MPOINT face[3];
  AfmAreaMask area = {copy.pData + (ptrdiff_t)valid.top * copy.lPitch + valid.left, copy.lPitch, valid};
  eyeTriple(e->leftEye, lower, false, face);
  rc = oneEyeStroke(e->hMem, img, &area, keys, face, colour, s, kind);
  if (rc == AFM_OK) {
    afmMirrorRows(copy.pData, copy.lPitch, w, valid.top, valid.bottom);
    const MRECT mirrored = {w - valid.right, valid.top, w - valid.left, valid.bottom};
    area = AfmAreaMask{copy.pData + (ptrdiff_t)mirrored.top * copy.lPitch + mirrored.left, copy.lPitch, mirrored};
    afmMirrorPoints(keys, 3, w);
    eyeTriple(e->rightEye, lower, true, face);
    rc = oneEyeStroke(e->hMem, img, &area, keys, face, colour, s, kind);
  }
  afmMaskRelease(e->hMem, &copy);
  return rc;
}

// The upper stroke when its template is set, then the lower one when it is switched on and set.
MLong applyStrokes(AfmEngine *e, const ASVLOFFSCREEN *pImg, const AfmModel &upper, const AfmModel &lower,
                   MLong lowerOn, MDWord colour, MLong intensity, Stroke kind) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (intensity < 1) return AFM_OK;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  ASVLOFFSCREEN img;
  if (!afmTakeImage(pImg, &img)) return AFM_ERR_NULL;
  if (upper.image.u32PixelArrayFormat != 0) {
    const MLong rc = eyeStroke(e, &img, &upper, false, colour, intensity, kind);
    if (rc != AFM_OK) return rc;
  }
  if (lowerOn && lower.image.u32PixelArrayFormat != 0) return eyeStroke(e, &img, &lower, true, colour, intensity, kind);
  return AFM_OK;
}

// Per eye, the union of the rectangles that the templates taking part in the effect cover: the upper
// template when it is set, the lower one when it is switched on and set. A template the effect
// leaves out (a lower template while the lower stroke is off) is not asked for, so the area of a
// successful effect is always reported.
MLong strokeArea(const AfmEngine *e, const AfmModel &upper, const AfmModel &lower, MLong lowerOn, MRECT *pLeft,
                 MRECT *pRight, MLong upperErr, MLong lowerErr) {
  if (!e) return AFM_ERR_NULL;
  if (!e->eyeSet) return AFM_ERR_NO_POINTS;
  const bool useUpper = upper.image.u32PixelArrayFormat != 0, useLower = lowerOn && lower.image.u32PixelArrayFormat != 0;
  if (!useUpper && !useLower) return upperErr;
  const AfmModel *models[2] = {useUpper ? &upper : nullptr, useLower ? &lower : nullptr};
  for (int k = 0; k < 2; ++k) {
    const AfmModel *m = models[k];
    if (!m) continue;
    const MLong err = k == 0 ? upperErr : lowerErr;
    if (m->lKeyPointNum != 3 || !m->pKeyPoints || !afmPointsInRange(m->pKeyPoints, 3)) return err;
    if (m->image.i32Width < 0 || m->image.i32Height < 0 || m->image.i32Width > kAfmMaxCoord ||
        m->image.i32Height > kAfmMaxCoord)
      return err;
  }
  MRECT out[2];
  bool first = true;
  for (int k = 0; k < 2; ++k) {
    const AfmModel *m = models[k];
    if (!m) continue;
    const MLong w = m->image.i32Width;
    const MRECT src = {0, 0, w, m->image.i32Height};
    MPOINT keys[3] = {m->pKeyPoints[0], m->pKeyPoints[1], m->pKeyPoints[2]};
    for (int side = 0; side < 2; ++side) {
      MPOINT face[3];
      eyeTriple(side == 0 ? e->leftEye : e->rightEye, k == 1, side == 1, face);
      if (side == 1) afmMirrorPoints(keys, 3, w);
      MRECT r;
      afmDeformRectByThreePts(&r, &src, keys, face);
      if (first)
        out[side] = r;
      else
        afmRectUnion(&out[side], &out[side], &r);
    }
    first = false;
  }
  if (pLeft) *pLeft = out[0];
  if (pRight) *pRight = out[1];
  return AFM_OK;
}

MLong setModel(AfmEngine *e, AfmModel *slot, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  *slot = *pModel;
  slot->image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  return AFM_OK;
}

}  // namespace

extern "C" {

// ---- Eye liner ----

SP_EXPORT MLong AFM_SetEyeLineIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  e->lineIntensity = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeLineColor(AfmEngine *e, MDWord colour) {
  if (!e) return AFM_ERR_NULL;
  e->lineColor = colour;
  return AFM_OK;
}

SP_EXPORT MLong AFM_EnableLowerEyeLine(AfmEngine *e, MLong flag) {
  if (!e) return AFM_ERR_NULL;
  e->lowerLineOn = flag;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetUpperEyeLineModel(AfmEngine *e, const AfmModel *pModel) {
  return setModel(e, e ? &e->upperLineModel : nullptr, pModel);
}

SP_EXPORT MLong AFM_SetLowerEyeLineModel(AfmEngine *e, const AfmModel *pModel) {
  return setModel(e, e ? &e->lowerLineModel : nullptr, pModel);
}

SP_EXPORT MLong AFM_EyeLine(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e) return AFM_ERR_NULL;
  return applyStrokes(e, pImg, e->upperLineModel, e->lowerLineModel, e->lowerLineOn, e->lineColor, e->lineIntensity,
                      Stroke::Liner);
}

SP_EXPORT MLong AFM_GetEyeLineArea(AfmEngine *e, MRECT *pLeft, MRECT *pRight) {
  if (!e) return AFM_ERR_NULL;
  return strokeArea(e, e->upperLineModel, e->lowerLineModel, e->lowerLineOn, pLeft, pRight, AFM_ERR_AREA_POINTS,
                    AFM_ERR_AREA_POINTS);
}

// ---- Eye lashes ----

SP_EXPORT MLong AFM_SetLashIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  e->lashIntensity = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetEyeLashColor(AfmEngine *e, MDWord colour) {
  if (!e) return AFM_ERR_NULL;
  e->lashColor = colour;
  return AFM_OK;
}

SP_EXPORT MLong AFM_EnableLowerEyeLash(AfmEngine *e, MLong flag) {
  if (!e) return AFM_ERR_NULL;
  e->lowerLashOn = flag;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetUpperEyeLashModel(AfmEngine *e, const AfmModel *pModel) {
  return setModel(e, e ? &e->upperLashModel : nullptr, pModel);
}

SP_EXPORT MLong AFM_SetLowerEyeLashModel(AfmEngine *e, const AfmModel *pModel) {
  return setModel(e, e ? &e->lowerLashModel : nullptr, pModel);
}

SP_EXPORT MLong AFM_EyeLash(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e) return AFM_ERR_NULL;
  return applyStrokes(e, pImg, e->upperLashModel, e->lowerLashModel, e->lowerLashOn, e->lashColor, e->lashIntensity,
                      Stroke::Lashes);
}

SP_EXPORT MLong AFM_GetEyeLashArea(AfmEngine *e, MRECT *pLeft, MRECT *pRight) {
  if (!e) return AFM_ERR_NULL;
  return strokeArea(e, e->upperLashModel, e->lowerLashModel, e->lowerLashOn, pLeft, pRight, AFM_ERR_POINT_COUNT,
                    AFM_ERR_AREA_POINTS);
}

}  // extern "C"
