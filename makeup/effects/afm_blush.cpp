// Blush: a grey template placed on each cheek by three key points (mirrored on the right cheek),
// the eyes cut out, and the colour multiplied into the image through it.
#include "afm_engine_internal.h"

namespace {

// Intensities are percent: the setters hold them to 0..100, which keeps this arithmetic in range.
MLong strengthOf(MLong i) { return i <= 50 ? (i * 128) / 100 : ((100 - i + 4 * (i - 50)) * 64) / 50; }

// Places one cheek's mask, cuts the eye out of it and colours the image through it.
MLong blushOne(MHandle hMem, ASVLOFFSCREEN *img, const AfmAreaMask *tmpl, const MPOINT *modelPts,
               const MPOINT *cheekPts, const AfmAreaMask *eye, MDWord colour, MLong s) {
  // Starts with a null buffer, so an empty placement is detected below.
  AfmAreaMask placed = {nullptr, 0, {0, 0, 0, 0}};
  // Builds the placed mask from the template and the two point triples; placed receives its own
  // buffer and rect.
  const MLong rc = afmCreateMaskByThreePts(hMem, tmpl, modelPts, cheekPts, &placed, 0, 0);
  if (rc != AFM_OK) return rc;
  // A null placed mask means nothing to paint, which is not an error.
  if (!placed.pData) return AFM_OK;
  // Clips right and bottom to the image, so the eye cut and the colouring stay inside it.
  if (placed.rt.right > img->i32Width) placed.rt.right = img->i32Width;
  if (placed.rt.bottom > img->i32Height) placed.rt.bottom = img->i32Height;
  if (eye && eye->pData) {
    MRECT ov;
    afmRectIntersect(&ov, &placed.rt, &eye->rt);
    for (MLong y = ov.top; y < ov.bottom; ++y)
      for (MLong x = ov.left; x < ov.right; ++x) {
        MByte &m = placed.pData[(ptrdiff_t)(y - placed.rt.top) * placed.lPitch + (x - placed.rt.left)];
        const MByte e = eye->pData[(ptrdiff_t)(y - eye->rt.top) * eye->lPitch + (x - eye->rt.left)];
        // Subtracts the eye mask with a floor of 0; for example, m = 200 and e = 250 give 0, so
        // the eye gets no colour.
        m = (MByte)(m > e ? m - e : 0);
      }
  }
  afmImgColorByMask(img, &placed, colour, s, 16);
  // placed owns its buffer and is released once painting is done.
  afmAreaMaskRelease(hMem, &placed);
  return AFM_OK;
}

// Paints one colour on both cheeks from a grey template, whose three key points go to
// cheekKey[0..2] for the left cheek and cheekKey[3..5] for the right.
MLong afmBlush(AfmEngine *e, ASVLOFFSCREEN *img, const AfmAreaMask *leftEye, const AfmAreaMask *rightEye,
               const AfmModel *model, MDWord colour, MLong intensity) {
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 3 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 3))
    return AFM_ERR_POINT_COUNT;
  if (model->image.u32PixelArrayFormat != AFM_IFMT_GRAY1 || !model->image.ppu8Plane[0]) return AFM_ERR_MODEL_FORMAT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  if (w <= 0 || h <= 0 || w > kAfmMaxCoord || h > kAfmMaxCoord || model->image.pi32Pitch[0] < w)
    return AFM_ERR_MODEL_FORMAT;
  // Works on a copy because the mirroring below rewrites pixels in place, which keeps the model
  // image unchanged for later calls.
  AfmMask copy;
  MLong rc = afmMaskCreate(e->hMem, &copy, w, h);
  if (rc != AFM_OK) return rc;
  afmJImgMemCpy(copy.pData, copy.lPitch, model->image.ppu8Plane[0], model->image.pi32Pitch[0], w, h);
  MRECT valid;
  afmMaskValid(&valid, &copy, 0);
  if (valid.right <= valid.left || valid.bottom <= valid.top) {
    afmMaskRelease(e->hMem, &copy);
    return AFM_OK;  // an empty template paints nothing
  }
  // Maps percent to strength: 25 gives 32, 50 gives 64, 75 gives 160 and 100 gives 256; the slope
  // is four times steeper above 50.
  const MLong s = strengthOf(intensity);
  // area views the copy from the top-left of valid with rt = valid, so mask coordinates stay in
  // template space.
  AfmAreaMask area = {copy.pData + (ptrdiff_t)valid.top * copy.lPitch + valid.left, copy.lPitch, valid};
  MPOINT pts[3];
  for (int i = 0; i < 3; ++i) pts[i] = model->pKeyPoints[i];
  rc = blushOne(e->hMem, img, &area, pts, e->cheekKey, leftEye, colour, s);
  // Mirror the template about its vertical centre line, with its key points.
  for (MLong y = valid.top; y < valid.bottom; ++y) {
    MByte *row = copy.pData + (ptrdiff_t)y * copy.lPitch;
    // Mirrors only rows inside valid; other rows lie outside the mirrored rect and are never read.
    for (MLong a = 0, b = w - 1; a < b; ++a, --b) {
      const MByte t = row[a];
      row[a] = row[b];
      row[b] = t;
    }
  }
  // Column x moves to w-1-x, so [left, right) becomes [w-right, w-left); w = 100, left 10 and
  // right 40 give 60..90.
  const MRECT mirrored = {w - valid.right, valid.top, w - valid.left, valid.bottom};
  area = AfmAreaMask{copy.pData + (ptrdiff_t)mirrored.top * copy.lPitch + mirrored.left, copy.lPitch, mirrored};
  for (int i = 0; i < 3; ++i) pts[i].x = w - 1 - pts[i].x;
  const MLong rc2 = blushOne(e->hMem, img, &area, pts, e->cheekKey + 3, rightEye, colour, s);
  afmMaskRelease(e->hMem, &copy);
  // The right cheek is painted even if the left one failed; the first error is the one returned.
  return rc != AFM_OK ? rc : rc2;
}

