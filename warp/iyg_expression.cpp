// Expression warp: smile and cheek lift. Boxes around the mouth or the cheeks carry a few point
// and line pairs (content at the source moves to the destination); each pixel of a box samples
// the source at a position found by inverse-distance weighting of the pairs' displacements, held
// to zero towards the box border.
#include "iyg_map.h"
#include "iyg_radial.h"

using namespace iyg;

namespace {

inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }

// About 2^30 / d2 for d2 = 32 (r^2 + 4), r the distance in pixels.
inline MLong WeightOfD2(MInt64 d2) {
  if (d2 >= 32768 && d2 < 4194304) return inverseTable[d2 >> 12];
  return iygInverse((MLong)(d2 > 0x7FFFFFFF ? 0x7FFFFFFF : d2));
}

inline MLong Weight(MLong dx, MLong dy) {
  const MInt64 ax = dx >> 5, ay = dy >> 5;
  return WeightOfD2(((ax * ax) >> 15) + ((ay * ay) >> 15) + 128);
}

// a / b in Q15 for 64-bit sums: both are scaled down together until a fits 32 bits.
inline MLong Divide64(MInt64 a, MInt64 b) {
  while (a > 0x3FFFFFFF || a < -0x3FFFFFFF || b > 0x3FFFFFFF) {
    a /= 2;
    b /= 2;
  }
  return IYG_Divide((MLong)a, (MLong)(b > 0 ? b : 1));
}

void FreePrepared(MHandle mem, PointPairAA *p, LinePairAA *l) {
  while (p) {
    PointPairAA *n = p->next;
    MMemFree(mem, p);
    p = n;
  }
  while (l) {
    LinePairAA *n = l->next;
    MMemFree(mem, l);
    l = n;
  }
}

// Samples one destination row at the source positions pos (Q15 x and y pairs for columns x0 ..
// x1 - 1): bilinear luma, and chroma copied from the sample of the second pixel of each pair (the
// layouts with chroma shared by two rows take it on odd rows only).
template <Lay L>
void SampleRow(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos) {
  MByte *dRow = d.p0 + (ptrdiff_t)y * d.pitch0;
  for (MLong x = x0; x < x1; ++x) {
    const MLong sx = pos[2 * (x - x0)], sy = pos[2 * (x - x0) + 1];
    const MLong i = sx >> 15, j = sy >> 15;
    const MByte *sRow = HeldRow(s, j);
    dRow[Px<L>::LumaAt(x)] = BilerpRows<L>(sRow, HeldRow(s, j + 1), s.w, i, sx & 0x7FFF, sy & 0x7FFF);
    if (!(x & 1)) continue;
    if constexpr (Px<L>::kChunky) {
      const MLong pair = Hold(i, s.w - 1) >> 1;
      dRow[2 * x - 1] = sRow[4 * pair + 1];
      dRow[2 * x + 1] = sRow[4 * pair + 3];
    } else if (!Px<L>::kVSub) {
      CopySample<L>(s, i, j, d, x, y);
    } else if (y & 1) {
      CopySample<L>(s, i, j, d, x, y >> 1);
    }
  }
}

// The weight of a line pair at a point beside the line, s across it (Q15).
inline MLong AcrossWeight(MLong s) {
  const MInt64 as = s >> 5;
  return WeightOfD2(((as * as) >> 15) + 128);
}

// Adds a line pair's move of the point (x, y) with weight w to the weighted sums: its position on
// the source line at u along and s across, less the point.
inline void AddLineMove(const LinePairAA *l, MLong x, MLong y, MLong u, MLong s, MLong w, MInt64 *Sx, MInt64 *Sy,
                        MInt64 *W) {
  const MInt64 mxq = (MInt64)l->s0x + (MInt64)u * l->px + (((MInt64)l->mx * s) >> 15);
  const MInt64 myq = (MInt64)l->s0y + (MInt64)u * l->py + (((MInt64)l->my * s) >> 15);
  *Sx += ((mxq - x) >> 15) * w;
  *Sy += ((myq - y) >> 15) * w;
  *W += w;
}

