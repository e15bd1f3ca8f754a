/* The blemish mask of a face: on a reduced copy of the face area (about 300 pixels wide for large
 * faces) everything that is not plain skin is masked out (eyes, brows, mouth, nose, below the chin,
 * near long edges such as hair and wrinkles); small dark round spots are found by matching a mole
 * profile, grown into regions, and the small compact ones kept. Values: 0 not usable, 100
 * blemish, 255 clean skin. */
#include <math.h>

#include "gt31_blemish.h"

namespace {

inline MLong Abs(MLong v) { return v < 0 ? -v : v; }
inline MLong Min(MLong a, MLong b) { return a < b ? a : b; }
inline MLong Max(MLong a, MLong b) { return a > b ? a : b; }
inline MLong Clamp(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* Orientation of the face from its eye points: 1 upright, 2 turned 90 degrees, 3 turned 270
 * degrees, 4 upside down. */
MLong Orientation(const FacePointList *keys) {
  if (keys == nullptr || keys->pPoints == nullptr || keys->lPointNum < 16) return 1;
  const MPOINT *k = keys->pPoints;
  MLong c1x = (k[0].x + k[1].x) / 2, c1y = (k[0].y + k[1].y) / 2;
  MLong c2x = (k[2].x + k[3].x) / 2, c2y = (k[2].y + k[3].y) / 2;
  if (Abs(c2x - c1x) < Abs(c2y - c1y)) return c1y < c2y ? 2 : 3;
  return c1x < c2x ? 1 : 4;
}

bool InFrame(const MPOINT &p, MLong w, MLong h) { return p.x >= 0 && p.y >= 0 && p.x < w && p.y < h; }

/* Cuts a diamond along the segment a-b, len wide across it, out of the skin. A diamond whose side
 * corner leaves the frame (an eye or the nose cut by the photo's edge) has its corners clamped to
 * the frame, as a brow's are, so that the part of it inside is cut out and the rest of the face
 * is still cleaned. */
void CutDiamond(MByte *S, MLong sp, MLong w, MLong h, const MPOINT &a, const MPOINT &b, MLong len) {
  MPOINT P, Q;
  GT31vPerpendPoint(a.x, a.y, b.x, b.y, &P, &Q, len);
  MPOINT poly[4] = {a, P, b, Q};
  if (!InFrame(P, w, h) || !InFrame(Q, w, h))
    for (MPOINT &p : poly) p = {Clamp(p.x, 0, w - 1), Clamp(p.y, 0, h - 1)};
  GT31vFillMultiPolygon(S, sp, w, h, poly, 4, 0);
}

/* Cuts a brow: its segment lengthened by an eighth at each end, an eighth of that as wide on each
 * side, clamped to the frame. */
void CutBrow(MByte *S, MLong sp, MLong w, MLong h, const MPOINT &k4, const MPOINT &k5) {
  MLong ex = (k5.x - k4.x) / 8, ey = (k5.y - k4.y) / 8;
  MPOINT A = {k4.x - ex, k4.y - ey}, Z = {k5.x + ex, k5.y + ey};
  MLong a = (Z.x - A.x) / 8, b = (Z.y - A.y) / 8;
  MPOINT poly[4] = {{A.x + b, A.y - a}, {Z.x + b, Z.y - a}, {Z.x - b, Z.y + a}, {A.x - b, A.y + a}};
  for (MPOINT &p : poly) p = {Clamp(p.x, 0, w - 1), Clamp(p.y, 0, h - 1)};
  GT31vFillMultiPolygon(S, sp, w, h, poly, 4, 0);
}

/* Cuts eyes, brows, mouth, nose and everything below the chin out of the skin (key points in
 * working coordinates). */
MLong CutFeatures(MByte *S, MLong sp, MLong w, MLong h, const MPOINT *k) {
  CutDiamond(S, sp, w, h, k[0], k[1], GT31vDistance1L(k[0].x, k[0].y, k[1].x, k[1].y) / 2);
  CutDiamond(S, sp, w, h, k[2], k[3], GT31vDistance1L(k[2].x, k[2].y, k[3].x, k[3].y) / 2);
  CutBrow(S, sp, w, h, k[4], k[5]);
  CutBrow(S, sp, w, h, k[6], k[7]);
  GT31vFillMultiPolygon(S, sp, w, h, k + 8, 4, 0);
  MLong gx = (k[8].x - k[10].x) / 4, gy = (k[8].y - k[10].y) / 4;
  MPOINT An = {k[12].x + gx, k[12].y + gy}, Bn = {k[12].x - gx, k[12].y - gy};
  CutDiamond(S, sp, w, h, An, Bn, GT31vDistance1L(An.x, An.y, Bn.x, Bn.y) / 4);
  MLong u = Bn.x - k[13].x, v = k[13].y - Bn.y;
  MPOINT M = {k[15].x - v / 8, k[15].y - u / 8};
  MLong hx = (k[13].x - k[14].x) / 2, hy = (k[13].y - k[14].y) / 2;
  MPOINT Qa = {M.x + hx, M.y + hy}, Qb = {M.x - hx, M.y - hy};
  MInt64 A = Qa.y - Qb.y, B = Qb.x - Qa.x, C = static_cast<MInt64>(Qa.y) * Qb.x - static_cast<MInt64>(Qa.x) * Qb.y;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (A * x + B * y > C) S[y * sp + x] = 0;
  return ZGT_OK;
}

/* Spots on the bridge of the nose, between the eyes, are no blemishes: a band along the line
 * through the inner eye points, reaching down towards the nose, within half the eyes' distance of
 * the nose point. Squares in 64 bits (the line's values pass 2^16 on large frames). */
void ClearNoseBridge(MByte *B, MLong bp, MLong w, MLong h, const MPOINT *k) {
  MInt64 dx = k[1].x - k[2].x, dy = k[1].y - k[2].y, D2 = dx * dx + dy * dy;
  MInt64 dist = 0;
  while ((dist + 1) * (dist + 1) <= D2) ++dist;
  MInt64 t = dist > 5 ? 6 : (dist + 1) >> 1;
  MInt64 a = k[2].y - k[1].y, b = k[1].x - k[2].x;
  MInt64 c = static_cast<MInt64>(k[1].y) * k[2].x - static_cast<MInt64>(k[1].x) * k[2].y;
  MInt64 thr = a * k[12].x + b * k[12].y + c - dist * t;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MInt64 ex = x - k[12].x, ey = y - k[12].y, F = a * x + b * y + c;
      if (4 * (ex * ex + ey * ey) <= D2 && F * F <= thr * thr) B[y * bp + x] = 128;
    }
}

}  // namespace

