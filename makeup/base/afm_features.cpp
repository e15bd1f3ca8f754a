// Feature curves and masks built from the engine's key points: brow curves, closed eye curves, lip
// curves, standard-shape and curve-filled eye masks, lip masks from curves or by piecewise placement
// of a lip shape, the cut of a mask along a line, and the mix of a multi-plane template into colour.
#include <initializer_list>

#include "afm_base.h"

namespace {

// Builds curves and masks for brows, eyes and lips from key points, and mixes a multi-plane
// template into BGR colour. Closed eye and lip curves are joined from B-splines, while curve-based
// masks are drawn one pixel wide, filled from the mask border so that only what the curve encloses
// changes value, then smoothed. Shape-based masks warp a stored or model gray shape in pieces,
// each piece mapped by its own three point pairs and joined into the output with afmfunMax; the
// lips' opening is afterwards taken off with afmfunSub. A shared cross-product sign decides which
// side of a line a pixel lies on for every cut. Results are allocated from hMem and handed back in
// AfmCurve or AfmAreaMask.
inline MLong cross(const MPOINT &o, const MPOINT &a, const MPOINT &p) {
  return (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
}

// Closed polyline of a curve drawn one pixel wide into an area mask (image coordinates).
void drawClosed(AfmAreaMask *m, const AfmCurve *c, MLong value) {
  const MLong w = m->rt.right - m->rt.left, h = m->rt.bottom - m->rt.top;
  for (MLong i = 0; i < c->lNum; ++i) {
    // The modulo pairs the last point with the first, so the polyline closes; a one-point curve
    // sets just that pixel and an empty curve draws nothing.
    const MPOINT &a = c->pPts[i], &b = c->pPts[(i + 1) % c->lNum];
    MPOINT p = {a.x - m->rt.left, a.y - m->rt.top}, q = {b.x - m->rt.left, b.y - m->rt.top};
    // A zero-length segment is set directly, with its own bound test in the mask's frame, instead
    // of going to the line drawer.
    if (p.x == q.x && p.y == q.y) {
      if (p.x >= 0 && p.y >= 0 && p.x < w && p.y < h) m->pData[(ptrdiff_t)p.y * m->lPitch + p.x] = (MByte)value;
      continue;
    }
    afmDrawLineInGray(m->pData, m->lPitch, w, h, &p, &q, value, 0);
  }
}

// Grows r to cover every point, with right and bottom exclusive (hence the +1); callers seed r
// with inverted extremes so the first point sets all four sides.
void curveBounds(const AfmCurve *c, MRECT *r) {
  for (MLong i = 0; i < c->lNum; ++i) {
    const MPOINT &p = c->pPts[i];
    if (p.x < r->left) r->left = p.x;
    if (p.y < r->top) r->top = p.y;
    if (p.x + 1 > r->right) r->right = p.x + 1;
    if (p.y + 1 > r->bottom) r->bottom = p.y + 1;
  }
}

// Pixel seed fill of the pixels equal to `from` with `to`, from every border pixel that holds `from`.
MLong fillFromBorder(MHandle hMem, AfmAreaMask *m, MLong from, MLong to) {
  // The area mask is viewed as an AfmMask over the same pixels. Once one seed has filled its
  // region, those pixels no longer hold `from`, so later border seeds in the same region do
  // nothing.
  AfmMask v;
  afmAreaMask2Mask(&v, m);
  auto seed = [&](MLong x, MLong y) {
    if (v.pData[(ptrdiff_t)y * v.lPitch + x] == (MByte)from)
      afmMaskFillBySeedEx(hMem, &v, &v, nullptr, nullptr, x, y, nullptr, from, nullptr, to);
  };
  for (MLong x = 0; x < v.lWidth; ++x) {
    seed(x, 0);
    seed(x, v.lHeight - 1);
  }
  for (MLong y = 0; y < v.lHeight; ++y) {
    seed(0, y);
    seed(v.lWidth - 1, y);
  }
  return AFM_OK;
}

MLong smoothInPlace(MHandle hMem, AfmAreaMask *m, MLong n) {
  const MLong w = m->rt.right - m->rt.left, h = m->rt.bottom - m->rt.top;
  return afmSmoothBlock(hMem, m->pData, m->lPitch, 16, m->pData, m->lPitch, 16, w, h, n);
}

// Zeroes every pixel of a mask (in its own frame) that lies on the other side of line a-b than `keep`.
void keepSide(AfmAreaMask *m, const MPOINT &a, const MPOINT &b, const MPOINT &keep) {
  // A `keep` point lying on the line counts as the non-negative side, so the negative side is
  // cleared.
  const MLong ks = cross(a, b, keep);
  for (MLong y = m->rt.top; y < m->rt.bottom; ++y) {
    // The row pointer is moved back by rt.left so that row[x] is indexed by image x directly.
    MByte *row = m->pData + (ptrdiff_t)(y - m->rt.top) * m->lPitch - m->rt.left;
    for (MLong x = m->rt.left; x < m->rt.right; ++x) {
      const MLong s = cross(a, b, MPOINT{x, y});
      // Pixels on the line stay in both pieces, so that a cut leaves no seam.
      if ((ks >= 0 && s < 0) || (ks < 0 && s > 0)) row[x] = 0;
    }
  }
}

MLong eyeMaskFromStandard(MHandle hMem, const MPOINT *P, AfmAreaMask *pOut, bool mirror) {
  // The output is emptied first so that every early return leaves a mask with no data.
  pOut->pData = nullptr;
  pOut->lPitch = 0;
  afmRectSet(&pOut->rt, 0, 0, 0, 0);
  const MLong W = AFM_STAND_EYE_W, H = AFM_STAND_EYE_H;
  AfmAreaMask std;
  MRECT sr = {0, 0, W, H};
  MLong rc = afmAreaMaskCreate(hMem, &std, &sr);
  if (rc != AFM_OK) return rc;
  // With mirror set, each row of the standard left eye is read right to left, giving a right eye.
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) std.pData[y * std.lPitch + x] = g_pStandLeftEye[y * W + (mirror ? W - 1 - x : x)];
  // The mirrored shape's reference points are the left eye's, mirrored the same way and kept in the
  // same order: each is paired with the eye point of the same index.
  MPOINT S[4];
  for (int i = 0; i < 4; ++i) {
    const MPOINT &s = g_ppt4StandLeftEye[i];
    S[i] = mirror ? MPOINT{W - 1 - s.x, s.y} : s;
  }
  // Upper half maps corners S0, S2 and upper lid S1; lower half maps the same corners with S3. The
  // shared corners make the two halves meet at P0 and P2.
  const MPOINT Su[3] = {S[0], S[1], S[2]}, Fu[3] = {P[0], P[1], P[2]};
  const MPOINT Sl[3] = {S[0], S[3], S[2]}, Fl[3] = {P[0], P[3], P[2]};
  MRECT ru, rl, r;
  afmDeformRectByThreePts(&ru, &sr, Su, Fu);
  afmDeformRectByThreePts(&rl, &sr, Sl, Fl);
  afmRectUnion(&r, &ru, &rl);
  // Only left and top are clipped to the image; an empty rect returns AFM_OK with no mask.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right <= r.left || r.bottom <= r.top) {
    afmAreaMaskRelease(hMem, &std);
    return AFM_OK;
  }
  AfmAreaMask lower;
  rc = afmAreaMaskCreate(hMem, pOut, &r);
  if (rc == AFM_OK) rc = afmAreaMaskCreate(hMem, &lower, &r);
  if (rc != AFM_OK) {
    afmAreaMaskRelease(hMem, pOut);
    afmAreaMaskRelease(hMem, &std);
    return rc;
  }
  afmAreaMaskSet(pOut, 0);
  afmAreaMaskSet(&lower, 0);
  afmDeformMaskByThreePts(hMem, &std, Su, Fu, pOut, nullptr, 0);
  afmDeformMaskByThreePts(hMem, &std, Sl, Fl, &lower, nullptr, 0);
  const MPOINT &p0 = P[0], &p2 = P[2];
  // Pixels strictly on one side of the line from P2 to P0 take the lower-half warp. Example: P0 =
  // (0,10), P2 = (20,10) gives -20*(y-10) < 0, so rows below y = 10 (image y grows downward) come
  // from the lower half.
  for (MLong y = r.top; y < r.bottom; ++y)
    for (MLong x = r.left; x < r.right; ++x)
      if ((int64_t)(p0.x - p2.x) * (y - p2.y) < (int64_t)(p0.y - p2.y) * (x - p2.x)) {
        const ptrdiff_t o = (ptrdiff_t)(y - r.top) * pOut->lPitch + (x - r.left);
        pOut->pData[o] = lower.pData[o];
      }
  afmAreaMaskRelease(hMem, &lower);
  afmAreaMaskRelease(hMem, &std);
  // The smoothing window follows the distance from the first corner to the upper-lid point.
  const int64_t dx = P[0].x - P[1].x, dy = P[0].y - P[1].y;
  const int64_t d2 = dx * dx + dy * dy;
  // A squared distance beyond 32 bits is clamped to 65535. The window is d/16, capped at 16 from d
  // = 256: d = 100 gives 6, and d under 16 gives 0, so no smoothing.
  const MLong d = d2 > 0xFFFFFFFFll ? 65535 : (MLong)afmLSQRT((MDWord)d2);
  const MLong n = d >= 256 ? 16 : d / 16;
  if (n > 0) rc = smoothInPlace(hMem, pOut, n);
  // A failed smooth frees the mask, so the caller gets either a finished mask or none.
  if (rc != AFM_OK) afmAreaMaskRelease(hMem, pOut);
  return rc;
}