// The mapped point from the weighted sums of the displacements and the total weight: (x, y) plus
// both quotients.
inline void MapQuotients(MLong x, MLong y, MInt64 Sx, MInt64 Sy, MInt64 total, MLong *ox, MLong *oy) {
  auto fits = [](MInt64 a) { return a <= 0x3FFFFFFF && a >= -0x3FFFFFFF; };
  if (fits(Sx) && fits(Sy) && total <= 0x3FFFFFFF) {  // neither quotient is scaled down: one reciprocal
    MLong qx, qy;
    iygDividePairInline((MLong)Sx, (MLong)Sy, (MLong)(total > 0 ? total : 1), &qx, &qy);
    *ox = x + qx;
    *oy = y + qy;
    return;
  }
  *ox = x + Divide64(Sx, total);
  *oy = y + Divide64(Sy, total);
}

// The border's weight at a distance of dd pixels from one box edge.
inline MLong EdgeWeight(MLong dd) { return dd >= 0 && dd <= 255 ? weightTable[dd] : 0; }

// The row's part of a squared distance as Weight takes it: (d / 32)^2 in Q15 plus the constant.
inline MInt64 RowD2(MLong d) {
  const MInt64 a = d >> 5;
  return ((a * a) >> 15) + 128;
}

// False when the box has more pairs than the row terms hold.
bool PrepareRow(const IygTransformContext *ctx, const PointPairAA *pts, const LinePairAA *lines, MLong y,
                MapRowTerms *t) {
  t->y = y;
  t->np = t->nl = 0;
  for (const PointPairAA *p = pts; p; p = p->next) {
    if (t->np == kMaxPairs) return false;
    t->pt[t->np] = p;
    t->ptD2[t->np++] = RowD2(y - p->dy);
  }
  for (const LinePairAA *l = lines; l; l = l->next) {
    if (t->nl == kMaxPairs) return false;
    const MLong ey = (y - l->d0y) >> 15;
    t->ln[t->nl] = l;
    t->lnU[t->nl] = (MInt64)l->uy * ey;
    t->lnS[t->nl] = (MInt64)l->ny * ey;
    t->lnD2a[t->nl] = RowD2(y - l->d0y);
    t->lnD2b[t->nl++] = RowD2(l->d1y - y);
  }
  t->border = 2052 + EdgeWeight(y >> 15) + EdgeWeight((ctx->lBottomQ - y) >> 15);
  return true;
}

// The map at (x, t->y), all Q15: the same sums as iygTransformAPoint with the row's terms taken
// from t (sums of whole numbers, so the same integers).
inline void MapAt(const IygTransformContext *ctx, const MapRowTerms *t, MLong x, MLong *ox, MLong *oy) {
  const MLong y = t->y;
  MInt64 W = 0, Sx = 0, Sy = 0;
  for (int i = 0; i < t->np; ++i) {
    const PointPairAA *p = t->pt[i];
    const MInt64 ax = (x - p->dx) >> 5;
    const MLong w = WeightOfD2(((ax * ax) >> 15) + t->ptD2[i]);
    W += w;
    if (p->mx) Sx += (MInt64)p->mx * w;
    if (p->my) Sy += (MInt64)p->my * w;
  }
  for (int i = 0; i < t->nl; ++i) {
    const LinePairAA *l = t->ln[i];
    const MLong ex = (x - l->d0x) >> 15;
    const MLong u = (MLong)((t->lnU[i] + (MInt64)l->ux * ex) >> 4);
    const MLong s = (MLong)(t->lnS[i] + (MInt64)l->nx * ex);
    MLong w;
    if (u < 0) {
      const MInt64 ax = (x - l->d0x) >> 5;
      w = WeightOfD2(((ax * ax) >> 15) + t->lnD2a[i]);
    } else if (u > 32768) {
      const MInt64 ax = (l->d1x - x) >> 5;
      w = WeightOfD2(((ax * ax) >> 15) + t->lnD2b[i]);
    } else {
      w = AcrossWeight(s);
    }
    AddLineMove(l, x, y, u, s, w, &Sx, &Sy, &W);
  }
  const MInt64 B = t->border + EdgeWeight(x >> 15) + EdgeWeight((ctx->lRightQ - x) >> 15);
  MapQuotients(x, y, Sx, Sy, B + W, ox, oy);
}