MLong GT31BlemishKeyPoints(const FacePointList *points, MPOINT *keys) {
  static const MLong k95[16] = {39, 45, 51, 57, 19, 24, 29, 34, 75, 78, 81, 84, -1, 3, 15, 9};
  static const MLong k16[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};
  const MPOINT *p = points->pPoints;
  if (points->lPointNum == 95) {
    for (int i = 0; i < 16; ++i)
      keys[i] = k95[i] >= 0 ? p[k95[i]] : MPOINT{(p[67].x + p[70].x + 1) / 2, (p[67].y + p[70].y + 1) / 2};
    return ZGT_OK;
  }
  if (points->lPointNum == 16) {
    for (int i = 0; i < 16; ++i) keys[i] = p[k16[i]];
    return ZGT_OK;
  }
  return ZGT_ERR_POINT_COUNT;
}

MRECT *GT31ExtendFaceRect(MRECT *out, const MRECT *face, MLong W, MLong H, MLong f) {
  MLong w = face->right - face->left;
  MLong d = static_cast<MLong>(((92668LL * w) >> 16) / 2 - w / 2) / 2;
  MLong u = 4 * f;
  MRECT r;
  r.left = (Max(face->left - d, 0) / u) * u;
  r.top = (Max(face->top - d, 0) / u) * u;
  r.right = ((u - 1 + Min(face->right + d, W)) / u) * u;
  r.bottom = ((u - 1 + Min(face->bottom + d, H)) / u) * u;
  if (r.right > W) r.right = W;
  if (r.bottom > H) r.bottom = H;
  *out = r;
  return out;
}

void GT31Threshold(const MByte *src, MLong sp, MLong w, MLong h, MByte *dst, MLong dp, MLong thr) {
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) dst[y * dp + x] = src[y * sp + x] > thr ? 255 : 0;
}

MLong GT31ExcludeCandidates(MHandle, MByte *dst, MLong dp, const MByte *src, MLong sp, MLong value, MLong x0,
                            MLong y0, MLong w, MLong h) {
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      if (src[y * sp + x] == value) dst[(y0 + y) * dp + x0 + x] = 255;
  return ZGT_OK;
}

