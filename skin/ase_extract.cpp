// The skin extraction's entry: each face is cut out of the photograph with a margin on the side
// of its chin, shrunk to about 70 pixels of face width, turned upright, matted, turned back,
// enlarged by nearest neighbour and merged into the mask by the larger value per pixel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ase_base.h"

namespace {

inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }

// Everything one face holds while it is worked on; released on every path.
struct FaceWork {
  MHandle mem;
  SkinImage *small = nullptr, *upright = nullptr, *smallMask = nullptr, *turnedMask = nullptr;
  MPOINT *points = nullptr, *zonePoints = nullptr;
  explicit FaceWork(MHandle m) : mem(m) {}
  ~FaceWork() {
    if (zonePoints) MMemFree(mem, zonePoints);
    if (points) MMemFree(mem, points);
    release_img(mem, &turnedMask);
    release_img(mem, &smallMask);
    release_img(mem, &upright);
    release_img(mem, &small);
  }
};

inline int64_t Cross(MPOINT o, MPOINT a, MPOINT b) {
  return (int64_t)(a.x - o.x) * (b.y - o.y) - (int64_t)(a.y - o.y) * (b.x - o.x);
}

// Convex hull of n points, counter-clockwise in image coordinates (y down: clockwise on screen);
// returns its vertex count.
MLong ConvexHull(MPOINT *p, MLong n, MPOINT *hull) {
  std::sort(p, p + n, [](const MPOINT &a, const MPOINT &b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  MLong k = 0;
  for (MLong i = 0; i < n; ++i) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  for (MLong i = n - 2, low = k + 1; i >= 0; --i) {
    while (k >= low && Cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  return k > 1 ? k - 1 : k;
}

// Moves every vertex of a convex polygon `by` pixels away from its centre.
void GrowPolygon(MPOINT *p, MLong n, MLong by) {
  int64_t cx = 0, cy = 0;
  for (MLong k = 0; k < n; ++k) cx += p[k].x, cy += p[k].y;
  cx /= n, cy /= n;
  for (MLong k = 0; k < n; ++k) {
    const int64_t dx = p[k].x - cx, dy = p[k].y - cy;
    const int64_t len = (int64_t)std::sqrt((double)(dx * dx + dy * dy));
    if (len > 0) p[k] = MPOINT{(MLong)(p[k].x + dx * by / len), (MLong)(p[k].y + dy * by / len)};
  }
}

// Whether q lies inside the convex polygon (vertices in the hull's turn) or on its border.
bool InConvex(const MPOINT *p, MLong n, MPOINT q) {
  for (MLong k = 0; k < n; ++k)
    if (Cross(p[k], p[(k + 1) % n], q) < 0) return false;
  return true;
}

// Whether a cut-out is grey: at most one pixel in a hundred whose channels differ by more than 4.
bool IsGrey(const SkinImage *im) {
  int64_t coloured = 0;
  for (MLong y = 0; y < im->height; ++y)
    for (MLong x = 0; x < im->width; ++x) {
      const MByte *p = skin_px(im, x, y);
      const MLong hi = MaxL(p[0], MaxL(p[1], p[2])), lo = MinL(p[0], MinL(p[1], p[2]));
      coloured += hi - lo > 4;
    }
  return 100 * coloured <= (int64_t)im->width * im->height;
}

// On a grey photo the colour models cannot tell skin from a grey wall or a suit: the grab cut then
// carries the mask over them up to the cut-out's border. There the mask is held to the face and
// neck: the ellipse inscribed in the face's rectangle (so that a contour placed a little off still
// keeps the whole face) and the convex hull of the face's points with the brow points raised by 3
// tenths of the points' height (the forehead) and the jaw points lowered by as much (the neck),
// both grown by a sixteenth of the rectangle's width; without points the ellipse reaches 3 tenths
// of the rectangle's height lower. Upright cut-out coordinates.
void KeepFaceZone(SkinImage *mask, const MRECT &face, const MPOINT *pts, MLong count) {
  static const int k95Brows[12] = {19, 20, 21, 22, 23, 24, 29, 30, 31, 32, 33, 34};
  static const int k95Jaw[7] = {6, 7, 8, 9, 10, 11, 12};
  static const int k16Brows[4] = {1, 2, 5, 6}, k16Jaw[3] = {12, 13, 14};
  const bool withPoints = pts != nullptr && (count == 95 || count == 16);
  const MLong fw = face.right - face.left, fh = face.bottom - face.top, grow = fw / 16;
  // The ellipse in doubled coordinates, which keep its centre's half pixel.
  const MLong bottom = withPoints ? face.bottom : face.bottom + 3 * fh / 10;
  const int64_t cx2 = face.left + face.right, cy2 = face.top + bottom;
  const int64_t a2 = fw + 2 * grow, b2 = bottom - face.top + 2 * grow;
  if (a2 < 1 || b2 < 1) return;
  MPOINT zone[95 + 12 + 7], hull[95 + 12 + 7];
  MLong m = 0;
  if (withPoints) {
    MLong n = 0, y0 = pts[0].y, y1 = pts[0].y;
    for (MLong k = 0; k < count; ++k) y0 = MinL(y0, pts[k].y), y1 = MaxL(y1, pts[k].y), zone[n++] = pts[k];
    const MLong H = y1 - y0;
    const int *brows = count == 95 ? k95Brows : k16Brows, *jaw = count == 95 ? k95Jaw : k16Jaw;
    const int nb = count == 95 ? 12 : 4, nj = count == 95 ? 7 : 3;
    for (int k = 0; k < nb; ++k) zone[n++] = MPOINT{pts[brows[k]].x, pts[brows[k]].y - 3 * H / 10};
    for (int k = 0; k < nj; ++k) zone[n++] = MPOINT{pts[jaw[k]].x, pts[jaw[k]].y + 3 * H / 10};
    m = ConvexHull(zone, n, hull);
    if (m >= 3) GrowPolygon(hull, m, grow);
  }
  for (MLong y = 0; y < mask->height; ++y)
    for (MLong x = 0; x < mask->width; ++x) {
      MByte *p = skin_px(mask, x, y);
      if (*p == 0) continue;
      const int64_t dx = 2 * x - cx2, dy = 2 * y - cy2;
      if (dx * dx * b2 * b2 + dy * dy * a2 * a2 <= a2 * a2 * b2 * b2) continue;
      if (m >= 3 && InConvex(hull, m, MPOINT{x, y})) continue;
      *p = 0;
    }
}

// The cut-out of a face (already grown to its points) in a W x H photograph and the face's size
// along its upright width: false when the face leaves nothing to cut out. The cut-out's pixels
// are all the extraction reads of the photograph for the face.
bool CutOut(const MRECT &face, MLong angle, MLong W, MLong H, MRECT *E, MLong *n) {
  *n = 0;
  GetLargerFaceRect(&face, angle, W, H, E, n);
  return *n >= 1 && E->right - E->left >= 1 && E->bottom - E->top >= 1;
}

// Segments face i into the mask. 0, or -1 when memory runs out.
MLong OneFace(MHandle mem, const ASVLOFFSCREEN *image, const ASEFaceInfo *info, const MRECT &face,
              const MPOINT *facePoints, MLong pointCount, MLong angle, ASEMask *mask) {
  MRECT E;
  MLong n = 0;
  if (!CutOut(face, angle, image->i32Width, image->i32Height, &E, &n)) return 0;
  const MLong EW = E.right - E.left, EH = E.bottom - E.top;
  const float s = GetFaceScale(n, EW, EH);

  FaceWork fw(mem);
  MRECT rect{(MLong)((float)(face.left - E.left) / s), (MLong)((float)(face.top - E.top) / s),
             (MLong)((float)(face.right - E.left) / s), (MLong)((float)(face.bottom - E.top) / s)};
  const bool hasPoints = facePoints != nullptr && pointCount > 0;
  if (hasPoints) {
    fw.points = static_cast<MPOINT *>(MMemAlloc(mem, pointCount * (MLong)sizeof(MPOINT)));
    if (fw.points == nullptr) return -1;
    for (MLong k = 0; k < pointCount; ++k)
      fw.points[k] = MPOINT{(MLong)((float)(facePoints[k].x - E.left) / s), (MLong)((float)(facePoints[k].y - E.top) / s)};
  }
  if (GetSmallInf2(mem, image, &E, s, &fw.small) != 0) return -1;
  const MLong w = fw.small->width, h = fw.small->height;
  const SkinImage *work = fw.small;
  if (angle != 0) {
    if (rotateImg(mem, fw.small, angle, &fw.upright) != 0 || fw.upright == nullptr) return -1;
    work = fw.upright;
    rotatePoints(&rect, fw.points, hasPoints ? pointCount : 0, angle, w, h);
  }
  fw.smallMask = createimg(mem, work->width, work->height, 8, 1);
  if (fw.smallMask == nullptr) return -1;
  GetSmallMask(mask, s, &E, fw.smallMask);
  const MLong w2 = work->width, h2 = work->height;
  rect.right = MinL(rect.right, w2 - 1);
  rect.bottom = MinL(rect.bottom, h2 - 1);
  rect.left = MaxL(rect.left, 0);
  rect.top = MaxL(rect.top, 0);
  // A face cut by the photo's edge has points beyond the cut-out (a chin below the bottom row, a
  // brow above the top one). The matting takes no point outside its image and would leave such a
  // face without skin, so every point is brought onto the cut-out's border: the outline then runs
  // along the edge that cuts the face and the skin inside it is kept.
  for (MLong k = 0; hasPoints && k < pointCount; ++k) {
    fw.points[k].x = MaxL(0, MinL(fw.points[k].x, w2 - 1));
    fw.points[k].y = MaxL(0, MinL(fw.points[k].y, h2 - 1));
  }
  // With point lists the face's count is passed on even when its points are missing: the matting
  // then refuses and the mask keeps what it held.
  const MLong count = info->pPointLists != nullptr ? pointCount : 0;
  // The matting draws the outline in: the face's zone is taken from the points as given.
  const bool grey = IsGrey(work);
  if (grey && hasPoints) {
    fw.zonePoints = static_cast<MPOINT *>(MMemAlloc(mem, pointCount * (MLong)sizeof(MPOINT)));
    if (fw.zonePoints == nullptr) return -1;
    std::memcpy(fw.zonePoints, fw.points, (size_t)pointCount * sizeof(MPOINT));
  }
  const MRECT zoneRect = rect;
  if (face_matting0(mem, work, fw.smallMask, &rect, fw.points, count) == -1) return -1;
  if (grey) KeepFaceZone(fw.smallMask, zoneRect, fw.zonePoints, hasPoints ? pointCount : 0);
  const SkinImage *merged = fw.smallMask;
  if (angle != 0) {
    if (rotateImg(mem, fw.smallMask, -angle, &fw.turnedMask) != 0 || fw.turnedMask == nullptr) return -1;
    merged = fw.turnedMask;
  }
  RevertSmallInf2(mask, s, &E, merged);
  return 0;
}

}  // namespace

extern "C" {

SP_EXPORT MLong ASE_Create(MHandle hMem, ASEHandle *phHandle) {
  if (phHandle == nullptr) return ASE_ERR_NULL;
  ASEEngine *e = static_cast<ASEEngine *>(MMemAlloc(hMem, sizeof(ASEEngine)));
  if (e == nullptr) return ASE_ERR_NO_MEMORY;
  e->hMem = hMem;
  *phHandle = e;
  return ASE_OK;
}

SP_EXPORT void ASE_Release(ASEHandle hHandle) {
  if (hHandle == nullptr) return;
  MMemFree(hHandle->hMem, hHandle);
}

SP_EXPORT float GetFaceScale(MLong n, MLong EW, MLong EH) {
  float s = (float)((double)n / 70.0);
  if (s < 1.0f) s = 1.0f;
  // A large cut-out is shrunk further, by the root of its area ratio, so that it ends near 40,000
  // pixels.
  if ((float)EW * (float)EH / (s * s) > 40000.0f) s = std::sqrt((float)EW * (float)EH / 39999.0f);
  return s;
}

SP_EXPORT MLong GetLargerFaceRect(const MRECT *rect, MLong angle, MLong W, MLong H, MRECT *E, MLong *size) {
  if (rect == nullptr || E == nullptr || size == nullptr) return -3;
  const MLong left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
  const MLong fw = right - left, fh = bottom - top;
  if ((angle >= 0 && angle <= 45) || (angle >= 135 && angle <= 225) || angle > 314) {
    *size = fw;
    const MLong dx = (MLong)(fw * 0.25);
    E->left = MaxL(0, left - dx);
    E->right = MinL(W - 1, right + dx);
    if (angle >= 135 && angle <= 225) {
      E->top = MaxL(0, top - fh);
      E->bottom = MinL(H - 1, bottom + (MLong)(fh / 3.0));
    } else {
      E->top = MaxL(0, top - (MLong)(fh / 3.0));
      E->bottom = MinL(H - 1, bottom + fh);
    }
  } else {
    *size = fh;
    E->top = MaxL(0, (MLong)(top - 0.25 * fh));
    E->bottom = MinL(H - 1, (MLong)(bottom + 0.25 * fh));
    if (angle >= 46 && angle <= 134) {
      E->left = MaxL(0, (MLong)(left - fw / 3.0));
      E->right = MinL(W - 1, (MLong)(right + (double)fw));
    } else {
      E->left = MaxL(0, (MLong)(left - (double)fw));
      E->right = MinL(W - 1, (MLong)(right + fw / 3.0));
    }
  }
  return 0;
}

SP_EXPORT MLong AdjustFaceRect(MRECT *rects, const FacePointList *lists, MLong count, MLong W, MLong H) {
  if (rects == nullptr) return -3;
  for (MLong i = 0; lists != nullptr && i < count; ++i) {
    if (lists[i].pPoints == nullptr) continue;
    MLong minx = W, miny = H, maxx = 0, maxy = 0;
    for (MLong k = 0; k < lists[i].lPointNum; ++k) {
      const MPOINT &q = lists[i].pPoints[k];
      minx = MinL(minx, q.x);
      miny = MinL(miny, q.y);
      maxx = MaxL(maxx, q.x);
      maxy = MaxL(maxy, q.y);
    }
    MRECT &r = rects[i];
    r.left = MaxL(0, MinL(r.left, minx));
    r.top = MaxL(0, MinL(r.top, miny));
    r.right = MinL(W - 1, MaxL(r.right, maxx));
    r.bottom = MinL(H - 1, MaxL(r.bottom, maxy));
  }
  return 0;
}

SP_EXPORT MLong GetSmallInf2(MHandle mem, const ASVLOFFSCREEN *image, const MRECT *E, float s, SkinImage **small) {
  const MLong EW = E->right - E->left, EH = E->bottom - E->top;
  *small = nullptr;
  SkinImage *crop = createimg(mem, EW, EH, 8, 3);
  if (crop == nullptr) return -1;
  for (MLong y = 0; y < EH; ++y)
    std::memcpy(crop->rows[y], image->ppu8Plane[0] + (ptrdiff_t)(E->top + y) * image->pi32Pitch[0] + 3 * E->left,
                (size_t)EW * 3);
  const MLong sw = (MLong)((float)EW / s), sh = (MLong)((float)EH / s);
  SkinImage *out = createimg(mem, sw, sh, 8, 3);
  if (out == nullptr) {
    release_img(mem, &crop);
    return -1;
  }
  if (s > 1.0f)
    resize_bgr2(crop, out);
  else
    std::memcpy(out->imageData, crop->imageData, (size_t)out->imageSize);
  release_img(mem, &crop);
  *small = out;
  return 0;
}

SP_EXPORT void rotatePoints(MRECT *rect, MPOINT *points, MLong count, MLong angle, MLong w, MLong h) {
  const MRECT r = *rect;
  for (MLong k = 0; points != nullptr && k < count; ++k) {
    const MPOINT q = points[k];
    if (angle == 90)
      points[k] = MPOINT{h - 1 - q.y, q.x};
    else if (angle == 180)
      points[k] = MPOINT{w - 1 - q.x, h - 1 - q.y};
    else if (angle == 270)
      points[k] = MPOINT{q.y, w - 1 - q.x};
  }
  if (angle == 90)
    *rect = MRECT{h - 1 - r.bottom, r.left, h - 1 - r.top, r.right};
  else if (angle == 180)
    *rect = MRECT{w - 1 - r.right, h - 1 - r.bottom, w - 1 - r.left, h - 1 - r.top};
  else if (angle == 270)
    *rect = MRECT{r.top, w - 1 - r.right, r.bottom, w - 1 - r.left};
}

SP_EXPORT void GetSmallMask(const ASEMask *mask, float s, const MRECT *E, SkinImage *small) {
  const MLong step = (MLong)(s * 1024.0f);
  for (MLong r = 0; r < small->height; ++r) {
    const MLong sy = E->top + (MLong)(((int64_t)r * step) >> 10);
    if (sy >= mask->lHeight) break;
    for (MLong u = 0; u < small->width; ++u) {
      const MLong sx = E->left + (MLong)(((int64_t)u * step) >> 10);
      if (sx < mask->lWidth) small->rows[r][u] = mask->pData[(ptrdiff_t)sy * mask->lPitch + sx];
    }
  }
}

SP_EXPORT void RevertSmallInf2(ASEMask *mask, float s, const MRECT *E, const SkinImage *small) {
  const MLong inv = (MLong)(1024.0 / (double)s);
  for (MLong y = MaxL(E->top, 0); y < E->bottom && y < mask->lHeight; ++y) {
    const MLong sy = (MLong)(((int64_t)(y - E->top) * inv) >> 10);
    if (sy >= small->height) continue;
    MByte *row = mask->pData + (ptrdiff_t)y * mask->lPitch;
    for (MLong x = MaxL(E->left, 0); x < E->right && x < mask->lWidth; ++x) {
      const MLong sx = (MLong)(((int64_t)(x - E->left) * inv) >> 10);
      if (sx < small->width && small->rows[sy][sx] > row[x]) row[x] = small->rows[sy][sx];
    }
  }
}

SP_EXPORT void ASE_SkinReadRect(const ASEFaceInfo *info, MLong W, MLong H, MRECT *read) {
  *read = MRECT{0, 0, W, H};
  if (info == nullptr || info->prtFaces == nullptr || info->lFaceNum < 1) return;
  MRECT u{0, 0, 0, 0};
  bool any = false;
  for (MLong i = 0; i < info->lFaceNum; ++i) {
    const MLong angle = info->plOrientations != nullptr ? info->plOrientations[i] : 0;
    const FacePointList *list = info->pPointLists != nullptr ? &info->pPointLists[i] : nullptr;
    const MLong count = list != nullptr ? list->lPointNum : 0;
    // The extraction refuses these before reading anything: the whole photograph is answered.
    if ((angle != 0 && angle != 90 && angle != 180 && angle != 270) || count < 0 || count > ASE_MAX_POINTS) return;
    MRECT face = info->prtFaces[i], E;
    MLong n = 0;
    AdjustFaceRect(&face, list, 1, W, H);
    if (!CutOut(face, angle, W, H, &E, &n)) continue;
    if (!any) u = E, any = true;
    else u = MRECT{MinL(u.left, E.left), MinL(u.top, E.top), MaxL(u.right, E.right), MaxL(u.bottom, E.bottom)};
  }
  *read = u;
}

SP_EXPORT MLong ASE_SkinExtract(ASEHandle hHandle, const ASVLOFFSCREEN *pImage, const ASEFaceInfo *info,
                                ASEMask *mask) {
  if (info == nullptr) return ASE_ERR_NULL;
  if (info->lFaceNum < 1) return ASE_ERR_NO_FACE;
  if (hHandle == nullptr || pImage == nullptr || mask == nullptr) return ASE_ERR_NULL;
  if (pImage->i32Width != mask->lWidth || pImage->i32Height != mask->lHeight) return ASE_ERR_SIZE;
  if (pImage->u32PixelArrayFormat != ASE_IMAGE_BGR24) return ASE_ERR_FORMAT;
  if (info->prtFaces == nullptr || pImage->ppu8Plane[0] == nullptr || mask->pData == nullptr) return ASE_ERR_NULL;
  const MLong W = pImage->i32Width, H = pImage->i32Height;
  if (W < 1 || H < 1 || pImage->pi32Pitch[0] < 3 * W || mask->lPitch < W) return ASE_ERR_SIZE;
  MHandle mem = hHandle->hMem;
  for (MLong y = 0; y < H; ++y) std::memset(mask->pData + (ptrdiff_t)y * mask->lPitch, 0, (size_t)mask->lPitch);

  for (MLong i = 0; i < info->lFaceNum; ++i) {
    const MLong angle = info->plOrientations != nullptr ? info->plOrientations[i] : 0;
    if (angle != 0 && angle != 90 && angle != 180 && angle != 270) return ASE_ERR_ORIENTATION;
    // The caller's rectangle and points are read only: the face is grown to its points on a copy.
    MRECT face = info->prtFaces[i];
    const FacePointList *list = info->pPointLists != nullptr ? &info->pPointLists[i] : nullptr;
    AdjustFaceRect(&face, list, 1, W, H);
    const MPOINT *pts = list != nullptr ? list->pPoints : nullptr;
    const MLong count = list != nullptr ? list->lPointNum : 0;
    if (count < 0 || count > ASE_MAX_POINTS) return ASE_ERR_NULL;
    if (OneFace(mem, pImage, info, face, pts, count, angle, mask) != 0) return ASE_ERR_NO_MEMORY;
  }
  return ASE_OK;
}

}  // extern "C"