// Joins an upper and a lower spline into one closed curve (corners averaged).
MLong closedCurve(MHandle hMem, const MPOINT *P, AfmCurve *pOut, MLong *pUpper) {
  // Both splines start empty so the releases at the end hold on every path.
  AfmCurve up = {nullptr, 0}, lo = {nullptr, 0};
  // The lower spline starts at P2, where the upper one ends, and runs back through P3 to P0.
  const MPOINT u[3] = {P[0], P[1], P[2]}, l[3] = {P[2], P[3], P[0]};
  MLong rc = CreateBSpline(hMem, u, 3, &up);
  if (rc == AFM_OK) rc = CreateBSpline(hMem, l, 3, &lo);
  if (rc == AFM_OK) {
    // The lower spline's first point is dropped, being merged into the upper's last. Example: nU =
    // 5, nL = 4 gives n = 8, with indices 0-4 upper, 5-6 lower interior and 7 the lower's end.
    const MLong nU = up.lNum, nL = lo.lNum, n = nU + nL - 1;
    MPOINT *pts = (MPOINT *)MMemAlloc(hMem, n * (MLong)sizeof(MPOINT));
    if (!pts) {
      rc = AFM_ERR_NO_MEMORY;
    } else {
      MLong c = 0;
      for (MLong i = 0; i < nU; ++i) pts[c++] = up.pPts[i];
      for (MLong i = 1; i + 1 < nL; ++i) pts[c++] = lo.pPts[i];
      pts[c++] = lo.pPts[nL - 1];
      // Each corner is the rounded mean of the two splines' ends that meet there; a is written to
      // both ends, so the point list closes on itself, and index nU-1 (reported in *pUpper) is the
      // P2 corner.
      const MPOINT a = {(up.pPts[0].x + lo.pPts[nL - 1].x + 1) >> 1, (up.pPts[0].y + lo.pPts[nL - 1].y + 1) >> 1};
      const MPOINT b = {(up.pPts[nU - 1].x + lo.pPts[0].x + 1) >> 1, (up.pPts[nU - 1].y + lo.pPts[0].y + 1) >> 1};
      pts[0] = a;
      pts[n - 1] = a;
      pts[nU - 1] = b;
      pOut->pPts = pts;
      pOut->lNum = n;
      if (pUpper) *pUpper = nU;
    }
  }
  afmReleaseCurve(hMem, &lo);
  afmReleaseCurve(hMem, &up);
  return rc;
}

