// Iris colour and contact lenses. Both work inside the iris masks, placed in the image through the
// eye frame, with a strength that follows the brightness of the white of the eye. The iris colour
// first lifts the iris's tones (eye shine), then blends toward the colour textured by a grey
// template; the lens blends a 24-bit colour template over the iris.
#include "afm_iris_internal.h"

namespace {

// Where a mask lands in the image: its centre C and a box of bw x bh image pixels around it.
struct Box {
  // C is the image position of the mask rectangle's centre; hw and hh are halves of bw and bh, and
  // R2, the squared half-diagonal, is the distance scale the pixel changes use.
  MPOINT C;
  MLong bw, bh, hw, hh;
  int64_t R2;
};

Box boxOf(const AfmIrisMask &m, const AfmEyeFrame &f) {
  Box b;
  b.C = afmFrameMask2Img(f, MPOINT{(m.lLeft + m.lRight) >> 1, (m.lTop + m.lBottom) >> 1});
  b.bw = afmFrameRadiusMask2Img(f, m.lRight - m.lLeft);
  b.bh = afmFrameRadiusMask2Img(f, m.lBottom - m.lTop);
  b.hw = b.bw / 2;
  b.hh = b.bh / 2;
  // Example: bw 40 and bh 30 give hw 20, hh 15 and R2 400 + 225 = 625; an odd width such as 41
  // still gives hw 20.
  b.R2 = (int64_t)b.hw * b.hw + (int64_t)b.hh * b.hh;
  return b;
}

// One pixel's change: old Y, U, V in, new values out.
struct IrisPixel {
  // s is the strength, capped at 180 by IrisColor; Yc, Uc and Vc are the chosen colour in YUV.
  MLong s, Yc, Uc, Vc;
  void operator()(MLong m, int64_t d2, int64_t R2, const MByte *tp, MLong *Y, MLong *U, MLong *V) const {
    const MLong t = *tp;
    // The target luma adds the colour's luma scaled by the template's darkness: t 255 leaves Y
    // almost unchanged, while t 0 gives Y + Yc clamped to 255.
    const MLong Yt = afmClamp255(((int64_t)*Y * 256 + 128 + (int64_t)(256 - t) * Yc) >> 8);
    // Dark texels pull the target chroma to the colour and light ones toward 128: t 0 gives Uc, t
    // 255 gives about 128.
    const MLong Ut = (t * 128 + 128 + (256 - t) * Uc) >> 8, Vt = (t * 128 + 128 + (256 - t) * Vc) >> 8;
    // The weight falls off with distance from the box centre. With s 180 and m 256, d2 0 gives
    // 180, and d2 equal to R2 gives 128 inside the bracket, so 90.
    const MLong w = (MLong)(s * ((R2 * m) / (d2 + R2)) / 256);
    *Y = ((256 - w) * *Y + 128 + w * Yt) >> 8;
    *U = ((256 - w) * *U + 128 + w * Ut) >> 8;
    *V = ((256 - w) * *V + 128 + w * Vt) >> 8;
  }
};

struct LensPixel {
  // ws is the blend weight from 0 to 256; flag 0 marks a flat template that gets shaded below.
  MLong ws, flag;
  void operator()(MLong m, int64_t d2, int64_t R2, const MByte *lp, MLong *Y, MLong *U, MLong *V) const {
    const MDWord yuv = afmBGR2YUV((MDWord)lp[0] << 16 | (MDWord)lp[1] << 8 | lp[2]);
    MLong Yl = (yuv >> 16) & 255;
    const MLong Ul = (yuv >> 8) & 255, Vl = yuv & 255;
    if (flag == 0) {
      // A flat lens template is shaded: dark toward the pupil, its own luma at the box corners.
      Yl = afmClamp255(d2 * Yl / R2);
      if (d2 < R2 / 4) Yl /= 4;
    }
    // With mask 256 and ws 256 the pixel is replaced by the lens colour.
    const MLong a = (m * ws) / 256;
    *Y = ((256 - a) * *Y + 128 + a * Yl) >> 8;
    *U = ((256 - a) * *U + 128 + a * Ul) >> 8;
    *V = ((256 - a) * *V + 128 + a * Vl) >> 8;
  }
};

// Runs a pixel change over the box of one mask. Dedicated layouts keep a pair's (or a 2 x 2
// block's) shared chroma as the mean of the two pixels' results; the others go pixel by pixel.
template <typename Change>
void changeBox(ASVLOFFSCREEN *img, const AfmIrisMask &mk, const AfmEyeFrame &f, const ASVLOFFSCREEN &tmpl, MLong bpp,
               const Change &change) {
  const Box b = boxOf(mk, f);
  // An empty box or a zero R2 would make the weights divide by zero, so nothing is changed.
  if (b.bw < 1 || b.bh < 1 || b.R2 == 0) return;
  const AfmYuvLayout l = afmYuvLayoutOf(img->u32PixelArrayFormat);
  const MLong W = img->i32Width, H = img->i32Height, mPitch = irisMaskPitch(mk);
  // x0 rounds left down to an even column so that each pair in the paired loop shares one chroma
  // sample.
  const MLong left = b.C.x - b.hw, top = b.C.y - b.hh, x0 = left & ~1;
  // Mask value at an image pixel, -1 where the pixel's frame position is outside the mask.
  auto maskAt = [&](MLong x, MLong y) -> MLong {
    const MPOINT p = afmFrameImg2Mask(f, MPOINT{x, y});
    if (p.x < mk.lLeft || p.x >= mk.lRight || p.y < mk.lTop || p.y >= mk.lBottom) return -1;
    return mk.pData[(ptrdiff_t)(p.y - mk.lTop) * mPitch + (p.x - mk.lLeft)];
  };
  auto texel = [&](MLong x, MLong y) {
    MLong tx = x - left, ty = y - top;
    // Clamping makes columns just outside the box, such as x0 when left is odd, read the edge
    // texel rather than memory beyond the template.
    tx = tx < 0 ? 0 : tx >= b.bw ? b.bw - 1 : tx;
    ty = ty < 0 ? 0 : ty >= b.bh ? b.bh - 1 : ty;
    return tmpl.ppu8Plane[0] + (ptrdiff_t)ty * tmpl.pi32Pitch[0] + bpp * tx;
  };
  auto d2At = [&](MLong x, MLong y) { return (int64_t)(x - b.C.x) * (x - b.C.x) + (int64_t)(y - b.C.y) * (y - b.C.y); };
  const MLong y0 = top < 0 ? 0 : top, y1 = top + b.bh > H ? H : top + b.bh;
  for (MLong y = y0; y < y1; ++y) {
    if (l == AfmYuvLayout::Other) {
      // A layout without a dedicated path that is not a YUV format leaves the image untouched.
      if (!afmIsYuvFamily(img->u32PixelArrayFormat)) return;
      for (MLong x = x0 < 0 ? 0 : x0; x < x0 + b.bw && x < W; ++x) {
        const MLong m = maskAt(x, y);
        if (m < 0) continue;
        const MDWord p = afmImgGetPixel(img, x, y);
        MLong Y = (p >> 16) & 255, U = (p >> 8) & 255, V = p & 255;
        change(m, d2At(x, y), b.R2, texel(x, y), &Y, &U, &V);
        afmImgSetPixel(img, x, y, (MDWord)Y << 16 | (MDWord)U << 8 | (MDWord)V);
      }
      continue;
    }
    // The test x + 1 < W stops before a last odd column, so the paired layouts never change that
    // column.
    for (MLong x = x0 < 0 ? 0 : x0; x < x0 + b.bw && x + 1 < W; x += 2) {
      const MLong m0 = maskAt(x, y), m1 = maskAt(x + 1, y);
      // When neither pixel is in the mask, the shared chroma stays exactly as it was.
      if (m0 < 0 && m1 < 0) continue;
      MByte *u, *v;
      afmChromaAt(img, l, x, y, &u, &v);
      MByte *ya = afmLumaAt(img, l, x, y), *yb = afmLumaAt(img, l, x + 1, y);
      // Both pixels start from the same shared chroma. A pixel outside the mask keeps it, so the
      // written chroma is the mean of the changed value and the old one.
      MLong Y0 = *ya, U0 = *u, V0 = *v, Y1 = *yb, U1 = *u, V1 = *v;
      if (m0 >= 0) change(m0, d2At(x, y), b.R2, texel(x, y), &Y0, &U0, &V0);
      if (m1 >= 0) change(m1, d2At(x + 1, y), b.R2, texel(x + 1, y), &Y1, &U1, &V1);
      *ya = (MByte)Y0;
      *yb = (MByte)Y1;
      *u = (MByte)((U0 + U1) >> 1);
      *v = (MByte)((V0 + V1) >> 1);
    }
  }
}

MLong strengthOf(MLong intensity, MLong white, MLong cap) {
  // Brighter whites strengthen the effect. Intensity 100 with white 200 gives 100 * 228 / 100 =
  // 228, which the iris cap of 180 cuts; white 0 gives 128.
  const int64_t s = (int64_t)intensity * (white / 2 + 128) / 100;
  return (MLong)(s < cap ? s : cap);
}

bool usablePlane(const ASVLOFFSCREEN &img, MLong bytesPerPixel) {
  // The pitch must cover width times bytes per pixel, so every row the resize reads lies inside
  // the plane.
  return img.ppu8Plane[0] && img.i32Width > 0 && img.i32Height > 0 && img.i32Width <= kAfmMaxCoord &&
         img.i32Height <= kAfmMaxCoord && (int64_t)img.pi32Pitch[0] >= (int64_t)bytesPerPixel * img.i32Width;
}

// The template resized to one mask's box: grey for the iris (mirrored for the right eye),
// 24-bit colour for the lens.
MLong resizedTemplate(MHandle hMem, const AfmModel &model, const AfmIrisMask &mk, const AfmEyeFrame &f, MDWord fmt,
                      bool mirror, ASVLOFFSCREEN *out) {
  const Box b = boxOf(mk, f);
  *out = ASVLOFFSCREEN{};
  // An empty box returns success with a zeroed image, and callers skip it by its null plane
  // pointer.
  if (b.bw < 1 || b.bh < 1) return AFM_OK;
  const MLong rc = afmImgCreate(hMem, out, fmt, b.bw, b.bh);
  if (rc != AFM_OK) return AFM_ERR_NO_MEMORY;
  afmImgResize(&model.image, out, 0);
  // Mirroring swaps single bytes in each row, which fits the one-byte grey template it is asked
  // for.
  if (mirror)
    for (MLong y = 0; y < b.bh; ++y) {
      MByte *row = out->ppu8Plane[0] + (ptrdiff_t)y * out->pi32Pitch[0];
      for (MLong i = 0, j = b.bw - 1; i < j; ++i, --j) {
        const MByte t = row[i];
        row[i] = row[j];
        row[j] = t;
      }
    }
  return AFM_OK;
}

}  // namespace

