// Lipstick and gloss. The lipstick colour goes on through the engine's lip mask (which leaves the
// mouth opening out), toned to the lips' own brightness. The gloss whitens the brightest lip pixels:
// the lips are optionally smoothed, the brightest share of the fully masked pixels are taken as
// seeds, grown uphill over brighter neighbours, softened, cleared of specks, and blended in as a
// pale highlight. Also here: the lip template's area and the six lip points of the fourteen-point
// form.
#include "afm_engine_internal.h"

namespace {

constexpr MDWord kGlossColour = 0xF1E5FF;

MLong lipStrength(MLong i) { return (afmPercent(i) * 256) / 100; }

// 16-bit coordinate stack of the region fills, sized for every pixel of a w x h plane once.
struct PointStack {
  MWord *xy = nullptr;
  MLong depth = 0, limit = 0;
  bool Push(MLong x, MLong y) {
    if (depth >= limit) return false;
    xy[2 * depth] = (MWord)x;
    xy[2 * depth + 1] = (MWord)y;
    ++depth;
    return true;
  }
  void Pop(MLong *x, MLong *y) {
    --depth;
    *x = xy[2 * depth];
    *y = xy[2 * depth + 1];
  }
};

// Scratch of the gloss: luma plane A, highlight plane B, labels, fill stack, the working mask T.
struct GlossScratch {
  MHandle hMem;
  MByte *a = nullptr, *b = nullptr;
  MLong *labels = nullptr;
  PointStack stack;
  AfmAreaMask t = {nullptr, 0, {0, 0, 0, 0}};
  ~GlossScratch() {
    void *owned[4] = {a, b, labels, stack.xy};
    for (void *p : owned)
      if (p) MMemFree(hMem, p);
    afmAreaMaskRelease(hMem, &t);
  }
};

const MLong kDx[4] = {-1, 1, 0, 0}, kDy[4] = {0, 0, -1, 1};  // left, right, up, down

// Grows every highlight seed over neighbours at least as bright, one seed after the other in row order.
void growUphill(const MByte *a, MByte *b, MLong pitch, MLong w, MLong h, PointStack *st) {
  for (MLong sy = 0; sy < h; ++sy)
    for (MLong sx = 0; sx < w; ++sx) {
      if (!b[(ptrdiff_t)sy * pitch + sx]) continue;
      st->depth = 0;
      st->Push(sx, sy);
      bool full = false;
      while (st->depth > 0 && !full) {
        MLong x, y;
        st->Pop(&x, &y);
        const MByte here = a[(ptrdiff_t)y * pitch + x];
        for (int k = 0; k < 4 && !full; ++k) {
          const MLong nx = x + kDx[k], ny = y + kDy[k];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const ptrdiff_t o = (ptrdiff_t)ny * pitch + nx;
          if (b[o] != 0 || a[o] < here) continue;
          b[o] = a[o];
          full = !st->Push(nx, ny);  // the stack is exhausted: the fill from this seed stops
        }
      }
    }
}

// Erases the four-connected highlight components of at most maxSize pixels.
void dropSpecks(MByte *b, MLong pitch, MLong *labels, MLong w, MLong h, MLong maxSize, PointStack *st) {
  MLong label = 1;
  for (MLong sy = 0; sy < h; ++sy)
    for (MLong sx = 0; sx < w; ++sx) {
      const ptrdiff_t so = (ptrdiff_t)sy * pitch + sx;
      if (!b[so] || labels[(ptrdiff_t)sy * w + sx]) continue;
      st->depth = 0;
      labels[(ptrdiff_t)sy * w + sx] = label;
      st->Push(sx, sy);
      MLong count = 0;
      MRECT box = {sx, sy, sx + 1, sy + 1};
      while (st->depth > 0) {
        MLong x, y;
        st->Pop(&x, &y);
        ++count;
        if (x < box.left) box.left = x;
        if (x >= box.right) box.right = x + 1;
        if (y < box.top) box.top = y;
        if (y >= box.bottom) box.bottom = y + 1;
        for (int k = 0; k < 4; ++k) {
          const MLong nx = x + kDx[k], ny = y + kDy[k];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          if (!b[(ptrdiff_t)ny * pitch + nx] || labels[(ptrdiff_t)ny * w + nx]) continue;
          if (st->depth >= st->limit) continue;  // no room: the point is left for a later seed
          labels[(ptrdiff_t)ny * w + nx] = label;
          st->Push(nx, ny);
        }
      }
      if (count > maxSize) {
        ++label;  // a kept highlight keeps its label; labels are 32-bit and never wrap
        continue;
      }
      for (MLong y = box.top; y < box.bottom; ++y)
        for (MLong x = box.left; x < box.right; ++x)
          if (labels[(ptrdiff_t)y * w + x] == label) b[(ptrdiff_t)y * pitch + x] = 0;
    }
}

// The gloss highlight over the lip mask's rectangle (already inside the image); shape is the mask whose
// full-strength pixels are the lips' interior.
MLong gloss(MHandle hMem, ASVLOFFSCREEN *img, const AfmAreaMask *lip, const AfmAreaMask *shape, const MPOINT *six,
            MLong g, MLong smooth) {
  const MLong w = lip->rt.right - lip->rt.left, h = lip->rt.bottom - lip->rt.top;
  const int64_t d2 = (int64_t)w * w + (int64_t)h * h;
  const MLong r = (MLong)afmLSQRT((MDWord)(d2 > 0xFFFFFFFFll ? 0xFFFFFFFFll : d2)) >> 5;
  MLong rc = afmImgSmoothByMask(hMem, img, lip, r, lipStrength(smooth));
  if (rc != AFM_OK) return rc;
  if (w > 0xFFFF || h > 0xFFFF) return AFM_OK;  // beyond the fills' 16-bit coordinates: no highlight
  GlossScratch sc;
  sc.hMem = hMem;
  // The working mask: the lip mask cut to the quadrilateral of the corners, the top and the bottom.
  rc = afmAreaMaskCreate(hMem, &sc.t, &lip->rt);
  if (rc != AFM_OK) return rc;
  afmAreaMaskSet(&sc.t, 0);
  afmAreaMaskCpy(shape, &sc.t);
  afmTrimMaskBy2Pt(&sc.t, &six[0], &six[1], nullptr, 0);
  afmTrimMaskBy2Pt(&sc.t, &six[1], &six[2], nullptr, 0);
  afmTrimMaskBy2Pt(&sc.t, &six[3], &six[0], nullptr, 0);
  afmTrimMaskBy2Pt(&sc.t, &six[2], &six[3], nullptr, 0);
  const MLong pitch = (w + 3) & ~3;
  const MLong n = w * h;
  sc.a = (MByte *)MMemAlloc(hMem, pitch * h);
  sc.b = (MByte *)MMemAlloc(hMem, pitch * h);
  sc.labels = (MLong *)MMemAlloc(hMem, n * (MLong)sizeof(MLong));
  sc.stack.xy = (MWord *)MMemAlloc(hMem, n * 2 * (MLong)sizeof(MWord));
  if (!sc.a || !sc.b || !sc.labels || !sc.stack.xy) return AFM_ERR_NO_MEMORY;
  sc.stack.limit = n - 4;
  MMemSet(sc.a, 0, pitch * h);
  MMemSet(sc.b, 0, pitch * h);
  MMemSet(sc.labels, 0, n * (MLong)sizeof(MLong));
  // Luma of the fully masked pixels, and its histogram.
  MLong hist[256] = {};
  MLong count = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      if (sc.t.pData[(ptrdiff_t)y * sc.t.lPitch + x] != 255) continue;
      const MByte v = (MByte)(afmImgGetPixel(img, lip->rt.left + x, lip->rt.top + y) >> 16);
      sc.a[(ptrdiff_t)y * pitch + x] = sc.b[(ptrdiff_t)y * pitch + x] = v;
      if (v) {
        ++count;
        ++hist[v];
      }
    }
  // Seeds: the brightest g/800 of them.
  const int64_t share = ((int64_t)afmPercent(g) * 256) / 100;
  MLong level = -1;
  int64_t sum = 0;
  for (MLong v = 255; v >= 0; --v) {
    sum += hist[v];
    if ((int64_t)count * share <= sum * 2048) {
      level = v;
      break;
    }
  }
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte &v = sc.b[(ptrdiff_t)y * pitch + x];
      if (v <= level) v = 0;
    }
  growUphill(sc.a, sc.b, pitch, w, h, &sc.stack);
  rc = afmSmoothBlock(hMem, sc.b, pitch, 16, sc.b, pitch, 16, w, h, 2);
  if (rc != AFM_OK) return rc;
  dropSpecks(sc.b, pitch, sc.labels, w, h, (count >> 7) + 4, &sc.stack);
  afmJImgMemCpy(sc.t.pData, sc.t.lPitch, sc.b, pitch, w, h);
  afmImgColorByMask(img, &sc.t, kGlossColour, 256, 0);
  return AFM_OK;
}