MLong lipCurve(MHandle hMem, const MPOINT *P, MLong n, AfmCurve *pOut) {
  pOut->pPts = nullptr;
  pOut->lNum = 0;
  if (n == 4) return closedCurve(hMem, P, pOut, nullptr);
  // Point counts other than 4 and 7 return AFM_OK with an empty curve.
  if (n != 7) return AFM_OK;
  AfmCurve a = {nullptr, 0}, b = {nullptr, 0}, c = {nullptr, 0};
  // Seven points give three splines, P0-P2, P2-P4 and P4-P6 back to P0, concatenated in that order
  // with no point dropped.
  const MPOINT pc[4] = {P[4], P[5], P[6], P[0]};
  MLong rc = CreateBSpline(hMem, P, 3, &a);
  if (rc == AFM_OK) rc = CreateBSpline(hMem, P + 2, 3, &b);
  if (rc == AFM_OK) rc = CreateBSpline(hMem, pc, 4, &c);
  if (rc == AFM_OK) {
    const MLong total = a.lNum + b.lNum + c.lNum;
    MPOINT *pts = (MPOINT *)MMemAlloc(hMem, total * (MLong)sizeof(MPOINT));
    if (!pts) {
      rc = AFM_ERR_NO_MEMORY;
    } else {
      MLong k = 0;
      for (const AfmCurve *s : {&a, &b, &c})
        for (MLong i = 0; i < s->lNum; ++i) pts[k++] = s->pPts[i];
      pOut->pPts = pts;
      pOut->lNum = total;
    }
  }
  afmReleaseCurve(hMem, &c);
  afmReleaseCurve(hMem, &b);
  afmReleaseCurve(hMem, &a);
  return rc;
}

// Nearest pixel below 128 to the middle of the inner lip points, searched in square rings.
bool innerLipSeed(const AfmAreaMask *m, const MPOINT &c, MPOINT *out) {
  // The coordinates are in the mask's own frame. Ring r checks only the cells on the border of the
  // square of half-side r (the test below), so r = 0 is c itself and r = 1 its eight neighbours;
  // the first pixel equal to 0 is returned.
  const MLong w = m->rt.right - m->rt.left, h = m->rt.bottom - m->rt.top;
  const MLong maxr = w > h ? w : h;
  for (MLong r = 0; r < maxr; ++r)
    for (MLong y = c.y - r; y <= c.y + r; ++y)
      for (MLong x = c.x - r; x <= c.x + r; ++x) {
        if (y != c.y - r && y != c.y + r && x != c.x - r && x != c.x + r) continue;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        if (m->pData[(ptrdiff_t)y * m->lPitch + x] == 0) {
          *out = MPOINT{x, y};
          return true;
        }
      }
  return false;
}

// Places one piece of a lip shape on the face into the output mask with the given combine.
MLong placePiece(MHandle hMem, const AfmAreaMask *piece, const MPOINT *S, const MPOINT *F, AfmAreaMask *out,
                 AfmFun combine) {
  MRECT valid, mapped;
  // The rect of the piece's pixels above 0 is mapped through S to F and grown by one pixel on the
  // right and bottom; the warp is limited to out trimmed to that rect, and does nothing when
  // either is empty.
  afmAreaMaskValid(&valid, piece, afmfunIsMore, 0);
  if (valid.right <= valid.left || valid.bottom <= valid.top) return AFM_OK;
  afmDeformRectByThreePts(&mapped, &valid, S, F);
  mapped.right += 1;
  mapped.bottom += 1;
  AfmAreaMask target;
  afmAreaMaskTrim(&target, out, &mapped);
  if (target.rt.right <= target.rt.left || target.rt.bottom <= target.rt.top) return AFM_OK;
  return afmDeformMaskByThreePts(hMem, piece, S, F, &target, combine, 0);
}

}  // namespace

