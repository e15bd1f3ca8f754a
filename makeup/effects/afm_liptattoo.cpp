// Lip tattoos: a colour template (neutral grey 128 where it leaves the lips alone) with six key points
// in the order of the engine's six lip points is warped onto the lips by the point-driven
// deformation, faded towards neutral where it leaves the lips (or, for a template on a neutral
// ground, inside the mouth opening) and blended into the picture in hard-light fashion, its
// strength following the lips' own brightness.
#include <algorithm>

#include "afm_engine_internal.h"

namespace {

constexpr MByte kNeutral = 128;

MLong tattooStrength(MLong i) { return (afmPercent(i) * 20480) / 10000; }

bool isNeutral(const MByte *p) { return p[0] == kNeutral && p[1] == kNeutral && p[2] == kNeutral; }

MByte *warpedAt(const ASVLOFFSCREEN *w, MLong x, MLong y) {
  return w->ppu8Plane[0] + (ptrdiff_t)y * w->pi32Pitch[0] + 3 * x;
}

// Pulls a tattoo pixel towards neutral grey by weight wt (255 keeps it, 0 makes it neutral).
void pullToNeutral(MByte *p, MLong wt) {
  for (int c = 0; c < 3; ++c) p[c] = (MByte)(((255 - wt) * kNeutral + wt * p[c]) / 255);
}

MLong distance(const MPOINT &a, const MPOINT &b) {
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y, d2 = dx * dx + dy * dy;
  return (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2));
}

// Matches the template's lip thicknesses to the face's: the upper lip when the face's upper lip is
// relatively thinner, else the lower lip.
void matchThickness(MPOINT *m, const MPOINT *f) {
  const int64_t a = distance(f[1], f[4]), b = distance(f[3], f[5]);
  const int64_t p = distance(m[1], m[4]), q = distance(m[3], m[5]);
  if (b * p > a * q) {
    if (b == 0) return;
    m[1].x = m[4].x + (MLong)(((int64_t)(m[1].x - m[4].x) * (a * q)) / b / p);
    m[1].y = m[4].y + (MLong)(((int64_t)(m[1].y - m[4].y) * (a * q)) / b / p);
  } else {
    if (a == 0 || q == 0) return;  // a template without a lower lip keeps its points
    m[3].x = m[5].x + (MLong)(((int64_t)(m[3].x - m[5].x) * (b * p)) / a / q);
    m[3].y = m[5].y + (MLong)(((int64_t)(m[3].y - m[5].y) * (b * p)) / a / q);
  }
}

MByte maskAt(const AfmAreaMask *m, MLong x, MLong y) {
  return m->pData[(ptrdiff_t)(y - m->rt.top) * m->lPitch + (x - m->rt.left)];
}

// A template on a neutral ground: faded only inside the mouth opening, found by a fill from the
// opening's centre over weak lip-mask values where the tattoo is not neutral.
MLong fadeInOpening(MHandle hMem, ASVLOFFSCREEN *warped, const MRECT &wr, const AfmAreaMask *lip, const MPOINT *six,
                    const ASVLOFFSCREEN *img) {
  MRECT r;
  afmRectIntersect(&r, &wr, &lip->rt);
  if (r.right <= r.left || r.bottom <= r.top) return AFM_OK;
  AfmAreaMask a, b, c;
  MLong rc = afmAreaMaskCreate(hMem, &a, &r);
  if (rc == AFM_OK && (rc = afmAreaMaskCreate(hMem, &b, &r)) != AFM_OK) afmAreaMaskRelease(hMem, &a);
  if (rc == AFM_OK && (rc = afmAreaMaskCreate(hMem, &c, &r)) != AFM_OK) {
    afmAreaMaskRelease(hMem, &b);
    afmAreaMaskRelease(hMem, &a);
  }
  if (rc != AFM_OK) return rc;
  afmAreaMaskSet(&a, 0);
  for (MLong y = r.top; y < r.bottom; ++y)
    for (MLong x = r.left; x < r.right; ++x) {
      const MByte *p = warpedAt(warped, x - wr.left, y - wr.top);
      bool marked = false;
      for (int k = 0; k < 3; ++k) marked |= p[k] >= kNeutral + 3 || p[k] <= kNeutral - 3;
      if (marked) a.pData[(ptrdiff_t)(y - r.top) * a.lPitch + (x - r.left)] = 255;
    }
  afmAreaMaskCpy(lip, &b);
  afmAreaMaskSet(&c, 255);
  AfmMask am, bm, cm;
  afmAreaMask2Mask(&am, &a);
  afmAreaMask2Mask(&bm, &b);
  afmAreaMask2Mask(&cm, &c);
  const MLong sx = ((six[4].x - r.left) + (six[5].x - r.left)) / 2, sy = ((six[4].y - r.top) + (six[5].y - r.top)) / 2;
  afmMaskFillBySeedEx(hMem, &bm, &cm, nullptr, &am, sx, sy, afmfunIsLess, 85, afmfunSetSrc, 0);
  const MRECT pic = {0, 0, img->i32Width, img->i32Height};
  MRECT rc2;
  afmRectIntersect(&rc2, &r, &pic);
  for (MLong y = rc2.top; y < rc2.bottom; ++y)
    for (MLong x = rc2.left; x < rc2.right; ++x) {
      const MLong v = 3 * maskAt(&c, x, y);
      pullToNeutral(warpedAt(warped, x - wr.left, y - wr.top), v > 255 ? 255 : v);
    }
  afmAreaMaskRelease(hMem, &c);
  afmAreaMaskRelease(hMem, &b);
  afmAreaMaskRelease(hMem, &a);
  return AFM_OK;
}