// ---- Eye shine ---------------------------------------------------------------------------------

void afmEyeShineCurve(const MLong *hist, MByte *curve) {
  int64_t n = 0, sum = 0;
  for (MLong v = 0; v < 256; ++v) n += hist[v], sum += (int64_t)v * hist[v];
  const MLong mu = n ? (MLong)(sum / n) : 0;
  // a is about 0.45 of the mean. Example: mu 100 gives a = 94124 >> 11 = 45, so lo is 45, and hi
  // is 156700 >> 10 = 153, above the floor of 115.
  const MLong a = (931 * mu + 1024) >> 11;
  MLong lo, hi;
  if (mu < 26) {
    lo = a < 10 ? a : 10;
    hi = (1567 * mu) >> 10;
    // Example: mu 10 gives lo 5 and hi 15, which is raised to 25.
    if (hi < mu + 15) hi = mu + 15;
  } else {
    lo = a < mu - 15 ? a : mu - 15;
    hi = (1567 * mu) >> 10;
    const MLong floor = mu > 104 ? 120 : mu + 15;
    if (hi < floor) hi = floor;
  }
  if (hi > 512) hi = 512;
  auto classMean = [&](MLong from, MLong to, MLong none) {
    int64_t c = 0, s = 0;
    for (MLong v = from < 0 ? 0 : from; v < to && v < 256; ++v) c += hist[v], s += (int64_t)v * hist[v];
    return c ? (MLong)(s / c) : none;
  };
  // D, M and B are the mean levels of the dark, middle and bright classes, each with a fallback
  // for an empty class.
  const MLong D = classMean(0, lo, afmClamp255(lo - 15));
  const MLong M = classMean(lo, hi, mu);
  const MLong B = hi >= 256 ? afmClamp255(hi + 20) : classMean(hi, 256, afmClamp255(hi + 20));
  const MLong Bs = (1178 * B) >> 10 < 255 ? (1178 * B) >> 10 : 255;
  const MLong c = Bs > 120 ? Bs : 120, Mp = M > 100 ? M : 100, e = (c + 200) >> 1, fq = (e + 220) >> 1;
  // These are eight control points from 0 to 255. T holds each point's slope in 10-bit fixed
  // point, taken from its neighbours.
  const MLong X[8] = {0, D, Mp, c, e, fq, 245, 255};
  const MLong Yv[8] = {0, D / 2, (Mp + D / 2) >> 1, c, fq, 220, 250, 255};
  // run keeps each divisor at least 1 where two control points share a level.
  auto run = [](MLong d) { return d < 1 ? 1 : d; };
  int64_t T[8];
  T[0] = ((int64_t)(Yv[1] - Yv[0]) << 10) / run(X[1] - X[0]);
  for (int k = 1; k < 7; ++k) T[k] = ((int64_t)(Yv[k + 1] - Yv[k - 1]) << 10) / run(X[k + 1] - X[k - 1]);
  T[7] = ((int64_t)(Yv[7] - Yv[6]) << 10) / run(X[7] - X[6]);
  MLong raw[256];
  int64_t acc = 0;
  raw[0] = 0;
  for (MLong v = 1; v < 256; ++v) {
    int k = 1;
    while (X[k] < v) ++k;
    int64_t slope;
    if (X[k] == v) {
      slope = T[k];
    } else {
      const MLong span = X[k] - X[k - 1];
      // Between points the slope is interpolated linearly from the two end slopes, and the curve
      // is the running sum of these slopes.
      slope = span > 0 ? (T[k - 1] * (X[k] - v) + T[k] * (v - X[k - 1])) / span : T[k - 1];
    }
    acc += slope;
    raw[v] = afmClamp255((acc + 512) >> 10);
  }
  for (MLong v = 0; v < 256; ++v) {
    const MLong l = raw[v > 0 ? v - 1 : 0], r = raw[v < 255 ? v + 1 : 255];
    curve[v] = (MByte)((l + 2 * raw[v] + r + 2) >> 2);
  }
  curve[255] = 254;
}