// Colour template: whitened over the eyes, then multiplied in.
MLong blushBgrOne(MHandle hMem, ASVLOFFSCREEN *img, const ASVLOFFSCREEN *tmpl, const MPOINT *modelPts,
                  const MPOINT *cheekPts, const AfmAreaMask *eye, MLong s) {
  // Only BGR colour templates are accepted.
  if (tmpl->u32PixelArrayFormat != AFM_IFMT_BGR) return AFM_ERR_FORMAT;
  const MRECT sr = {0, 0, tmpl->i32Width, tmpl->i32Height};
  ASVLOFFSCREEN warped;
  MRECT wr;
  MLong rc = afmCreateImgByThreePts(hMem, tmpl, &sr, modelPts, cheekPts, &warped, &wr, 255, 0);
  if (rc != AFM_OK) return rc;
  if (!warped.ppu8Plane[0]) return AFM_OK;
  if (eye && eye->pData) {
    MRECT ov;
    afmRectIntersect(&ov, &wr, &eye->rt);
    for (MLong y = ov.top; y < ov.bottom; ++y)
      for (MLong x = ov.left; x < ov.right; ++x) {
        MByte *p = warped.ppu8Plane[0] + (ptrdiff_t)(y - wr.top) * warped.pi32Pitch[0] + 3 * (x - wr.left);
        const MLong ev = eye->pData[(ptrdiff_t)(y - eye->rt.top) * eye->lPitch + (x - eye->rt.left)];
        // Blends each channel toward white by ev/256: ev = 0 leaves p as it is, since (128 + 256p)
        // >> 8 = p, while ev = 128 with p = 0 gives 128.
        for (int c = 0; c < 3; ++c) p[c] = (MByte)((ev * 255 + 128 + (256 - ev) * p[c]) >> 8);
      }
  }
  // The warped template is applied at the top-left of wr in image coordinates.
  afmImgColorByMaskEx(img, &warped, wr.left, wr.top, s, 0, 16);
  afmImgRelease(hMem, &warped);
  return AFM_OK;
}