// Any other template: faded by the lip mask, neutral outside the lip mask's rectangle.
void fadeByLipMask(ASVLOFFSCREEN *warped, const MRECT &wr, const AfmAreaMask *lip, const ASVLOFFSCREEN *img) {
  const MLong l = std::max(std::max(lip->rt.left, wr.left), (MLong)0);
  const MLong t = std::max(std::max(lip->rt.top, wr.top), (MLong)0);
  const MLong r = std::min(std::min(wr.right, lip->rt.right), img->i32Width);
  const MLong b = std::min(std::min(lip->rt.bottom, wr.bottom), img->i32Height);
  for (MLong y = wr.top; y < wr.bottom; ++y)
    for (MLong x = wr.left; x < wr.right; ++x) {
      MByte *p = warpedAt(warped, x - wr.left, y - wr.top);
      if (x >= l && x < r && y >= t && y < b) {
        const MLong v = 3 * maskAt(lip, x, y);
        pullToNeutral(p, v > 255 ? 255 : v);
      } else {
        p[0] = p[1] = p[2] = kNeutral;
      }
    }
}

// Hard light of tattoo byte t over base b.
MLong hardLight(MLong t, MLong b) { return t <= 128 ? (t * b) >> 7 : ((t - 255) * (255 - b)) / 128 + 255; }

// The blended colour of one pixel: rgb the pixel's colour (red in bits 16-23), tp the tattoo pixel
// (blue, green, red), s' the strength at the pixel's luma. Returns the colour word red | green << 8 |
// blue << 16 for afmBGR2YUV; rounded division when round is set.
MDWord blendPixel(MDWord rgb, const MByte *tp, MLong sp, bool round) {
  const MLong base[3] = {(MLong)((rgb >> 16) & 255), (MLong)((rgb >> 8) & 255), (MLong)(rgb & 255)};
  const MLong tat[3] = {tp[2], tp[1], tp[0]};
  MDWord out = 0;
  for (int c = 0; c < 3; ++c) {
    const MLong sum = base[c] * (256 - sp) + hardLight(tat[c], base[c]) * sp;
    MLong v = round ? (sum >= 0 ? (sum + 128) / 256 : (sum - 129) / 256) : sum / 256;
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    out |= (MDWord)v << (8 * c);
  }
  return out;
}

// Strength at a pixel of luma y, held to 256 so that a bright pixel never overshoots the hard light.
MLong strengthAt(MLong s, MLong y) {
  const MLong sp = (s * y) >> 7;
  return sp > 256 ? 256 : sp;
}

void blend(ASVLOFFSCREEN *img, const ASVLOFFSCREEN *warped, const MRECT &wr, MLong s) {
  MLong l = wr.left < 0 ? 0 : wr.left, t = wr.top < 0 ? 0 : wr.top;
  MLong r = wr.right > img->i32Width ? img->i32Width : wr.right;
  MLong b = wr.bottom > img->i32Height ? img->i32Height : wr.bottom;
  l = (l + 1) & ~1, t = (t + 1) & ~1, r &= ~1, b &= ~1;
  if (img->u32PixelArrayFormat == AFM_IFMT_YUYV) {
    for (MLong y = t; y < b; ++y) {
      MByte *row = img->ppu8Plane[0] + (ptrdiff_t)y * img->pi32Pitch[0];
      for (MLong x = l; x < r; x += 2) {
        const MByte *t0 = warpedAt(warped, x - wr.left, y - wr.top), *t1 = t0 + 3;
        if (isNeutral(t0) && isNeutral(t1)) continue;  // a neutral tattoo leaves the pixels as they are
        MByte *p = row + 2 * x;
        MDWord yuv[2];
        for (int k = 0; k < 2; ++k) {
          const MLong luma = p[2 * k];
          const MDWord rgb = afmYUV2RGB((MDWord)luma << 16 | (MDWord)p[1] << 8 | p[3]);
          yuv[k] = afmBGR2YUV(blendPixel(rgb, k == 0 ? t0 : t1, strengthAt(s, luma), false));
        }
        p[0] = (MByte)(yuv[0] >> 16);
        p[2] = (MByte)(yuv[1] >> 16);
        p[1] = (MByte)((((yuv[0] >> 8) & 255) + ((yuv[1] >> 8) & 255)) >> 1);
        p[3] = (MByte)(((yuv[0] & 255) + (yuv[1] & 255)) >> 1);
      }
    }
    return;
  }
  for (MLong y = t; y < b; ++y)
    for (MLong x = l; x < r; ++x) {
      const MByte *tp = warpedAt(warped, x - wr.left, y - wr.top);
      if (isNeutral(tp)) continue;
      const MDWord yuv = afmImgGetPixel(img, x, y);
      const MDWord rgb = afmYUV2RGB(yuv);
      afmImgSetPixel(img, x, y, afmBGR2YUV(blendPixel(rgb, tp, strengthAt(s, (MLong)(yuv >> 16) & 255), true)));
    }
}