MLong GT31SoftThres(MHandle mem, MByte *map, MLong pitch, MLong w, MLong h, MPOINT *stack, MLong capacity,
                    MLong high, MLong low, MLong percent, MLong fill) {
  MPOINT *seeds = static_cast<MPOINT *>(GT31JMemAlloc(mem, 1024 * static_cast<MLong>(sizeof(MPOINT))));
  MByte *values = static_cast<MByte *>(GT31JMemAlloc(mem, 1024));
  if (seeds == nullptr || values == nullptr) {
    if (seeds) GT31JMemFree(mem, seeds);
    if (values) GT31JMemFree(mem, values);
    return ZGT_ERR_NO_MEMORY;
  }
  MLong n = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte *p = map + y * pitch + x;
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        *p = 128;
        continue;
      }
      MLong v = *p;
      if (v > high) {
        if (n < 1024 && v >= p[-1] && v >= p[1] && v >= p[-pitch] && v >= p[pitch]) {
          seeds[n] = {x, y};
          values[n++] = static_cast<MByte>(v);
        }
      } else if (v < low) {
        *p = 128;
      }
    }
  for (MLong i = 0; i < n; ++i) {
    MLong m = i;
    for (MLong j = i + 1; j < n; ++j)
      if (values[j] < values[m]) m = j;
    MPOINT s = seeds[i];
    MByte v = values[i];
    seeds[i] = seeds[m];
    values[i] = values[m];
    seeds[m] = s;
    values[m] = v;
  }
  for (MLong i = n - 1; i >= 0; --i) {
    MLong v = values[i];
    MLong q = ((v - high) * 10) / (high - 256);
    MLong k = ((q + percent) * 256 + 50) / 100;
    MLong t = Max((v * k + 128) >> 8, low);
    if (t <= 128) continue;
    MLong top = 0;
    stack[top++] = seeds[i];
    while (top > 0) {
      MLong at = --top;
      MPOINT p = stack[at];
      if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h || at >= capacity - 4) continue;
      map[p.y * pitch + p.x] = static_cast<MByte>(fill);
      const MPOINT nb[4] = {{p.x, p.y + 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}};
      for (const MPOINT &q2 : nb)
        if (q2.x >= 0 && q2.y >= 0 && q2.x < w && q2.y < h && map[q2.y * pitch + q2.x] >= t) stack[top++] = q2;
    }
  }
  GT31JMemFree(mem, seeds);
  GT31JMemFree(mem, values);
  return ZGT_OK;
}