// The tuned twin of SampleRow on YUYV images, chosen once.
const SampleChunkyRowFn s_sampleTuned = SampleChunkyRowTuned();

// Samples a row: through the tuned twin where it takes the images, from the first even column.
template <Lay L>
inline void SampleRowOf(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos,
                        SampleChunkyRowFn tuned) {
  if constexpr (L == Lay::Chunky) {
    if (tuned && !(x0 & 1)) {
      tuned(s, d, y, x0, x1, pos);
      return;
    }
  }
  SampleRow<L>(s, d, y, x0, x1, pos);
}

// The tuned twin of the map's evaluations along a row, chosen once.
const MapColumnsFn s_mapTuned = MapColumnsTuned();

// Source positions of one mapped row: the map is evaluated at x0 and every second column up to x1
// (eight evaluations at a time through the tuned twin, when given); each column between two
// evaluated ones takes the mean of their positions.
void MapRow(const IygTransformContext *ctx, const PointPairAA *pts, const LinePairAA *lines, MLong y, MLong x0,
            MLong x1, MLong *pos, MapColumnsFn tuned) {
  MapRowTerms t;
  const bool terms = PrepareRow(ctx, pts, lines, y << 15, &t);
  MLong x = x0;
  if (terms && tuned)
    for (; x + 14 <= x1; x += 16) tuned(ctx, &t, x, pos + 2 * (x - x0));
  for (; x <= x1; x += 2) {
    MLong *p = pos + 2 * (x - x0);
    if (terms)
      MapAt(ctx, &t, x << 15, &p[0], &p[1]);
    else
      iygTransformAPoint(ctx, pts, lines, &p[0], &p[1], x << 15, y << 15);
  }
  for (x = x0 + 2; x <= x1; x += 2) {
    MLong *p = pos + 2 * (x - x0);
    p[-2] = (p[-4] + p[0]) >> 1;
    p[-1] = (p[-3] + p[1]) >> 1;
  }
}

// Warps the box: columns x0 = 2 .. x1 - 1 with x1 = (width - 3) rounded down to even, rows from 3 to
// the last odd row not beyond height - 3. Every second row is mapped; the row between two mapped
// rows takes the means of their positions.
template <Lay L>
void WarpBox(const IygTransformContext *ctx, const PointPairAA *pts, const LinePairAA *lines, MLong *bufA,
             MLong *bufB, MLong *bufMid) {
  const View s{ctx->pSrc0, ctx->lSrcPitch0, ctx->pSrc1, ctx->pSrc2, ctx->lSrcPitch1, ctx->lSrcPitch2,
               ctx->lWidth, ctx->lHeight};
  const View d{ctx->pDst0, ctx->lDstPitch0, ctx->pDst1, ctx->pDst2, ctx->lDstPitch1, ctx->lDstPitch2,
               ctx->lDstWidth, ctx->lDstHeight};
  const MLong w = ctx->lWidth, h = ctx->lHeight;
  const MLong x0 = 2, x1 = (w - 3) & ~1;
  if (x1 <= x0) return;
  const MLong n = 2 * (x1 - x0 + 1);
  const SampleChunkyRowFn tuned = L == Lay::Chunky && SampleChunkyTunedFits(s, d) ? s_sampleTuned : nullptr;
  MLong *prev = bufA, *cur = bufB;
  for (MLong r = 3; r <= h - 3; r += 2) {
    MapRow(ctx, pts, lines, r, x0, x1, cur, s_mapTuned);
    if (r > 3) {
      for (MLong k = 0; k < n; ++k) bufMid[k] = (prev[k] + cur[k]) >> 1;
      SampleRowOf<L>(s, d, r - 1, x0, x1, bufMid, tuned);
    }
    SampleRowOf<L>(s, d, r, x0, x1, cur, tuned);
    MLong *t = prev;
    prev = cur;
    cur = t;
  }
}