MLong lipTattoos(MHandle hMem, ASVLOFFSCREEN *img, const MPOINT *six, const AfmModel *model, const AfmAreaMask *lip,
                 MLong intensity) {
  const MLong s = tattooStrength(intensity);
  if (s < 1) return AFM_OK;
  if (!model || !model->image.ppu8Plane[0]) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 6 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 6))
    return AFM_ERR_POINT_COUNT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  // The tattoo is a colour picture, three bytes per pixel in blue, green, red order.
  if (model->image.u32PixelArrayFormat != AFM_IFMT_BGR || w <= 0 || h <= 0 || w > kAfmMaxCoord || h > kAfmMaxCoord ||
      model->image.pi32Pitch[0] < 3 * w)
    return AFM_ERR_MODEL_FORMAT;
  ASVLOFFSCREEN work;
  MLong rc = afmImgCreate(hMem, &work, AFM_IFMT_BGR, w, h);
  if (rc != AFM_OK) return rc;
  afmJImgMemCpy(work.ppu8Plane[0], work.pi32Pitch[0], model->image.ppu8Plane[0], model->image.pi32Pitch[0], 3 * w, h);
  const MPOINT corners[4] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}};
  int neutralCorners = 0;
  for (const MPOINT &c : corners) neutralCorners += isNeutral(warpedAt(&work, c.x, c.y));
  MPOINT m[6];
  for (int i = 0; i < 6; ++i) m[i] = model->pKeyPoints[i];
  if (neutralCorners == 0) matchThickness(m, six);
  ASVLOFFSCREEN warped;
  MPOINT pos = {0, 0};
  rc = afmDeformation(hMem, &work, &warped, &pos, m, six, 6, kNeutral, 0);
  afmImgRelease(hMem, &work);
  if (rc != AFM_OK) return rc;
  const MRECT wr = {pos.x, pos.y, pos.x + warped.i32Width, pos.y + warped.i32Height};
  if (neutralCorners == 4)
    rc = fadeInOpening(hMem, &warped, wr, lip, six, img);
  else
    fadeByLipMask(&warped, wr, lip, img);
  if (rc == AFM_OK && AFM_FMT_FAMILY(img->u32PixelArrayFormat) == 2) blend(img, &warped, wr, s);
  afmImgRelease(hMem, &warped);
  return rc;
}

}  // namespace

extern "C" {

SP_EXPORT MLong AFM_SetLipTattoosIntensity(AfmEngine *e, MLong v) {
  if (!e) return AFM_ERR_NULL;
  e->tattooIntensity = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipTattoosModel(AfmEngine *e, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  e->tattooModel = *pModel;
  e->tattooModel.image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  return AFM_OK;
}

SP_EXPORT MLong AFM_LipTattoos(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  ASVLOFFSCREEN img;
  if (!afmTakeImage(pImg, &img)) return AFM_ERR_NULL;
  const AfmModel *model = e->tattooModel.image.u32PixelArrayFormat != 0 ? &e->tattooModel : nullptr;
  AfmAreaMask lip;
  MLong rc = AFM_GetLipMask(e, &lip);
  if (rc != AFM_OK) return rc;
  MPOINT six[6];
  rc = TuneLipPtsToSix(e->lip14, e->lip6, e->lipKind, e->outerLipCurve.pPts, e->outerLipCurve.lNum,
                       e->innerLipCurve.pPts, e->innerLipCurve.lNum, six);
  if (rc != AFM_OK) return rc;
  if (!lip.pData) return AFM_OK;  // no lips to put a tattoo on
  return lipTattoos(e->hMem, &img, six, model, &lip, e->tattooIntensity);
}

}  // extern "C"