MLong GT31CreateBlemishMask(MHandle mem, const GT31Image *src, const GT31Mask *mask, const MRECT *faces,
                            FacePointList *keys, MLong n, GT31BlemishMask *out) {
  if (n < 1) return ZGT_ERR_NULL;
  GT31JMemSet(out, 0, sizeof *out);
  if (mask->lWidth < 1 || src->lWidth < mask->lWidth) return ZGT_ERR_SIZE;
  MLong orientation = Orientation(&keys[0]);
  MLong f = static_cast<MLong>(static_cast<MDWord>(src->lWidth) / static_cast<MDWord>(mask->lWidth));
  MRECT R;
  GT31ExtendFaceRect(&R, &faces[0], src->lWidth, src->lHeight, f);
  out->rect = R;
  MLong fw = faces[0].right - faces[0].left, fh = faces[0].bottom - faces[0].top;
  if (fw < 151 && fh < 151) return ZGT_OK;
  // At most 300 working pixels across; a face narrower than that is worked at its own size, never
  // enlarged (a narrow, tall face would otherwise get a working frame larger than its area).
  MLong scale = fw < 301 && fh < 301 ? 0x10000 : Max(static_cast<MLong>((static_cast<MInt64>(fw) << 16) / 300), 0x10000);
  for (MLong i = 1; i < n; ++i) {
    MRECT e;
    GT31ExtendFaceRect(&e, &faces[i], src->lWidth, src->lHeight, f);
    GT31RectUnion(&R, &R, &e);
  }
  MLong RW = R.right - R.left, RH = R.bottom - R.top;
  MLong Wk = static_cast<MLong>((static_cast<MInt64>(RW) << 16) / scale);
  MLong Hk = static_cast<MLong>((static_cast<MInt64>(RH) << 16) / scale);
  out->rect = R;
  out->lScale = scale;
  if (Wk < 8 || Hk < 8) {
    out->lScale = 0;
    return ZGT_OK;
  }
  GT31Mask T = {}, S = {}, B = {};
  GT31Block Y = {}, G = {};
  MByte *D = nullptr, *E = nullptr;
  MPOINT *stack = nullptr;
  MLong dp = (Wk + 3) & ~3, cap = (Wk * Hk) >> 6;
  MLong rc = ZGT_OK;
  auto step = [&](MLong r) {
    if (rc == ZGT_OK) rc = r;
    return rc == ZGT_OK;
  };
  // The face's skin at the engine's reduced size, thresholded, enlarged to the working frame.
  MLong tx = R.left / f, ty = R.top / f;
  MLong tw = Min(RW / f, mask->lWidth - tx), th = Min(RH / f, mask->lHeight - ty);
  if (step(tw < 1 || th < 1 ? ZGT_ERR_SIZE : ZGT_OK) && step(GT31MaskCreate(mem, &T, tw, th))) {
    GT31Threshold(mask->pData + ty * mask->lPitch + tx, mask->lPitch, tw, th, T.pData, T.lPitch, 50);
    T.rect = {0, 0, tw, th};
  }
  if (step(rc) && step(GT31B_Create(mem, &Y, GT31_SAMPLE_U8, Wk, Hk))) {
    GT31Image view = *src;
    GT31ImgOffset(&view, R.left, R.top);
    view.lWidth = RW;
    view.lHeight = RH;
    step(GT31ReduceImg2YCh(&view, Y.pData, Y.lPitch, Wk, Hk));
  }
  if (step(rc) && step(GT31MaskCreate(mem, &S, Wk, Hk))) {
    GT31Resize(T.pData, T.lPitch, tw, th, S.pData, S.lPitch, Wk, Hk, 0);
    S.rect = {0, 0, Wk, Hk};
  }
  for (MLong i = 0; i < n && rc == ZGT_OK; ++i) {
    MPOINT *k = keys[i].pPoints;
    if (k == nullptr) {
      rc = ZGT_ERR_SAMPLE;
      break;
    }
    for (int j = 0; j < 16; ++j) {
      k[j].x = static_cast<MLong>(static_cast<MInt64>(k[j].x - R.left) * Wk / RW);
      k[j].y = static_cast<MLong>(static_cast<MInt64>(k[j].y - R.top) * Wk / RW);
    }
    step(CutFeatures(S.pData, S.lPitch, Wk, Hk, k));
  }
  if (step(rc) && step(GT31B_Create(mem, &G, 0x20, Wk, Hk)) && step(GT31MaskCreate(mem, &B, Wk, Hk))) {
    D = static_cast<MByte *>(GT31JMemAlloc(mem, dp * Hk));
    E = static_cast<MByte *>(GT31JMemAlloc(mem, dp * Hk));
    stack = static_cast<MPOINT *>(GT31JMemAlloc(mem, Max(cap, 8) * static_cast<MLong>(sizeof(MPOINT))));
    step(D && E && stack ? ZGT_OK : ZGT_ERR_NO_MEMORY);
  }
  if (rc == ZGT_OK) {
    const MLong bp = B.lPitch;
    MByte *b = B.pData;
    if (step(GT31SobelCannyByMask(mem, Y.pData, Y.lPitch, S.pData, S.lPitch, D, dp, E, dp,
                                  reinterpret_cast<MWord *>(G.pData), G.lPitch, Wk, Hk)) &&
        step(GT31Dilate(mem, D, dp, Wk, Hk, 3, 3, 0)) && step(GT31Dilate(mem, E, dp, Wk, Hk, 3, 3, 2))) {
      GT31FilterBlob8Con(E, dp, Wk, Hk, stack, cap, 2, 1, 30, 50, orientation);
      if (step(GT31Dilate(mem, E, dp, Wk, Hk, 3, 3, 1))) {
        GT31ExcludeCandidates(mem, D, dp, E, dp, 1, 0, 0, Wk, Hk);
        if (step(GT31MoleMatch(mem, Y.pData, Y.lPitch, Wk, Hk, D, dp, b, bp, 18, 20, 8)) &&
            step(GT31SoftThres(mem, b, bp, Wk, Hk, stack, cap, 148, 133, 80, 0))) {
          MRECT e0;
          GT31ExtendFaceRect(&e0, &faces[0], src->lWidth, src->lHeight, f);
          MLong most = static_cast<MLong>((static_cast<MInt64>(e0.right - e0.left) * (e0.bottom - e0.top)) >> 10);
          GT31FilterBlob(b, bp, Wk, Hk, stack, cap, 0, 90, most, 50, orientation);
          ClearNoseBridge(b, bp, Wk, Hk, keys[0].pPoints);
          GT31FilterConnect2Mask(b, bp, Wk, Hk, S.pData, S.lPitch, Wk, Hk, 0, 0, stack, cap, 0, 90, 100, 50);
          for (MLong y = 0; y < Hk; ++y)
            for (MLong x = 0; x < Wk; ++x) {
              MByte &v = b[y * bp + x];
              if (S.pData[y * S.lPitch + x] == 0 || E[y * dp + x] == 1) v = 0;
              else if (v != 100) v = 255;
            }
        }
      }
    }
  }
  out->pMask = B.pData;
  out->lMaskPitch = B.lPitch;
  out->pGrad = reinterpret_cast<MWord *>(G.pData);
  out->lGradPitch = G.lPitch;
  GT31MaskRelease(mem, &T);
  GT31MaskRelease(mem, &S);
  GT31B_Release(mem, &Y);
  if (D) GT31JMemFree(mem, D);
  if (E) GT31JMemFree(mem, E);
  if (stack) GT31JMemFree(mem, stack);
  return rc;
}

void GT31ReleaseBlemishMask(MHandle mem, GT31BlemishMask *rec) {
  if (rec->pMask) GT31JMemFree(mem, rec->pMask);
  if (rec->pGrad) GT31JMemFree(mem, rec->pGrad);
  GT31JMemSet(rec, 0, sizeof *rec);
}