MLong _EyeShine(MHandle hMem, ASVLOFFSCREEN *img, const AfmIrisMask &mk, const AfmEyeFrame &f) {
  if (!mk.pData || !afmIsYuvFamily(img->u32PixelArrayFormat)) return AFM_OK;
  const MLong w = mk.lRight - mk.lLeft, h = mk.lBottom - mk.lTop, pitch = irisMaskPitch(mk);
  const AfmYuvLayout l = afmYuvLayoutOf(img->u32PixelArrayFormat);
  const MLong W = img->i32Width, H = img->i32Height;
  auto lumaOf = [&](MLong x, MLong y) -> MLong {
    return l == AfmYuvLayout::Other ? (MLong)((afmImgGetPixel(img, x, y) >> 16) & 255) : *afmLumaAt(img, l, x, y);
  };
  MLong *hist = afmIrisAlloc<MLong>(hMem, 256);
  if (!hist) return AFM_ERR_NO_MEMORY;
  // Only pixels within 7/20 of the mask width from the mask centre are counted, for example 14
  // units for a width of 40.
  const int64_t r = 7 * w / 20, r2 = r * r;
  int64_t counted = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if ((int64_t)(x - w / 2) * (x - w / 2) + (int64_t)(y - h / 2) * (y - h / 2) > r2) continue;
      const MPOINT p = afmFrameMask2Img(f, MPOINT{mk.lLeft + x, mk.lTop + y});
      if (p.x < 0 || p.y < 0 || p.x >= W || p.y >= H) continue;
      ++hist[lumaOf(p.x, p.y)];
      ++counted;
    }
  // With no pixel counted, the image is left as it is rather than curved from an empty histogram.
  if (counted == 0) {
    MMemFree(hMem, hist);
    return AFM_OK;
  }
  MByte curve[256];
  afmEyeShineCurve(hist, curve);
  MMemFree(hMem, hist);
  const MRECT ir = Rect_Mask2Img(f, MRECT{mk.lLeft, mk.lTop, mk.lRight, mk.lBottom});
  for (MLong y = ir.top < 0 ? 0 : ir.top; y < ir.bottom && y < H; ++y)
    for (MLong x = ir.left < 0 ? 0 : ir.left; x < ir.right && x < W; ++x) {
      const MPOINT p = afmFrameImg2Mask(f, MPOINT{x, y});
      if (p.x < mk.lLeft || p.x >= mk.lRight || p.y < mk.lTop || p.y >= mk.lBottom) continue;
      const MLong m = mk.pData[(ptrdiff_t)(p.y - mk.lTop) * pitch + (p.x - mk.lLeft)];
      if (!m) continue;
      if (l == AfmYuvLayout::Other) {
        const MDWord px = afmImgGetPixel(img, x, y);
        const MLong Y = (px >> 16) & 255;
        // Example: m 128 with Y 100 and curve 150 gives 125; U and V in the low 16 bits are kept.
        const MLong nY = (Y * (256 - m) + curve[Y] * m) / 256;
        afmImgSetPixel(img, x, y, (MDWord)nY << 16 | (px & 0xFFFF));
      } else {
        MByte *py = afmLumaAt(img, l, x, y);
        *py = (MByte)((*py * (256 - m) + curve[*py] * m) / 256);
      }
    }
  return AFM_OK;
}