extern "C" {

// Row of the gap between the lips for every column of a lip shape: below the values under 65 above
// the lips, the upper lip (65 and more), then halfway down the gap to the lower lip. Columns without a
// gap take the straight line from the corner S[0] to the first found row, or from the last found row to
// the corner S[2].
SP_EXPORT void _MidLipLine(const AfmAreaMask *src, const MPOINT *S, MLong *rows) {
  const MLong w = src->rt.right - src->rt.left, h = src->rt.bottom - src->rt.top;
  MLong first = -1, last = -1;
  // Per column: skip values under 65, then the upper lip, then the gap. Example: rows 0-9 under
  // 65, 10-19 at 65 or more, 20-25 under 65, 26 at 65 or more give gap = 20, y = 26 and row 23.
  for (MLong x = 0; x < w; ++x) {
    rows[x] = -1;
    MLong y = 0;
    auto v = [&](MLong yy) { return src->pData[(ptrdiff_t)yy * src->lPitch + x]; };
    while (y < h && v(y) < 65) ++y;
    while (y < h && v(y) >= 65) ++y;
    const MLong gap = y;
    while (y < h && v(y) < 65) ++y;
    // A column with no lower lip below the gap keeps -1 for now.
    if (y >= h) continue;
    rows[x] = (gap + y) / 2;
    if (first < 0) first = x;
    last = x;
  }
  // With no gap anywhere, every column follows the line S0 to S2, truncated by integer division; a
  // vertical S0-S2 gives S[0].y throughout.
  if (first < 0) {
    for (MLong x = 0; x < w; ++x)
      rows[x] = S[0].y + (S[2].x == S[0].x ? 0 : (S[2].y - S[0].y) * (x - S[0].x) / (S[2].x - S[0].x));
    return;
  }
  for (MLong x = 0; x < first; ++x)
    rows[x] = first == S[0].x ? rows[first]
                              : S[0].y + (rows[first] - S[0].y) * (x - S[0].x) / (first - S[0].x);
  for (MLong x = last + 1; x < w; ++x)
    rows[x] = S[2].x == last ? rows[last] : rows[last] + (S[2].y - rows[last]) * (x - last) / (S[2].x - last);
  // Gapless columns between the first and last found take their left neighbour's row; rows[first]
  // is set, so the chain starts from a found value.
  for (MLong x = first; x <= last; ++x)
    if (rows[x] < 0) rows[x] = rows[x - 1];
}

SP_EXPORT MLong afmGetStandEye4Pts(MPOINT *pOut, MLong) {
  // The count argument is not read; pOut needs room for four points.
  for (int i = 0; i < 4; ++i) pOut[i] = g_ppt4StandLeftEye[i];
  return AFM_OK;
}

SP_EXPORT MLong afmCreateEyebrowCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut) {
  if (n != 3) return AFM_ERR_POINT_COUNT;
  return CreateBSpline(hMem, pPts, 3, pOut);
}

SP_EXPORT MLong afmCreateEyeCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut, MLong *pUpperNum) {
  if (n != 4) return AFM_ERR_POINT_COUNT;
  pOut->pPts = nullptr;
  pOut->lNum = 0;
  return closedCurve(hMem, pPts, pOut, pUpperNum);
}

SP_EXPORT MLong afmCreateOuterLipCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut) {
  return lipCurve(hMem, pPts, n, pOut);
}

SP_EXPORT MLong afmCreateInnerLipCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut) {
  return lipCurve(hMem, pPts, n, pOut);
}

SP_EXPORT MLong afmCreateLeftEyeMask(MHandle hMem, const MPOINT *pPts, AfmAreaMask *pOut) {
  return eyeMaskFromStandard(hMem, pPts, pOut, false);
}

SP_EXPORT MLong afmCreateRightEyeMask(MHandle hMem, const MPOINT *pPts, AfmAreaMask *pOut) {
  return eyeMaskFromStandard(hMem, pPts, pOut, true);
}

SP_EXPORT MLong afmCreateEyeMask(MHandle hMem, const AfmCurve *pCurve, MLong upperNum, AfmAreaMask *pOut) {
  if (!pCurve || pCurve->lNum < 1 || !pCurve->pPts) return AFM_ERR_GENERIC;
  // idx is the last point of the upper spline, the far corner, clamped into the curve.
  MLong idx = upperNum - 1;
  if (idx < 0) idx = 0;
  if (idx >= pCurve->lNum) idx = pCurve->lNum - 1;
  const int64_t dx = pCurve->pPts[0].x - pCurve->pPts[idx].x, dy = pCurve->pPts[0].y - pCurve->pPts[idx].y;
  // s is afmLSQRT of the squared corner distance, shifted right by 5 and held in [2, 8]: a value
  // of 160 gives 5, a value of 40 gives 1 and so 2.
  MLong s = (MLong)afmLSQRT((MDWord)(dx * dx + dy * dy > 0xFFFFFFFFll ? 0xFFFFFFFFll : dx * dx + dy * dy)) >> 5;
  if (s < 2) s = 2;
  if (s > 8) s = 8;
  MRECT r = {0x7FFFFFFF, 0x7FFFFFFF, (MLong)0x80000000, (MLong)0x80000000};
  curveBounds(pCurve, &r);
  // The margin of s+1 keeps a ring of background around the curve, so the border fill starts
  // outside it and the smoothing has room.
  r.left -= s + 1;
  r.top -= s + 1;
  r.right += s + 1;
  r.bottom += s + 1;
  MLong rc = afmAreaMaskCreate(hMem, pOut, &r);
  if (rc != AFM_OK) return rc;
  afmAreaMaskSet(pOut, 0);
  drawClosed(pOut, pCurve, 255);
  // Outside pixels become 1; then everything not 1 (the curve and what it encloses) becomes 255,
  // and the outside 0.
  fillFromBorder(hMem, pOut, 0, 1);
  const MLong w = r.right - r.left, h = r.bottom - r.top;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte &v = pOut->pData[(ptrdiff_t)y * pOut->lPitch + x];
      v = v == 1 ? 0 : 255;
    }
  rc = smoothInPlace(hMem, pOut, 2 * s);
  if (rc != AFM_OK) afmAreaMaskRelease(hMem, pOut);
  return rc;
}