// The prepared pairs of a box (false, with those made so far, when the pool runs out).
bool PreparePairs(MHandle mem, const IygRegionBox *box, PointPairAA **ptsOut, LinePairAA **linesOut) {
  PointPairAA *&pts = *ptsOut;
  LinePairAA *&lines = *linesOut;
  bool ok = true;
  for (const IygPointPair *p = box->pPoints; p && ok; p = p->next) {
    PointPairAA *a = (PointPairAA *)MMemAlloc(mem, sizeof(PointPairAA));
    if (!a) {
      ok = false;
      break;
    }
    a->sx = p->sx << 15;
    a->sy = p->sy << 15;
    a->dx = p->dx << 15;
    a->dy = p->dy << 15;
    a->mx = p->sx - p->dx;
    a->my = p->sy - p->dy;
    a->next = pts;
    pts = a;
  }
  for (const IygLinePair *l = box->pLines; l && ok; l = l->next) {
    LinePairAA *a = (LinePairAA *)MMemAlloc(mem, sizeof(LinePairAA));
    if (!a) {
      ok = false;
      break;
    }
    const MLong px = l->sx1 - l->sx0, py = l->sy1 - l->sy0;
    const MLong qx = l->dx1 - l->dx0, qy = l->dy1 - l->dy0;
    a->s0x = l->sx0 << 15;
    a->s0y = l->sy0 << 15;
    a->s1x = l->sx1 << 15;
    a->s1y = l->sy1 << 15;
    a->d0x = l->dx0 << 15;
    a->d0y = l->dy0 << 15;
    a->d1x = l->dx1 << 15;
    a->d1y = l->dy1 << 15;
    const MLong Ls = IYG_LENTH(px << 15, py << 15);
    a->mx = IYG_Divide(-(py << 15), Ls);
    a->my = IYG_Divide(px << 15, Ls);
    const MInt64 qx3 = ((MInt64)qx << 15) >> 3, qy3 = ((MInt64)qy << 15) >> 3;
    const MLong q2 = (MLong)(((qy3 * qy3) >> 15) + ((qx3 * qx3) >> 15));
    a->ux = IYG_Divide(qx << 15, q2) >> 2;
    a->uy = IYG_Divide(qy << 15, q2) >> 2;
    const MLong Lq = IYG_LENTH(qx << 15, qy << 15);
    a->nx = IYG_Divide(-(qy << 15), Lq);
    a->ny = IYG_Divide(qx << 15, Lq);
    a->px = px;
    a->py = py;
    a->next = lines;
    lines = a;
  }
  return ok;
}

}  // namespace

namespace iyg {

void MapAtColumn(const IygTransformContext *ctx, const MapRowTerms *t, MLong x, MLong *ox, MLong *oy) {
  MapAt(ctx, t, x, ox, oy);
}

void SampleChunkyColumns(const View &s, const View &d, MLong y, MLong x0, MLong x1, const MLong *pos) {
  SampleRow<Lay::Chunky>(s, d, y, x0, x1, pos);
}

bool SampleChunkyTunedFits(const View &s, const View &d) {
  if (s.w < 2 || (s.w & 1) || s.h < 1 || d.h < 1 || s.pitch0 < 2 * s.w || d.pitch0 < 2 * d.w ||
      (MInt64)s.pitch0 * s.h >= ((MInt64)1 << 31))
    return false;
  // The destination's bytes lie wholly before or after the source's.
  const uintptr_t s0 = (uintptr_t)s.p0, s1 = s0 + (uintptr_t)s.pitch0 * (s.h - 1) + 2 * s.w;
  const uintptr_t d0 = (uintptr_t)d.p0, d1 = d0 + (uintptr_t)d.pitch0 * (d.h - 1) + 2 * d.w;
  return d1 <= s0 || s1 <= d0;
}

}  // namespace iyg