// ---- The effects -------------------------------------------------------------------------------

MLong IrisColor(MHandle hMem, ASVLOFFSCREEN *img, const AfmIrisMask *masks, const AfmEyeFrame &f,
                const AfmModel *model, MDWord colour, MLong intensity) {
  // Intensity is checked before the pointers, so a zero intensity succeeds even with null masks.
  if (intensity < 1) return AFM_OK;
  if (!masks) return AFM_ERR_NULL;
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  for (int i = 0; i < 2; ++i) {
    // Eye shine runs on both eyes before the white is measured, so the strength follows the
    // brightened image.
    const MLong rc = _EyeShine(hMem, img, masks[i], f);
    if (rc != AFM_OK) return rc;
  }
  const MLong white = ComputeLumWhiteBoth(img, masks, f);
  // This check comes after eye shine, so this error return leaves the eye shine already applied.
  if (model->image.u32PixelArrayFormat != AFM_IFMT_GRAY1 || !usablePlane(model->image, 1)) return AFM_ERR_IRIS_MODEL;
  const MLong s = strengthOf(intensity, white, 180);
  const MDWord yuv = afmBGR2YUV(colour);
  const IrisPixel change{s, (MLong)((yuv >> 16) & 255), (MLong)((yuv >> 8) & 255), (MLong)(yuv & 255)};
  for (int i = 0; i < 2; ++i) {
    if (!masks[i].pData) continue;
    ASVLOFFSCREEN t;
    // The right eye, index 1, gets a mirrored template.
    const MLong rc = resizedTemplate(hMem, *model, masks[i], f, AFM_IFMT_GRAY1, i == 1, &t);
    // A failure on the right eye returns after the left eye has already been changed.
    if (rc != AFM_OK) return rc;
    if (!t.ppu8Plane[0]) continue;
    changeBox(img, masks[i], f, t, 1, change);
    afmImgRelease(hMem, &t);
  }
  return AFM_OK;
}