SP_EXPORT MLong afmCreateBothEyeMask(MHandle hMem, const MPOINT *pLeftPts, const MPOINT *pRightPts,
                                     AfmCurve *pLeftCurve, MLong *pLeftUpper, AfmCurve *pRightCurve,
                                     MLong *pRightUpper, AfmAreaMask *pLeftMask, AfmAreaMask *pRightMask,
                                     MLong *pLeftKind, MLong *pRightKind, MLong kind) {
  struct Side {
    const MPOINT *pts;
    AfmCurve *curve;
    MLong *upper;
    AfmAreaMask *mask;
    MLong *kindFlag;
    bool right;
  } sides[2] = {{pLeftPts, pLeftCurve, pLeftUpper, pLeftMask, pLeftKind, false},
                {pRightPts, pRightCurve, pRightUpper, pRightMask, pRightKind, true}};
  for (auto &sd : sides) {
    if (!sd.mask) continue;
    const bool missing = sd.mask->pData == nullptr;
    // A side is rebuilt only when its mask is empty or was built with another kind; the left side
    // is handled first, and an error there returns before the right is touched.
    if (!missing && sd.kindFlag && *sd.kindFlag == kind) continue;
    afmAreaMaskRelease(hMem, sd.mask);
    MLong rc = AFM_OK;
    if (kind == 1) {
      rc = sd.right ? afmCreateRightEyeMask(hMem, sd.pts, sd.mask) : afmCreateLeftEyeMask(hMem, sd.pts, sd.mask);
    } else if (kind == 2) {
      // An empty curve is built from the four points first; an existing curve is reused with the
      // stored upper count.
      if (sd.curve && sd.curve->lNum < 1) {
        MLong up = 0;
        rc = afmCreateEyeCurve(hMem, sd.pts, 4, sd.curve, &up);
        if (sd.upper) *sd.upper = up;
      }
      if (rc == AFM_OK && sd.curve) rc = afmCreateEyeMask(hMem, sd.curve, sd.upper ? *sd.upper : 0, sd.mask);
    }
    if (rc != AFM_OK) return rc;
    // For any kind other than 1 or 2 the mask is released and left empty, yet still marked with
    // that kind.
    if (sd.kindFlag) *sd.kindFlag = kind;
  }
  return AFM_OK;
}

SP_EXPORT MLong afmCreateLipMaskByCurve(MHandle hMem, const AfmCurve *pOuter, const AfmCurve *pInner,
                                        AfmAreaMask *pOut) {
  if (!pOuter || !pOut) return AFM_ERR_NULL;
  if (pOuter->lNum < 1 || !pOuter->pPts) return AFM_ERR_BAD_KIND;
  MRECT r = {0x7FFFFFFF, 0x7FFFFFFF, (MLong)0x80000000, (MLong)0x80000000};
  curveBounds(pOuter, &r);
  const bool inner = pInner && pInner->lNum > 0 && pInner->pPts;
  if (inner) curveBounds(pInner, &r);
  // pOut is released first, so it must hold a mask or an empty one. The rect has no margin: it
  // covers the curve points exactly.
  afmAreaMaskRelease(hMem, pOut);
  MLong rc = afmAreaMaskCreate(hMem, pOut, &r);
  if (rc != AFM_OK) return rc;
  if (inner) {
    // With an inner curve, everything outside it becomes 255 and what it encloses stays 0; without
    // one, the whole rect starts at 255.
    afmAreaMaskSet(pOut, 0);
    drawClosed(pOut, pInner, 255);
    fillFromBorder(hMem, pOut, 0, 255);
  } else {
    afmAreaMaskSet(pOut, 255);
  }
  // The outer curve is drawn as 0 and the fill clears everything outside it, leaving 255 only
  // between the curves.
  drawClosed(pOut, pOuter, 0);
  fillFromBorder(hMem, pOut, 255, 0);
  return AFM_OK;
}