// Lipstick colour and gloss through a lip mask whose rectangle lies inside the image.
MLong lipStick(MHandle hMem, ASVLOFFSCREEN *img, const AfmAreaMask *lip, const AfmAreaMask *shape, const MPOINT *six,
               MDWord colour, MLong intensity, MLong glossIntensity, MLong smooth) {
  if (intensity < 1 && glossIntensity < 1) return AFM_OK;
  if (glossIntensity >= 1) {
    const MLong rc = gloss(hMem, img, lip, shape, six, glossIntensity, smooth);
    if (rc != AFM_OK) return rc;
  }
  if (intensity >= 1) afmImgColorByMask(img, lip, colour, lipStrength(intensity), 5);
  return AFM_OK;
}

int64_t dot64(MLong ax, MLong ay, const MPOINT &b) { return (int64_t)ax * b.x + (int64_t)ay * b.y; }

}  // namespace

// The six lip points of the current lip geometry: stored for the six-point form, derived from the
// fourteen points and the lip curves for the fourteen-point form.
MLong TuneLipPtsToSix(const MPOINT *p14, const MPOINT *p6, MLong kind, const MPOINT *outer, MLong outerNum,
                      const MPOINT *inner, MLong innerNum, MPOINT *out) {
  if (kind == 2) {
    for (int i = 0; i < 6; ++i) out[i] = p6[i];
    return AFM_OK;
  }
  if (kind != 3) return AFM_ERR_BAD_KIND;
  out[0] = p14[0];
  out[1] = p14[2];
  out[2] = p14[4];
  out[4] = p14[9];
  // Bottom of the lower lip: the outer-curve point farthest below the corner line.
  const MPOINT d = {p14[4].x - p14[0].x, p14[4].y - p14[0].y};
  out[3] = p14[0];
  int64_t best = 0;
  for (MLong i = 0; i < outerNum; ++i) {
    const MPOINT &q = outer[i];
    const int64_t c = (int64_t)d.y * (q.x - p14[0].x) - (int64_t)d.x * (q.y - p14[0].y);
    if (c < 0 && -c >= best) {
      best = -c;
      out[3] = q;
    }
  }
  // Inner edge of the lower lip: on the inner curve between the two lower inner points, the point
  // closest to the perpendicular through their midpoint.
  const MPOINT &a = p14[12], &b = p14[13];
  MLong i1 = -1, i2 = -1;
  for (MLong i = 0; i < innerNum; ++i) {
    const MPOINT &q = inner[i];
    if ((q.x == a.x && q.y == a.y) || (q.x == b.x && q.y == b.y)) {
      if (i1 < 0 && i > 0) i1 = i;
      i2 = i;
    }
  }
  const MPOINT m = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  const MPOINT dd = {b.x - a.x, b.y - a.y};
  out[5] = m;
  if (i1 > 0 && i2 >= i1) {
    MLong from = i1, to = i2;
    if (2 * (i2 - i1) > innerNum) from = innerNum - i2, to = innerNum - i1;
    int64_t bound = dot64(a.x - m.x, a.y - m.y, dd);
    if (bound < 0) bound = -bound;
    for (MLong i = from < 0 ? 0 : from; i < to && i < innerNum; ++i) {
      int64_t v = dot64(inner[i].x - m.x, inner[i].y - m.y, dd);
      if (v < 0) v = -v;
      if (v < bound) {
        bound = v;
        out[5] = inner[i];
      }
    }
  }
  return AFM_OK;
}