MLong afmBlush_MultiColor(AfmEngine *e, ASVLOFFSCREEN *img, const AfmAreaMask *leftEye, const AfmAreaMask *rightEye,
                          const AfmModel *model, MLong intensity) {
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 3 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 3))
    return AFM_ERR_POINT_COUNT;
  if (model->image.u32PixelArrayFormat != AFM_IFMT_BGR) return AFM_ERR_MODEL_FORMAT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  if (w <= 0 || h <= 0 || w > kAfmMaxCoord || h > kAfmMaxCoord || !model->image.ppu8Plane[0] ||
      model->image.pi32Pitch[0] < 3 * w)
    return AFM_ERR_MODEL_FORMAT;
  ASVLOFFSCREEN copy;
  MLong rc = afmImgCreate(e->hMem, &copy, AFM_IFMT_BGR, w, h);
  if (rc != AFM_OK) return rc;
  // Works on a copy because the mirroring below modifies it, which keeps the model image
  // unchanged.
  afmImgCpy(&model->image, &copy);
  const MLong s = strengthOf(intensity);
  MPOINT pts[3];
  for (int i = 0; i < 3; ++i) pts[i] = model->pKeyPoints[i];
  rc = blushBgrOne(e->hMem, img, &copy, pts, e->cheekKey, leftEye, s);
  for (MLong y = 0; y < h; ++y) {
    MByte *row = copy.ppu8Plane[0] + (ptrdiff_t)y * copy.pi32Pitch[0];
    // Swaps pixels as 3-byte units so B, G and R stay in order; unlike the grey path, the whole
    // width of every row is mirrored.
    for (MLong a = 0, b = w - 1; a < b; ++a, --b)
      for (int c = 0; c < 3; ++c) {
        const MByte t = row[3 * a + c];
        row[3 * a + c] = row[3 * b + c];
        row[3 * b + c] = t;
      }
  }
  for (int i = 0; i < 3; ++i) pts[i].x = w - 1 - pts[i].x;
  const MLong rc2 = blushBgrOne(e->hMem, img, &copy, pts, e->cheekKey + 3, rightEye, s);
  afmImgRelease(e->hMem, &copy);
  return rc != AFM_OK ? rc : rc2;
}

}  // namespace