SP_EXPORT void afmTrimMaskBy2Pt(AfmAreaMask *pMask, const MPOINT *a, const MPOINT *b, const MLong *pColLimits,
                                MLong flag) {
  // In each column the cut rows are those above the line's row there (a left of b) or from it down
  // (a right of b); a vertical line cuts whole columns on one side. So each column's cut is one run
  // of rows, worked out once for the column.
  const MPOINT A = *a, B = *b;
  const MRECT r = pMask->rt;
  for (MLong x = r.left; x < r.right; ++x) {
    // With flag set and limits given, only columns in [pColLimits[0], pColLimits[1]) are cut.
    if (flag && pColLimits && (x < pColLimits[0] || x >= pColLimits[1])) continue;
    MLong y0 = r.top, y1 = r.top;  // the cut rows [y0, y1)
    if (A.x != B.x) {
      // Row of the line at this column, truncated toward zero.
      const MLong yl = A.y + (MLong)((int64_t)(B.y - A.y) * (x - A.x) / (B.x - A.x));
      if (A.x < B.x) y1 = yl < r.bottom ? yl : r.bottom;
      else y0 = yl > r.top ? yl : r.top, y1 = r.bottom;
    } else if (cross(A, B, MPOINT{x, r.top}) < 0) {
      y1 = r.bottom;
    }
    MByte *col = pMask->pData + (x - r.left);
    for (MLong y = y0; y < y1; ++y) col[(ptrdiff_t)(y - r.top) * pMask->lPitch] = 0;
  }
}