// Rectangle that a six-point lip template covers on the lips.
MLong LipArea(const MPOINT *six, const AfmModel *model, MRECT *out) {
  if (!model) return AFM_ERR_NO_MODEL;
  if (model->lKeyPointNum != 6 || !model->pKeyPoints || !afmPointsInRange(model->pKeyPoints, 6))
    return AFM_ERR_POINT_COUNT;
  const MLong w = model->image.i32Width, h = model->image.i32Height;
  if (w < 0 || h < 0 || w > kAfmMaxCoord || h > kAfmMaxCoord) return AFM_ERR_MODEL_FORMAT;
  const MPOINT *k = model->pKeyPoints;
  const MRECT src = {0, 0, w, h};
  const MPOINT Mu[3] = {k[0], k[1], k[2]}, Fu[3] = {six[0], six[1], six[2]};
  const MPOINT Ml[3] = {k[0], k[3], k[2]}, Fl[3] = {six[0], six[3], six[2]};
  MRECT ru, rl;
  afmDeformRectByThreePts(&ru, &src, Mu, Fu);
  afmDeformRectByThreePts(&rl, &src, Ml, Fl);
  afmRectUnion(out, &ru, &rl);
  return AFM_OK;
}

// The cached lip mask cut to the image: its data pointer moves with a raised left or top edge, so
// that every mask value stays over its own pixel. False when nothing of it lies over the image.
bool afmLipMaskInImage(const AfmAreaMask *lip, const ASVLOFFSCREEN *img, AfmAreaMask *out) {
  if (!lip->pData) return false;
  const MRECT pic = {0, 0, img->i32Width, img->i32Height};
  MRECT r;
  afmRectIntersect(&r, &lip->rt, &pic);
  if (r.right <= r.left || r.bottom <= r.top) return false;
  afmAreaMaskTrim(out, lip, &pic);
  return true;
}