extern "C" {

SP_EXPORT MLong AFM_SetBlushIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  // Sets all four channels and leaves blushColorNum unchanged.
  for (auto &v : e->blushIntensity) v = afmPercent(intensity);
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetBlushMultiIntensity(AfmEngine *e, const MLong *p, MLong n) {
  if (!e) return AFM_ERR_NULL;
  if (n < 1) return AFM_ERR_COLOR_COUNT;
  if (!p) return AFM_ERR_NULL;
  // The context holds four channels; further values are ignored.
  const MLong keep = n > 4 ? 4 : n;
  for (MLong i = 0; i < keep; ++i) e->blushIntensity[i] = afmPercent(p[i]);
  // Both multi setters write blushColorNum, so the last call decides the count that AFM_Blush
  // compares with the model format.
  e->blushColorNum = keep;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetBlushMultiColor(AfmEngine *e, const MDWord *p, MLong n) {
  if (!e) return AFM_ERR_NULL;
  if (n < 1) return AFM_ERR_COLOR_COUNT;
  if (!p) return AFM_ERR_NULL;
  const MLong keep = n > 4 ? 4 : n;
  for (MLong i = 0; i < keep; ++i) e->blushColor[i] = p[i];
  e->blushColorNum = keep;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetBlushModel(AfmEngine *e, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  e->blushModel = *pModel;
  // Stores the converted format; AFM_Blush reads its low four bits as the colour count.
  e->blushModel.image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  return AFM_OK;
}

SP_EXPORT MLong AFM_Blush(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  bool any = false;
  // Returns early unless at least one channel has an intensity of 1 or more.
  for (MLong v : e->blushIntensity) any |= v >= 1;
  if (!any) return AFM_OK;
  const MDWord f = e->blushModel.image.u32PixelArrayFormat;
  // The low nibble of the model format must equal the number of colours set; for example, a
  // three-plane model needs n = 3 in the multi setters.
  if (f != 0 && e->blushColorNum != (MLong)(f & 15)) return AFM_ERR_COLOR_COUNT;
  if (!pImg->ppu8Plane[0] || pImg->i32Width <= 0 || pImg->i32Height <= 0) return AFM_ERR_NULL;
  AfmAreaMask *le = nullptr, *re = nullptr;
  // Eye masks are rebuilt into the engine on every call; without eye points nothing is cut out,
  // and blush may cover the eyes.
  if (e->eyeSet) {
    // Without eye points (short outline) there is nothing to cut out.
    const MLong rc = afmCreateBothEyeMask(e->hMem, e->leftEye, e->rightEye, &e->leftEyeCurve, &e->leftUpperNum,
                                          &e->rightEyeCurve, &e->rightUpperNum, &e->leftEyeMask, &e->rightEyeMask,
                                          &e->leftEyeMaskKind, &e->rightEyeMaskKind, 1);
    if (rc != AFM_OK) return rc;
    le = &e->leftEyeMask;
    re = &e->rightEyeMask;
  }
  // Cheek key points are checked only after the eye masks have been built.
  if (!e->cheekKeySet) return AFM_ERR_NO_POINTS;
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, pImg);
  // f == 0, meaning no model was set, reaches afmBlush, which reports AFM_ERR_NO_MODEL.
  if (f == 0 || f == AFM_IFMT_GRAY1) return afmBlush(e, &img, le, re, &e->blushModel, e->blushColor[0], e->blushIntensity[0]);
  // A nibble of 0 or 1 in a non-grey format mixes the colours into a temporary BGR template, which
  // is painted with the first intensity.
  if ((f & 15) <= 1) {
    ASVLOFFSCREEN mixed;
    MLong rc = afmImgCreate(e->hMem, &mixed, AFM_IFMT_BGR, e->blushModel.image.i32Width, e->blushModel.image.i32Height);
    if (rc != AFM_OK) return rc;
    rc = afmMixBGRbyMultiMask(&e->blushModel, e->blushColor, &mixed);
    if (rc == AFM_OK) {
      AfmModel m = e->blushModel;
      m.image = mixed;
      rc = afmBlush_MultiColor(e, &img, le, re, &m, e->blushIntensity[0]);
    }
    // mixed is released whether mixing or painting succeeded.
    afmImgRelease(e->hMem, &mixed);
    return rc;
  }
  // One grey plane per colour channel.
  const MLong planes = (MLong)(f & 15) > 4 ? 4 : (MLong)(f & 15);
  // Each plane becomes a one-plane grey model sharing the key points and is painted with its own
  // colour and intensity. The first failure stops the loop, and planes already painted stay
  // painted.
  for (MLong i = 0; i < planes; ++i) {
    AfmModel one{};
    one.image.u32PixelArrayFormat = AFM_IFMT_GRAY1;
    one.image.i32Width = e->blushModel.image.i32Width;
    one.image.i32Height = e->blushModel.image.i32Height;
    one.image.ppu8Plane[0] = e->blushModel.image.ppu8Plane[i];
    one.image.pi32Pitch[0] = e->blushModel.image.pi32Pitch[i];
    one.pKeyPoints = e->blushModel.pKeyPoints;
    one.lKeyPointNum = e->blushModel.lKeyPointNum;
    const MLong rc = afmBlush(e, &img, le, re, &one, e->blushColor[i], e->blushIntensity[i]);
    if (rc != AFM_OK) return rc;
  }
  return AFM_OK;
}

// Reports where each cheek template would land, using the same three-point mapping and mirroring
// as afmBlush, without painting; either rect pointer may be null.
SP_EXPORT MLong AFM_GetBlushArea(AfmEngine *e, MRECT *pLeft, MRECT *pRight) {
  if (!e) return AFM_ERR_NULL;
  const AfmModel &m = e->blushModel;
  if (m.lKeyPointNum != 3 || !m.pKeyPoints || !afmPointsInRange(m.pKeyPoints, 3)) return AFM_ERR_AREA_POINTS;
  // Unlike afmBlush, a model with zero width or height is accepted here.
  if (m.image.i32Width < 0 || m.image.i32Height < 0 || m.image.i32Width > kAfmMaxCoord ||
      m.image.i32Height > kAfmMaxCoord)
    return AFM_ERR_MODEL_FORMAT;
  const MRECT src = {0, 0, m.image.i32Width, m.image.i32Height};
  MPOINT pts[3];
  for (int i = 0; i < 3; ++i) pts[i] = m.pKeyPoints[i];
  if (pLeft) afmDeformRectByThreePts(pLeft, &src, pts, e->cheekKey);
  for (int i = 0; i < 3; ++i) pts[i].x = m.image.i32Width - 1 - pts[i].x;
  if (pRight) afmDeformRectByThreePts(pRight, &src, pts, e->cheekKey + 3);
  return AFM_OK;
}

}  // extern "C"