SP_EXPORT MLong afmCreateLipMask(MHandle hMem, const MPOINT *F, AfmAreaMask *pOut, const AfmModel *pModel) {
  const MByte *srcData = g_pStandLip;
  MLong W = AFM_STAND_LIP_W, H = AFM_STAND_LIP_H, srcPitch = AFM_STAND_LIP_W;
  const MPOINT *S = g_ppt6_StandLip;
  // A model replaces the standard lip shape and its six points; it must have six key points and a
  // one-plane GRAY1 image.
  if (pModel) {
    if (pModel->lKeyPointNum != 6 || !pModel->pKeyPoints) return AFM_ERR_POINT_COUNT;
    if (pModel->image.u32PixelArrayFormat != AFM_IFMT_GRAY1 || !pModel->image.ppu8Plane[0]) return AFM_ERR_MODEL_FORMAT;
    srcData = pModel->image.ppu8Plane[0];
    W = pModel->image.i32Width;
    H = pModel->image.i32Height;
    srcPitch = pModel->image.pi32Pitch[0];
    S = pModel->pKeyPoints;
  }
  pOut->pData = nullptr;
  afmRectSet(&pOut->rt, 0, 0, 0, 0);
  if (W <= 0 || H <= 0) return AFM_ERR_MODEL_FORMAT;
  const MRECT sr = {0, 0, W, H};
  // src wraps the shape's pixels as they lie; clean and piece are working masks of the same size.
  AfmAreaMask src = {const_cast<MByte *>(srcData), srcPitch, sr};
  AfmAreaMask clean = {nullptr, 0, sr}, piece = {nullptr, 0, sr}, tmp = {nullptr, 0, sr};
  MLong *rows = nullptr;
  MLong rc = afmAreaMaskCreate(hMem, &clean, &sr);
  if (rc == AFM_OK) rc = afmAreaMaskCreate(hMem, &piece, &sr);
  auto cleanup = [&]() {
    if (rows) MMemFree(hMem, rows);
    afmAreaMaskRelease(hMem, &piece);
    afmAreaMaskRelease(hMem, &clean);
  };
  if (rc != AFM_OK) {
    cleanup();
    return rc;
  }
  afmAreaMaskCpy(&src, &clean);
  // Mid-lip test: the top of the upper lip lies close to (or below) the corner line.
  const int64_t ux = F[2].x - F[0].x, uy = F[2].y - F[0].y;
  const int64_t cr = ux * (F[1].y - F[2].y) - uy * (F[1].x - F[2].x);
  const bool useMid = 16 * cr >= -(ux * ux + uy * uy);
  if (useMid) {
    rows = (MLong *)MMemAlloc(hMem, W * (MLong)sizeof(MLong));
    if (!rows) {
      cleanup();
      return AFM_ERR_NO_MEMORY;
    }
    // The mid line is found on src, before the opening is filled in clean.
    _MidLipLine(&src, S, rows);
  }
  // Fill the mouth opening of the clean copy.
  {
    MPOINT seed;
    // The seed is searched near the middle of the inner points S4 and S5, and the fill from it
    // writes 255, passing afmfunIsLess and 128 as the test, into the mouth opening of clean only.
    const MPOINT c = {(S[4].x + S[5].x) / 2, (S[4].y + S[5].y) / 2};
    if (innerLipSeed(&clean, c, &seed)) {
      AfmMask cm;
      afmAreaMask2Mask(&cm, &clean);
      afmMaskFillBySeedEx(hMem, &cm, &cm, nullptr, nullptr, seed.x, seed.y, afmfunIsLess, 128, nullptr, 255);
    }
  }
  const MPOINT SU[3] = {S[0], S[1], S[2]}, FU[3] = {F[0], F[1], F[2]};
  const MPOINT SL[3] = {S[0], S[3], S[2]}, FL[3] = {F[0], F[3], F[2]};
  MRECT r1, r2, r;
  afmDeformRectByThreePts(&r1, &sr, SU, FU);
  afmDeformRectByThreePts(&r2, &sr, SL, FL);
  afmRectUnion(&r, &r1, &r2);
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right <= r.left || r.bottom <= r.top) {
    cleanup();
    return AFM_OK;
  }
  rc = afmAreaMaskCreate(hMem, pOut, &r);
  if (rc != AFM_OK) {
    cleanup();
    return rc;
  }
  afmAreaMaskSet(pOut, 0);
  // Each piece starts again from clean, since the trims and cuts below overwrite piece.
  auto freshPiece = [&]() { afmAreaMaskCpy(&clean, &piece); };
  // With above set, rows above the mid line are cleared, keeping the lower lip; otherwise rows
  // from the mid line down are cleared, keeping the upper lip.
  auto clearByMid = [&](bool above) {
    for (MLong x = 0; x < W; ++x)
      for (MLong y = 0; y < H; ++y)
        if (above ? y < rows[x] : y >= rows[x]) piece.pData[(ptrdiff_t)y * piece.lPitch + x] = 0;
  };
  // Lower lip.
  freshPiece();
  if (useMid)
    clearByMid(true);
  else
    afmTrimMaskBy2Pt(&piece, &S[0], &S[2], nullptr, 0);
  rc = placePiece(hMem, &piece, SL, FL, pOut, afmfunMax);
  // Upper lip.
  if (rc == AFM_OK) {
    freshPiece();
    if (!useMid) {
      // Swapping the points to S2 then S0 clears from the line down instead, keeping the upper
      // lip.
      afmTrimMaskBy2Pt(&piece, &S[2], &S[0], nullptr, 0);
      rc = placePiece(hMem, &piece, SU, FU, pOut, afmfunMax);
    } else {
      clearByMid(false);
      // The upper lip is split at the line S1-S4; each half is mapped by its own corner with S1
      // and S4, so it follows the face's upper-lip and inner points.
      const MPOINT S0[3] = {S[0], S[1], S[4]}, F0[3] = {F[0], F[1], F[4]};
      const MPOINT S2[3] = {S[2], S[1], S[4]}, F2[3] = {F[2], F[1], F[4]};
      keepSide(&piece, S[1], S[4], S[0]);
      rc = placePiece(hMem, &piece, S0, F0, pOut, afmfunMax);
      if (rc == AFM_OK) {
        freshPiece();
        clearByMid(false);
        keepSide(&piece, S[1], S[4], S[2]);
        rc = placePiece(hMem, &piece, S2, F2, pOut, afmfunMax);
      }
    }
  }
  // Cut the opening out along the face's own inner points.
  for (int side = 0; side < 2 && rc == AFM_OK; ++side) {
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        // clean minus src, held at 0, is exactly what the opening fill added.
        const MLong c = clean.pData[(ptrdiff_t)y * clean.lPitch + x], o = srcData[(ptrdiff_t)y * srcPitch + x];
        piece.pData[(ptrdiff_t)y * piece.lPitch + x] = (MByte)(c > o ? c - o : 0);
      }
    const MPOINT &corner = side == 0 ? S[0] : S[2];
    // Each side keeps the opening on its corner's side of S4-S5 and maps it by that corner with
    // the two inner points.
    keepSide(&piece, S[4], S[5], corner);
    const MPOINT Sp[3] = {corner, S[4], S[5]}, Fp[3] = {side == 0 ? F[0] : F[2], F[4], F[5]};
    MRECT valid, mapped;
    afmAreaMaskValid(&valid, &piece, afmfunIsMore, 0);
    if (valid.right <= valid.left || valid.bottom <= valid.top) continue;
    afmDeformRectByThreePts(&mapped, &valid, Sp, Fp);
    mapped.right += 1;
    mapped.bottom += 1;
    afmRectIntersect(&mapped, &mapped, &pOut->rt);
    if (mapped.right <= mapped.left || mapped.bottom <= mapped.top) continue;
    rc = afmAreaMaskCreate(hMem, &tmp, &mapped);
    if (rc != AFM_OK) break;
    // tmp starts as a copy of the output under the mapped rect, and the warped opening is
    // subtracted from it.
    afmAreaMaskCpy(pOut, &tmp);
    rc = afmDeformMaskByThreePts(hMem, &piece, Sp, Fp, &tmp, afmfunSub, 0);
    const int64_t ex = F[5].x - F[4].x, ey = F[5].y - F[4].y;
    for (MLong y = mapped.top; y < mapped.bottom; ++y)
      for (MLong x = mapped.left; x < mapped.right; ++x) {
        const int64_t s = ex * (y - F[4].y) - ey * (x - F[4].x);
        // Only pixels on this side of the face's F4-F5 line are written back; pixels on the line
        // go to side 1, so each pixel is taken from one side.
        if (side == 0 ? s > 0 : s <= 0)
          pOut->pData[(ptrdiff_t)(y - pOut->rt.top) * pOut->lPitch + (x - pOut->rt.left)] =
              tmp.pData[(ptrdiff_t)(y - mapped.top) * tmp.lPitch + (x - mapped.left)];
      }
    afmAreaMaskRelease(hMem, &tmp);
  }
  cleanup();
  // On failure the output is released, so the caller never gets a partly built mask.
  if (rc != AFM_OK) afmAreaMaskRelease(hMem, pOut);
  return rc;
}