extern "C" {

SP_EXPORT MLong AFM_SetLipStickIntensity(AfmEngine *e, MLong v) {
  if (!e) return AFM_ERR_NULL;
  e->lipstickIntensity = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipGlossIntensity(AfmEngine *e, MLong v) {
  if (!e) return AFM_ERR_NULL;
  e->glossIntensity = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipSmoothIntensity(AfmEngine *e, MLong v) {
  if (!e) return AFM_ERR_NULL;
  e->lipSmoothIntensity = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipStickColor(AfmEngine *e, MDWord v) {
  if (!e) return AFM_ERR_NULL;
  e->lipstickColor = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipLineColor(AfmEngine *e, MDWord v) {
  if (!e) return AFM_ERR_NULL;
  e->lipLineColor = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipLineIntensity(AfmEngine *e, MLong v) {
  if (!e) return AFM_ERR_NULL;
  e->lipLineIntensity = v;
  return AFM_OK;
}

SP_EXPORT MLong AFM_SetLipModel(AfmEngine *e, const AfmModel *pModel) {
  if (!e || !pModel) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  // The fourteen-point form builds its lip mask from curves and takes no lip template.
  if (e->lipKind == 3) return AFM_ERR_POINT_COUNT;
  e->lipModel = *pModel;
  e->lipModel.image.u32PixelArrayFormat = afmInteriorFormat(pModel->image.u32PixelArrayFormat);
  afmAreaMaskRelease(e->hMem, &e->lipMask);  // rebuilt from the new template on the next request
  return AFM_OK;
}

SP_EXPORT MLong AFM_GetLipArea(AfmEngine *e, MRECT *pOut) {
  if (!e || !pOut) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  return LipArea(e->lip6, e->lipModel.image.u32PixelArrayFormat != 0 ? &e->lipModel : nullptr, pOut);
}

SP_EXPORT MLong AFM_LipStick(AfmEngine *e, const ASVLOFFSCREEN *pImg) {
  if (!e || !pImg) return AFM_ERR_NULL;
  if (e->lipKind == 0) return AFM_ERR_NO_POINTS;
  ASVLOFFSCREEN img;
  if (!afmTakeImage(pImg, &img)) return AFM_ERR_NULL;
  AfmAreaMask cached;
  MLong rc = AFM_GetLipMask(e, &cached);
  if (rc != AFM_OK) return rc;
  MPOINT six[6];
  rc = TuneLipPtsToSix(e->lip14, e->lip6, e->lipKind, e->outerLipCurve.pPts, e->outerLipCurve.lNum,
                       e->innerLipCurve.pPts, e->innerLipCurve.lNum, six);
  if (rc != AFM_OK) return rc;
  AfmAreaMask lip;
  if (!afmLipMaskInImage(&cached, &img, &lip)) return AFM_OK;
  // The gloss looks for the lips' interior where the lip shape is at full strength. A mask re-weighted
  // by colour reaches full strength only on its reddest few pixels, and none are left once it is
  // smoothed, so the gloss takes the shape alone.
  AfmAreaMask shape = {nullptr, 0, {0, 0, 0, 0}};
  if (e->adaptiveLip && e->glossIntensity >= 1) {
    rc = afmBuildLipShapeMask(e, &shape);
    if (rc != AFM_OK) return rc;
  }
  rc = lipStick(e->hMem, &img, &lip, shape.pData ? &shape : &lip, six, e->lipstickColor, e->lipstickIntensity,
                e->glossIntensity, e->lipSmoothIntensity);
  afmAreaMaskRelease(e->hMem, &shape);
  return rc;
}

}  // extern "C"