MLong ContactLens(MHandle hMem, ASVLOFFSCREEN *img, const AfmIrisMask *masks, const AfmEyeFrame &f,
                  const AfmModel *model, MLong intensity, MLong flag) {
  // The lens works at three quarters of the intensity: 100 becomes 75, and an intensity of 1 does
  // nothing.
  const int64_t s0 = (int64_t)intensity * 6 / 8;
  if (s0 < 1) return AFM_OK;
  if (!masks) return AFM_ERR_NULL;
  if (!model || model->image.u32PixelArrayFormat == 0) return AFM_ERR_NO_MODEL;
  const MLong white = ComputeLumWhiteBoth(img, masks, f);
  if ((model->image.u32PixelArrayFormat & 15) != 3) return AFM_ERR_IRIS_MODEL;
  // Only a 24-bit colour template can be resized into the lens box; planar grey ones are refused.
  if (model->image.u32PixelArrayFormat != AFM_IFMT_BGR || !usablePlane(model->image, 3)) return AFM_ERR_IRIS_MODEL;
  const MLong s = strengthOf((MLong)(s0 > 0x7FFFFFFF ? 0x7FFFFFFF : s0), white, 256);
  // Example: 75 with white 128 gives 75 * 192 / 100 = 144, so ws is min(288, 256) = 256.
  const LensPixel change{2 * s < 256 ? 2 * s : 256, flag};
  for (int i = 0; i < 2; ++i) {
    if (!masks[i].pData) continue;
    ASVLOFFSCREEN t;
    // Lens templates are never mirrored.
    const MLong rc = resizedTemplate(hMem, *model, masks[i], f, AFM_IFMT_BGR, false, &t);
    if (rc != AFM_OK) return rc;
    if (!t.ppu8Plane[0]) continue;
    changeBox(img, masks[i], f, t, 3, change);
    afmImgRelease(hMem, &t);
  }
  return AFM_OK;
}