SP_EXPORT MLong afmMixBGRbyMultiMask(const AfmModel *pModel, const MDWord *pColors, ASVLOFFSCREEN *pOut) {
  const MDWord fmt = pModel->image.u32PixelArrayFormat;
  // The low four bits of the format give the plane count k, 1 to 4; the rest must match the fixed
  // value. Each plane holds one byte per pixel and the output is written three bytes per pixel
  // from plane 0.
  if ((fmt & 0xFFFFFFF0u) != 0x10100010u || (fmt & 15) < 1 || (fmt & 15) > 4) return AFM_ERR_FORMAT;
  const int k = (int)(fmt & 15);
  const MLong w = pModel->image.i32Width, h = pModel->image.i32Height;
  if (!pOut->ppu8Plane[0] || pOut->i32Width < w || pOut->i32Height < h) return AFM_ERR_FORMAT;
  for (int i = 0; i < k; ++i)
    if (!pModel->image.ppu8Plane[i]) return AFM_ERR_FORMAT;
  const int shift = 8 * (k - 1);
  const uint64_t half = k > 1 ? (1ull << shift) / 2 : 0;
  for (MLong y = 0; y < h; ++y) {
    MByte *o = pOut->ppu8Plane[0] + (ptrdiff_t)y * pOut->pi32Pitch[0];
    for (MLong x = 0; x < w; ++x) {
      for (int byte = 0; byte < 3; ++byte) {
        const int compShift = 16 - 8 * byte;  // byte 0 takes c2 (blue), byte 2 takes c0 (red)
        uint64_t prod = 1;
        for (int i = 0; i < k; ++i) {
          const uint64_t m = pModel->image.ppu8Plane[i][(ptrdiff_t)y * pModel->image.pi32Pitch[i] + x];
          const uint64_t comp = (pColors[i] >> compShift) & 255;
          // Each factor moves 255 toward the plane's colour component by the weight m: m = 0 gives
          // (65280+128)>>8 = 255, and m = 255 with component 100 gives (255+128+25500)>>8 = 101.
          prod *= ((256 - m) * 255 + 128 + comp * m) >> 8;
        }
        // k factors are brought back to one byte by 8(k-1) bits with rounding, plus k-1. Example:
        // k = 2 with factors 255 and 255 gives (65025+128)>>8 = 254, plus 1 = 255.
        uint64_t v = k > 1 ? (uint64_t)(k - 1) + ((prod + half) >> shift) : prod;
        o[3 * x + byte] = (MByte)(v > 255 ? 255 : v);
      }
    }
  }
  return AFM_OK;
}

SP_EXPORT MLong afmFixEyeLineSkin(MHandle hMem, const ASVLOFFSCREEN *pImg, MPOINT *pPts, MLong upperNum) {
  // With fewer than three upper points there is no inner lid point to move.
  if (!pImg || !pPts || upperNum < 3) return AFM_OK;
  const int64_t dx = pPts[0].x - pPts[upperNum - 1].x, dy = pPts[0].y - pPts[upperNum - 1].y;
  // s is afmLSQRT of the squared distance from the first point to the last upper point, shifted
  // right by 5 and capped at 8; a result of 0 leaves the points as they are.
  MLong s = (MLong)afmLSQRT((MDWord)(dx * dx + dy * dy > 0xFFFFFFFFll ? 0xFFFFFFFFll : dx * dx + dy * dy)) >> 5;
  if (s > 8) s = 8;
  if (s <= 0) return AFM_OK;
  // The lid runs mostly along x: search across it along y for the strongest dark-below-bright edge
  // within the band, and move the inner lid points half way toward it.
  MLong *profile = (MLong *)MMemAlloc(hMem, (2 * s + 3) * (MLong)sizeof(MLong));
  if (!profile) return AFM_ERR_NO_MEMORY;
  // For a lid more horizontal than vertical the samples run along y, otherwise along x.
  const bool alongX = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  for (MLong i = 1; i + 1 < upperNum; ++i) {
    MPOINT &p = pPts[i];
    bool ok = true;
    for (MLong k = -s - 1; k <= s + 1; ++k) {
      const MLong x = alongX ? p.x : p.x + k, y = alongX ? p.y + k : p.y;
      // A point whose samples would leave the image is kept as it is.
      if (x < 0 || y < 0 || x >= pImg->i32Width || y >= pImg->i32Height) {
        ok = false;
        break;
      }
      profile[k + s + 1] = afmImgGetY(pImg, x, y);
    }
    if (!ok) continue;
    MLong best = 0, bestK = 0;
    for (MLong k = -s; k <= s; ++k) {
      // profile[k+s] holds the sample at offset k-1 and profile[k+s+2] the one at k+1, so g is
      // their difference across offset k; ties keep the smaller k.
      const MLong g = profile[k + s] - profile[k + s + 2];  // bright before, dark after
      if (g > best) {
        best = g;
        bestK = k;
      }
    }
    // Only an edge of 24 or more moves the point, by bestK/2 truncated toward zero: bestK = 3
    // moves 1, bestK = -1 moves 0.
    if (best >= 24) {
      if (alongX)
        p.y += bestK / 2;
      else
        p.x += bestK / 2;
    }
  }
  MMemFree(hMem, profile);
  return AFM_OK;
}

}  // extern "C"