extern "C" {

void iygSampleRowYUYVWith(MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst, MLong dstPitch, MLong y,
                          MLong x0, MLong x1, const MLong *pos, MLong tuned) {
  const View s{src, srcPitch, nullptr, nullptr, 0, 0, width, height};
  const View d{dst, dstPitch, nullptr, nullptr, 0, 0, width, height};
  SampleRowOf<Lay::Chunky>(s, d, y, x0, x1, pos, tuned && SampleChunkyTunedFits(s, d) ? s_sampleTuned : nullptr);
}

MLong iygSampleRowTunedExists(void) { return s_sampleTuned != nullptr; }

MRESULT iygMapRowWith(MHandle mem, const IygTransformContext *ctx, const IygRegionBox *box, MLong y, MLong x0,
                      MLong x1, MLong *pos, MLong tuned) {
  PointPairAA *pts = nullptr;
  LinePairAA *lines = nullptr;
  const bool ok = PreparePairs(mem, box, &pts, &lines);
  if (ok) MapRow(ctx, pts, lines, y, x0, x1, pos, tuned ? s_mapTuned : nullptr);
  FreePrepared(mem, pts, lines);
  return ok ? MOK : MERR_NO_MEMORY;
}

MLong iygMapRowTunedExists(void) { return s_mapTuned != nullptr; }

void iygInitFaceParams(IygFaceParams *rec, MLong n, MPOINT *pts, MLong intensity, const MRECT *region) {
  const MPOINT &A = pts[0], &B = pts[1], &M = pts[2], &N = pts[3];
  rec->pPoints = pts;
  rec->lPointNum = n;
  rec->lEyeMouth = ((M.y + N.y + 1) >> 1) - ((A.y + B.y + 1) >> 1);
  rec->lR0 = rec->lR1 = (MLong)(((MInt64)rec->lEyeMouth * 9830 + 16384) >> 15);
  rec->lMouthW = N.x - M.x;
  rec->lEyeW0 = pts[6].x - A.x;   // K3 - A
  rec->lEyeW1 = B.x - pts[7].x;   // B - K4
  rec->lBrowW0 = pts[5].x - pts[4].x;  // K2 - K1
  rec->lBrowW1 = pts[8].x - pts[9].x;  // K6 - K5
  rec->rcLeft = region->left;
  rec->rcTop = region->top;
  rec->rcRight = region->right;
  rec->rcBottom = region->bottom;
  rec->pBoxes = nullptr;
  rec->lStrength = IYG_Divide((2 * intensity) << 15, 100 << 15);
}

MRESULT iygAddPointPair(MHandle mem, IygPointPair **head, MLong sx, MLong sy, MLong dx, MLong dy) {
  IygPointPair *p = (IygPointPair *)MMemAlloc(mem, sizeof(IygPointPair));
  if (!p) return MERR_NO_MEMORY;
  p->sx = sx;
  p->sy = sy;
  p->dx = dx;
  p->dy = dy;
  p->next = *head;
  *head = p;
  return MOK;
}

MRESULT iygAddLinePair(MHandle mem, IygLinePair **head, const MLong src[4], const MLong dst[4]) {
  IygLinePair *p = (IygLinePair *)MMemAlloc(mem, sizeof(IygLinePair));
  if (!p) return MERR_NO_MEMORY;
  p->sx0 = src[0];
  p->sy0 = src[1];
  p->sx1 = src[2];
  p->sy1 = src[3];
  p->dx0 = dst[0];
  p->dy0 = dst[1];
  p->dx1 = dst[2];
  p->dy1 = dst[3];
  p->next = *head;
  *head = p;
  return MOK;
}

void iygFreeRegionBox(MHandle mem, IygRegionBox *b) {
  for (IygPointPair *p = b->pPoints; p;) {
    IygPointPair *n = p->next;
    MMemFree(mem, p);
    p = n;
  }
  for (IygLinePair *l = b->pLines; l;) {
    IygLinePair *n = l->next;
    MMemFree(mem, l);
    l = n;
  }
  MMemFree(mem, b);
}

void iygReleaseExpRegion(MHandle mem, IygFaceParams *rec) {
  if (!rec) return;
  IygRegionBox *b = rec->pBoxes;
  while (b) {
    IygRegionBox *nb = b->next;
    iygFreeRegionBox(mem, b);
    b = nb;
  }
  rec->pBoxes = nullptr;
}

/* region: working region (left, top, right, bottom), grown in place by the cheek kinds. yc: the
 * cheek's level for kinds 6 and 7. */
void iygCreateRegionBox(MLong *R, const MPOINT *P, MLong kind, MLong yc, IygRegionBox *box) {
  const MPOINT &A = P[0], &B = P[1], &M = P[2], &N = P[3];
  const MPOINT &K3 = P[6], &K4 = P[7], &K9 = P[10], &K11 = P[11];
  MLong left, top, right, bottom;
  if (kind == 3) {
    const MLong xmin = MinL(MinL(M.x, N.x), MinL(K9.x, K11.x)), xmax = MaxL(MaxL(M.x, N.x), MaxL(K9.x, K11.x));
    const MLong half = (xmax + 1 - xmin) >> 1;
    const MLong v = (MLong)(((MInt64)9830 * (((M.y + N.y + 1) >> 1) - ((A.y + B.y + 1) >> 1)) + 16384) >> 15);
    left = xmin - half / 2;
    right = xmax + half / 2;
    top = MinL(MinL(M.y, N.y), MinL(K9.y, K11.y)) - v;
    bottom = MaxL(MaxL(M.y, N.y), MaxL(K9.y, K11.y)) + v;
  } else {
    const bool first = kind == 6;
    const MPOINT &C = first ? M : N;             // mouth corner of this side
    const MPOINT &S = first ? P[14] : P[15];     // nose point of this side
    const MLong X = first ? P[16].x : P[17].x;   // face outline x of this side
    const MLong xmin = MinL(MinL(C.x, X), S.x), xmax = MaxL(MaxL(C.x, X), S.x);
    const MLong w = xmax + 1 - xmin, e = (w / 2) / 3;
    const MLong mid = (P[12].x + P[13].x + P[15].x + P[14].x + 2) / 4;
    const MLong t = C.y - yc;
    if (first) {
      left = xmin - e;
      right = MinL(xmax + e, mid);
      top = MaxL(MinL(MinL(yc, C.y), S.y) - t, (A.y + K3.y) / 2);
    } else {
      left = MaxL(xmin - e, mid);
      right = xmax + e;
      top = MaxL(MinL(MinL(yc, C.y), S.y) - t, (B.y + K4.y) / 2);
    }
    bottom = MinL(MaxL(MaxL(yc, C.y), S.y) + t / 3, C.y);
    R[0] = MinL(R[0], left);
    R[1] = MinL(R[1], top);
    R[2] = MaxL(R[2], right);
    R[3] = MaxL(R[3], bottom);
  }
  const MLong l = MaxL(left, R[0]), t = MaxL(top, R[1]);
  box->left = (l + 1) & ~1;
  box->top = (t + 1) & ~1;
  box->right = MinL(MaxL(right, l + 1), R[2]) & ~1;
  box->bottom = MinL(MaxL(bottom, t + 1), R[3]) & ~1;
  box->pPoints = nullptr;
  box->pLines = nullptr;
  box->next = nullptr;
}

static void AppendBox(IygFaceParams *rec, IygRegionBox *box) {
  IygRegionBox **pp = &rec->pBoxes;
  while (*pp) pp = &(*pp)->next;
  *pp = box;
}

MRESULT iygGetExpression(MHandle mem, IygFaceParams *rec, MDWord mode, const MLong *groupFlags) {
  if (!rec || !rec->pPoints) return MERR_INVALID_PARAM;
  if (mode == IYG_MODE_NOSE_HIGHLIGHT) return iygGetNoseBox(mem, rec);
  if (mode != IYG_MODE_SMILE && mode != IYG_MODE_CHEEK_UP) return MERR_UNSUPPORTED;
  const MPOINT *P = rec->pPoints;
  const MPOINT &M = P[2], &N = P[3];
  MLong R[4] = {rec->rcLeft, rec->rcTop, rec->rcRight, rec->rcBottom};
  if (mode == IYG_MODE_SMILE) {
    if (groupFlags && !groupFlags[2]) return MOK;  // collapsed mouth: the face stays as it is
    IygRegionBox *box = (IygRegionBox *)MMemAlloc(mem, sizeof(IygRegionBox));
    if (!box) return MERR_NO_MEMORY;
    iygCreateRegionBox(R, P, 3, 0, box);
    const MLong r = rec->lR0;
    const MLong d = (MLong)((((((MInt64)(MLong)(r * 10922) * rec->lStrength) >> 15) + 16384) >> 15) / 2);
    iygAddPointPair(mem, &box->pPoints, M.x, M.y, M.x - d, M.y - d);
    iygAddPointPair(mem, &box->pPoints, N.x, N.y, N.x + d, N.y - d);
    AppendBox(rec, box);
    return MOK;
  }
  const MLong h = MaxL((MLong)((MInt64)rec->lEyeMouth * rec->lStrength / 655360), 1);
  for (int side = 0; side < 2; ++side) {
    const bool first = side == 0;
    const MPOINT &S = first ? P[14] : P[15];
    const MPOINT &L = first ? P[12] : P[13];
    const MPOINT &C = first ? M : N;
    const MLong yc = (S.y + L.y) / 2;
    const MLong X = first ? P[16].x : P[17].x;
    const MLong g = first ? S.x - X : X - S.x;
    IygRegionBox *box = (IygRegionBox *)MMemAlloc(mem, sizeof(IygRegionBox));
    if (!box) return MERR_NO_MEMORY;
    iygCreateRegionBox(R, P, first ? 6 : 7, yc, box);
    const MLong y1 = yc + (C.y - yc) / 3;
    const MLong a = first ? X + g / 4 : X - g / 4, b = first ? X + (3 * g) / 4 : X - (3 * g) / 4;
    const MLong src[4] = {a, y1, b, y1}, dst[4] = {a, y1 - h, b, y1 - h};
    iygAddLinePair(mem, &box->pLines, src, dst);
    const MLong p0 = first ? X + g / 8 : X - g / 8, p1 = first ? S.x - g / 8 : S.x + g / 8;
    iygAddPointPair(mem, &box->pPoints, p0, yc, p0, yc - h / 2);
    iygAddPointPair(mem, &box->pPoints, p1, yc, p1, yc - h / 2);
    AppendBox(rec, box);
  }
  rec->rcLeft = R[0];
  rec->rcTop = R[1];
  rec->rcRight = R[2];
  rec->rcBottom = R[3];
  return MOK;
}

void iygInitTransform(IygTransformContext *ctx, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst, MLong x,
                      MLong y) {
  const MLong keepI = ctx->lIntensity, keepG = ctx->lEyeGap;
  MMemSet(ctx, 0, sizeof(*ctx));
  ctx->lIntensity = keepI;
  ctx->lEyeGap = keepG;
  ctx->lOrgX = x;
  ctx->lOrgY = y;
  ctx->lWidth = src->i32Width;
  ctx->lHeight = src->i32Height;
  ctx->lRightQ = ctx->lRightQ2 = src->i32Width << 15;
  ctx->lBottomQ = ctx->lBottomQ2 = src->i32Height << 15;
  ctx->dwFormat = src->u32PixelArrayFormat;
  const ASVLOFFSCREEN *d = dst ? dst : src;
  ctx->lDstWidth = d->i32Width;
  ctx->lDstHeight = d->i32Height;
  ctx->pSrc0 = src->ppu8Plane[0];
  ctx->lSrcPitch0 = src->pi32Pitch[0];
  ctx->pSrc1 = src->ppu8Plane[1];
  ctx->pSrc2 = src->ppu8Plane[2];
  ctx->lSrcPitch1 = src->pi32Pitch[1];
  ctx->lSrcPitch2 = src->pi32Pitch[2];
  ctx->pDst0 = d->ppu8Plane[0];
  ctx->lDstPitch0 = d->pi32Pitch[0];
  ctx->pDst1 = d->ppu8Plane[1];
  ctx->pDst2 = d->ppu8Plane[2];
  ctx->lDstPitch1 = d->pi32Pitch[1];
  ctx->lDstPitch2 = d->pi32Pitch[2];
}

void iygTransformAPoint(const IygTransformContext *ctx, const void *ptsV, const void *linesV, MLong *ox, MLong *oy,
                        MLong x, MLong y) {
  MInt64 W = 0, Sx = 0, Sy = 0;
  for (const PointPairAA *p = (const PointPairAA *)ptsV; p; p = p->next) {
    const MLong w = Weight(x - p->dx, y - p->dy);
    W += w;
    if (p->mx) Sx += (MInt64)p->mx * w;
    if (p->my) Sy += (MInt64)p->my * w;
  }
  for (const LinePairAA *l = (const LinePairAA *)linesV; l; l = l->next) {
    const MLong ex = (x - l->d0x) >> 15, ey = (y - l->d0y) >> 15;
    const MLong u = (MLong)(((MInt64)l->uy * ey + (MInt64)l->ux * ex) >> 4);
    const MLong s = (MLong)((MInt64)l->ny * ey + (MInt64)l->nx * ex);
    MLong w;
    if (u < 0)
      w = Weight(x - l->d0x, y - l->d0y);
    else if (u > 32768)
      w = Weight(l->d1x - x, l->d1y - y);
    else
      w = AcrossWeight(s);
    AddLineMove(l, x, y, u, s, w, &Sx, &Sy, &W);
  }
  // The border carries no displacement: its weight grows steeply towards the four box edges.
  MInt64 B = 2052;
  const MLong dist[4] = {x >> 15, (ctx->lRightQ - x) >> 15, y >> 15, (ctx->lBottomQ - y) >> 15};
  for (MLong dd : dist) B += EdgeWeight(dd);
  MapQuotients(x, y, Sx, Sy, B + W, ox, oy);
}

MRESULT iygDoTransform(MHandle mem, IygTransformContext *ctx, IygRegionBox *box) {
  if (!ctx || !box) return MOK;
  PointPairAA *pts = nullptr;
  LinePairAA *lines = nullptr;
  const bool ok = PreparePairs(mem, box, &pts, &lines);
  // Two alternating rows of mapped positions and the row of their means.
  const MLong rowLongs = 2 * (ctx->lWidth + 2);
  MLong *bufA = ok ? (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * 3 * rowLongs) : nullptr;
  if (ok && bufA) {
    MLong *bufB = bufA + rowLongs, *bufMid = bufB + rowLongs;
    switch (ctx->dwFormat) {
      case ASVL_PAF_YUYV: WarpBox<Lay::Chunky>(ctx, pts, lines, bufA, bufB, bufMid); break;
      case ASVL_PAF_YVYU: WarpBox<Lay::ChunkySwap>(ctx, pts, lines, bufA, bufB, bufMid); break;
      case ASVL_PAF_I420:
      case ASVL_PAF_YV12: WarpBox<Lay::Planar420>(ctx, pts, lines, bufA, bufB, bufMid); break;
      case ASVL_PAF_I422H: WarpBox<Lay::Planar422>(ctx, pts, lines, bufA, bufB, bufMid); break;
      case ASVL_PAF_NV12: WarpBox<Lay::LP420>(ctx, pts, lines, bufA, bufB, bufMid); break;
      case ASVL_PAF_LPI422H: WarpBox<Lay::LP422>(ctx, pts, lines, bufA, bufB, bufMid); break;
      default: break;
    }
  }
  MMemFree(mem, bufA);
  FreePrepared(mem, pts, lines);
  return MOK;
}

}  // extern "C"