extern "C" {

SP_EXPORT MLong AFM_SetIrisColor(AfmEngine *e, MDWord colour) {
  if (!e) return AFM_ERR_NULL;
  // The colour is stored without checks; IrisColor converts it from BGR to YUV when it is applied.
  e->irisColor = colour;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetIrisIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  // Any value below 1 makes AFM_IrisColor return success without touching the image.
  e->irisIntensity = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetContactLenIntensity(AfmEngine *e, MLong intensity) {
  if (!e) return AFM_ERR_NULL;
  e->lensIntensity = intensity;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetIrisModel(AfmEngine *e, const AfmModel *model) {
  if (!e || !model) return AFM_ERR_NULL;
  // The whole model is copied first; its image is then replaced by the interior form of the
  // caller's image.
  e->irisModel = *model;
  TransToInteriorImgFmt(&e->irisModel.image, &model->image);
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLenModel(AfmEngine *e, const AfmModel *model, MLong flag) {
  if (!e || !model) return AFM_ERR_NULL;
  e->lensModel = *model;
  TransToInteriorImgFmt(&e->lensModel.image, &model->image);
  // A flag of 0 makes the lens shade a flat template by distance from the centre.
  e->lensFlag = flag;
  return AFM_OK;
}

SP_EXPORT MLong AFM_IrisColor(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (e->irisIntensity < 1) return AFM_OK;
  // The iris masks are detected again on every call, and a detection error stops the effect.
  const MLong rc = AFM_IrisMaskDetect(e, nullptr, nullptr);
  if (rc != AFM_OK) return rc;
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, pImg);
  // A model that was never set, with format 0, is passed as null, which IrisColor reports as
  // AFM_ERR_NO_MODEL.
  const AfmModel *model = e->irisModel.image.u32PixelArrayFormat ? &e->irisModel : nullptr;
  return IrisColor(e->hMem, &img, static_cast<const AfmIrisMask *>(e->pIrisMasks), e->eyeFrame, model, e->irisColor,
                   e->irisIntensity);
}

SP_EXPORT MLong AFM_ContactLen(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (e->lensIntensity < 1) return AFM_OK;
  const MLong rc = AFM_IrisMaskDetect(e, nullptr, nullptr);
  if (rc != AFM_OK) return rc;
  ASVLOFFSCREEN img;
  TransToInteriorImgFmt(&img, pImg);
  // As for the iris, an unset lens model reaches ContactLens as null and gives AFM_ERR_NO_MODEL.
  const AfmModel *model = e->lensModel.image.u32PixelArrayFormat ? &e->lensModel : nullptr;
  return ContactLens(e->hMem, &img, static_cast<const AfmIrisMask *>(e->pIrisMasks), e->eyeFrame, model,
                     e->lensIntensity, e->lensFlag);
}

}  // extern "C"
