// The face warp engine: handle, per-face loop, orientation handling, and the warp control points
// and regions derived from the face contour.
#include <math.h>

#include "iyg_internal.h"

namespace {

inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong AbsL(MLong a) { return a < 0 ? -a : a; }

// Largest image side handled: positions are Q15 pixels in 32-bit words.
constexpr MLong kMaxSide = 16383;

bool IsYuv(MDWord fmt) {
  switch (fmt) {
    case ASVL_PAF_YUYV:
    case ASVL_PAF_YVYU:
    case ASVL_PAF_I420:
    case ASVL_PAF_YV12:
    case ASVL_PAF_I422H:
    case ASVL_PAF_NV12:
    case ASVL_PAF_LPI422H: return true;
    default: return false;
  }
}

bool IsPlanar(MDWord fmt) { return fmt == ASVL_PAF_I420 || fmt == ASVL_PAF_YV12 || fmt == ASVL_PAF_I422H; }
bool IsLinePair(MDWord fmt) { return fmt == ASVL_PAF_NV12 || fmt == ASVL_PAF_LPI422H; }
bool IsChunky(MDWord fmt) { return fmt == ASVL_PAF_YUYV || fmt == ASVL_PAF_YVYU; }

// Planes and pitches of a YUV image must cover its size.
bool PlanesCover(const ASVLOFFSCREEN *img) {
  const MDWord fmt = img->u32PixelArrayFormat;
  const MLong w = img->i32Width;
  if (!img->ppu8Plane[0]) return false;
  if (IsChunky(fmt)) return img->pi32Pitch[0] >= 2 * w;
  if (img->pi32Pitch[0] < w) return false;
  if (IsPlanar(fmt))
    return img->ppu8Plane[1] && img->ppu8Plane[2] && img->pi32Pitch[1] >= (w + 1) / 2 &&
           img->pi32Pitch[2] >= (w + 1) / 2;
  if (IsLinePair(fmt)) return img->ppu8Plane[1] && img->pi32Pitch[1] >= ((w + 1) & ~1);
  return true;
}

// 0 when the image may be warped, else the result code.
MRESULT CheckImage(const ASVLOFFSCREEN *img) {
  const MLong w = img->i32Width, h = img->i32Height;
  if (w <= 0 || h <= 0) return MERR_INVALID_PARAM;
  switch (img->u32PixelArrayFormat) {
    case ASVL_PAF_YUYV:
    case ASVL_PAF_YVYU:
    case ASVL_PAF_I422H:
    case ASVL_PAF_LPI422H:
      if (w & 1) return MERR_INVALID_PARAM;
      break;
    case ASVL_PAF_I420:
    case ASVL_PAF_YV12:
      if ((w & 1) || (h & 1)) return MERR_INVALID_PARAM;
      break;
    case ASVL_PAF_NV12: break;
    default: return MERR_UNSUPPORTED;  // 24-bit RGB and everything else
  }
  if (w > kMaxSide || h > kMaxSide) return MERR_INVALID_PARAM;
  if (!PlanesCover(img)) return MERR_INVALID_PARAM;
  return MOK;
}

// Left and top down to even, width and height down to a multiple of 4.
void AlignRect(MRECT *r) {
  const MLong l = r->left & ~1, t = r->top & ~1;
  const MLong w = r->right - r->left, h = r->bottom - r->top;
  r->left = l;
  r->top = t;
  r->right = l + (w > 0 ? w & ~3 : 0);
  r->bottom = t + (h > 0 ? h & ~3 : 0);
}

// Holds a rectangle inside a w x h image. A turned-back rectangle can reach a pixel or two past the
// image (the turn rounds, and the turned frame is a pixel larger than the image), and a cheek box
// grows its working region past the frame: neither may warp outside the image.
void ClipToImage(MRECT *r, MLong w, MLong h) {
  r->left = MaxL(r->left, 0);
  r->top = MaxL(r->top, 0);
  r->right = MinL(r->right, w);
  r->bottom = MinL(r->bottom, h);
}

// Turns the point pairs and line pairs of a box back by `angle` degrees in a w x h frame.
void TurnBoxPairs(IygRegionBox *b, MLong angle, MLong w, MLong h) {
  for (IygPointPair *p = b->pPoints; p; p = p->next) {
    MPOINT q[2] = {{p->sx, p->sy}, {p->dx, p->dy}};
    iygRotateFaceFeatures(w, h, nullptr, 0, angle, q, 2, nullptr, nullptr);
    p->sx = q[0].x;
    p->sy = q[0].y;
    p->dx = q[1].x;
    p->dy = q[1].y;
  }
  for (IygLinePair *l = b->pLines; l; l = l->next) {
    MPOINT q[4] = {{l->sx0, l->sy0}, {l->sx1, l->sy1}, {l->dx0, l->dy0}, {l->dx1, l->dy1}};
    iygRotateFaceFeatures(w, h, nullptr, 0, angle, q, 4, nullptr, nullptr);
    l->sx0 = q[0].x;
    l->sy0 = q[0].y;
    l->sx1 = q[1].x;
    l->sy1 = q[1].y;
    l->dx0 = q[2].x;
    l->dy0 = q[2].y;
    l->dx1 = q[3].x;
    l->dy1 = q[3].y;
  }
}

// The exact half turn of a w x h image, its own inverse: a point (x, y) goes to
// (w - 1 - x, h - 1 - y), a rectangle's pixels [l, r) x [t, b) to [w - r, w - l) x [h - b, h - t).
MPOINT HalfTurn(MPOINT p, MLong w, MLong h) { return MPOINT{w - 1 - p.x, h - 1 - p.y}; }
MRECT HalfTurn(const MRECT &r, MLong w, MLong h) { return MRECT{w - r.right, h - r.bottom, w - r.left, h - r.top}; }

// Unit u of a block turned by 180 degrees: its bytes as they are, or for a chunky pixel pair
// (Y0 U Y1 V) its two lumas swapped.
template <int Unit, bool Pair>
inline void PutTurned(MByte *dst, const MByte *src) {
  MByte t[Unit];
  for (int k = 0; k < Unit; ++k) t[k] = src[k];
  if constexpr (Pair) {
    const MByte y0 = t[0];
    t[0] = t[2];
    t[2] = y0;
  }
  for (int k = 0; k < Unit; ++k) dst[k] = t[k];
}

// Turns a block of cols x rows units of `Unit` bytes by 180 degrees in place: unit (c, r) and
// unit (cols - 1 - c, rows - 1 - r) change places.
template <int Unit, bool Pair = false>
void TurnBlock180(MByte *p, MLong pitch, MLong cols, MLong rows) {
  for (MLong r = 0; r <= (rows - 1) / 2; ++r) {
    MByte *a = p + (ptrdiff_t)r * pitch, *b = p + (ptrdiff_t)(rows - 1 - r) * pitch;
    // The middle row of an odd block is turned within itself.
    const MLong n = a == b ? (cols + 1) / 2 : cols;
    for (MLong c = 0; c < n; ++c) {
      MByte *u = a + (ptrdiff_t)c * Unit, *v = b + (ptrdiff_t)(cols - 1 - c) * Unit;
      MByte t[Unit];
      PutTurned<Unit, false>(t, u);
      PutTurned<Unit, Pair>(u, v);
      if (u != v) PutTurned<Unit, Pair>(v, t);
    }
  }
}

// Turns a YUV view by 180 degrees in place: pixel (x, y) goes to (w - 1 - x, h - 1 - y) and the
// chroma it shares goes with it. The view's origin, width and height are even, so every chroma
// sample covers the same pixels before and after; turning twice gives the view back.
void TurnView180(const ASVLOFFSCREEN *v) {
  const MDWord fmt = v->u32PixelArrayFormat;
  const MLong w = v->i32Width, h = v->i32Height;
  if (IsChunky(fmt)) {
    TurnBlock180<4, true>(v->ppu8Plane[0], v->pi32Pitch[0], w / 2, h);  // pixel pairs, lumas swapped
    return;
  }
  TurnBlock180<1>(v->ppu8Plane[0], v->pi32Pitch[0], w, h);
  if (IsPlanar(fmt)) {
    const MLong ch = fmt == ASVL_PAF_I422H ? h : h / 2;
    TurnBlock180<1>(v->ppu8Plane[1], v->pi32Pitch[1], w / 2, ch);
    TurnBlock180<1>(v->ppu8Plane[2], v->pi32Pitch[2], w / 2, ch);
  } else if (IsLinePair(fmt)) {
    TurnBlock180<2>(v->ppu8Plane[1], v->pi32Pitch[1], w / 2, fmt == ASVL_PAF_LPI422H ? h : h / 2);
  }
}

bool Near2(const MPOINT &a, const MPOINT &b) { return AbsL(a.x - b.x) <= 2 && AbsL(a.y - b.y) <= 2; }

const MLong kPtMap[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};


}  // namespace

extern "C" {

const LibraryVersion g_iyg_version = {1, 1, 0, 6, "1.1.0.6", "04/20/2010", "Face warp engine"};

void IYG_GetVersion(LibraryVersion *out) {
  if (out) *out = g_iyg_version;
}

MLong iygBytesPerPixel(MDWord fmt) {
  if (IsChunky(fmt)) return 2;
  if (IsPlanar(fmt) || IsLinePair(fmt)) return 1;
  if (fmt == ASVL_PAF_RGB24_B8G8R8 || fmt == ASVL_PAF_RGB24_R8G8B8) return 3;
  return 0;
}

void iygFillOffscnData(ASVLOFFSCREEN *view, const ASVLOFFSCREEN *img, MLong x, MLong y, MLong bpp) {
  const MDWord fmt = img->u32PixelArrayFormat;
  for (int i = 0; i < 4; ++i) {
    view->pi32Pitch[i] = img->pi32Pitch[i];
    view->ppu8Plane[i] = nullptr;
  }
  if (IsChunky(fmt) || bpp == 3) {
    view->ppu8Plane[0] = img->ppu8Plane[0] + (ptrdiff_t)x * bpp + (ptrdiff_t)y * img->pi32Pitch[0];
    return;
  }
  view->ppu8Plane[0] = img->ppu8Plane[0] + x + (ptrdiff_t)y * img->pi32Pitch[0];
  if (fmt == ASVL_PAF_I420 || fmt == ASVL_PAF_YV12) {
    view->ppu8Plane[1] = img->ppu8Plane[1] + x / 2 + (ptrdiff_t)(y / 2) * img->pi32Pitch[1];
    view->ppu8Plane[2] = img->ppu8Plane[2] + x / 2 + (ptrdiff_t)(y / 2) * img->pi32Pitch[2];
  } else if (fmt == ASVL_PAF_I422H) {
    view->ppu8Plane[1] = img->ppu8Plane[1] + x / 2 + (ptrdiff_t)y * img->pi32Pitch[1];
    view->ppu8Plane[2] = img->ppu8Plane[2] + x / 2 + (ptrdiff_t)y * img->pi32Pitch[2];
  } else if (fmt == ASVL_PAF_NV12) {
    view->ppu8Plane[1] = img->ppu8Plane[1] + (x & ~1) + (ptrdiff_t)(y / 2) * img->pi32Pitch[1];
  } else if (fmt == ASVL_PAF_LPI422H) {
    view->ppu8Plane[1] = img->ppu8Plane[1] + (x & ~1) + (ptrdiff_t)y * img->pi32Pitch[1];
  }
}

static void MemCopy2D(MByte *dst, MLong dp, const MByte *src, MLong sp, MLong rowBytes, MLong rows) {
  if (dst == src || rowBytes <= 0) return;
  for (MLong r = 0; r < rows; ++r) MMemCpy(dst + (ptrdiff_t)r * dp, src + (ptrdiff_t)r * sp, rowBytes);
}

void iygCopyOffscnData(ASVLOFFSCREEN *dst, const ASVLOFFSCREEN *src, MLong w, MLong h, MLong bpp) {
  const MDWord fmt = src->u32PixelArrayFormat;
  if (IsChunky(fmt) || bpp == 3) {
    MemCopy2D(dst->ppu8Plane[0], dst->pi32Pitch[0], src->ppu8Plane[0], src->pi32Pitch[0], w * bpp, h);
    return;
  }
  MemCopy2D(dst->ppu8Plane[0], dst->pi32Pitch[0], src->ppu8Plane[0], src->pi32Pitch[0], w, h);
  MLong cw = 0, ch = 0;
  if (fmt == ASVL_PAF_I420 || fmt == ASVL_PAF_YV12) {
    cw = w / 2;
    ch = h / 2;
  } else if (fmt == ASVL_PAF_I422H) {
    cw = w / 2;
    ch = h;
  } else if (fmt == ASVL_PAF_NV12) {
    cw = (w + 1) & ~1;
    ch = (h + 1) / 2;
  } else if (fmt == ASVL_PAF_LPI422H) {
    cw = w;
    ch = h;
  }
  MemCopy2D(dst->ppu8Plane[1], dst->pi32Pitch[1], src->ppu8Plane[1], src->pi32Pitch[1], cw, ch);
  if (IsPlanar(fmt))
    MemCopy2D(dst->ppu8Plane[2], dst->pi32Pitch[2], src->ppu8Plane[2], src->pi32Pitch[2], cw, ch);
}

MRESULT iygAllocTempImage(MHandle mem, MDWord fmt, MLong w, MLong h, MLong bpp, ASVLOFFSCREEN *out) {
  if (w <= 0 || h <= 0) return MERR_INVALID_PARAM;
  MMemSet(out, 0, sizeof(*out));
  out->u32PixelArrayFormat = fmt;
  out->i32Width = w;
  out->i32Height = h;
  if (IsChunky(fmt) || bpp == 3) {
    const MLong pitch = (w * bpp + 3) & ~3;
    out->ppu8Plane[0] = (MByte *)MMemAlloc(mem, pitch * h);
    out->pi32Pitch[0] = pitch;
    return out->ppu8Plane[0] ? MOK : MERR_NO_MEMORY;
  }
  const MLong pitch = (w + 3) & ~3;
  MLong cp, crows, total;
  if (IsPlanar(fmt)) {
    cp = pitch / 2;
    crows = fmt == ASVL_PAF_I422H ? h : (h + 1) / 2;
    total = pitch * h + 2 * cp * crows;
  } else {
    cp = pitch;
    crows = fmt == ASVL_PAF_LPI422H ? h : (h + 1) / 2;
    total = pitch * h + cp * crows;
  }
  MByte *buf = (MByte *)MMemAlloc(mem, total);
  if (!buf) return MERR_NO_MEMORY;
  out->ppu8Plane[0] = buf;
  out->pi32Pitch[0] = pitch;
  out->ppu8Plane[1] = buf + pitch * h;
  out->pi32Pitch[1] = cp;
  if (IsPlanar(fmt)) {
    out->ppu8Plane[2] = out->ppu8Plane[1] + cp * crows;
    out->pi32Pitch[2] = cp;
  }
  return MOK;
}

void iygRotateFaceFeatures(MLong width, MLong height, MRECT *rects, MLong nRects, MLong angle, MPOINT *pts,
                           MLong nPts, MLong *outW, MLong *outH) {
  // Single precision throughout, the cosine and sine taken in double.
  const float rad = (float)angle * 0.017453292f;
  const float c = (float)cos((double)rad), sn = (float)sin((double)rad);
  // The frame's corners, turned and rounded down, give the origin and size of the turned frame.
  const float cx[4] = {0.0f, (float)width, 0.0f, (float)width}, cy[4] = {0.0f, 0.0f, (float)height, (float)height};
  MLong minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const float tx = cx[i] * c - cy[i] * sn, ty = cx[i] * sn + cy[i] * c;
    const MLong fx = (MLong)floorf(tx), fy = (MLong)floorf(ty);
    if (i == 0 || fx < minX) minX = fx;
    if (i == 0 || fy < minY) minY = fy;
    if (i == 0 || fx > maxX) maxX = fx;
    if (i == 0 || fy > maxY) maxY = fy;
  }
  if (outW) *outW = maxX - minX;
  if (outH) *outH = maxY - minY;
  auto turn = [&](MLong x, MLong y) {
    const float fx = (float)x, fy = (float)y;
    const float tx = fx * c - fy * sn, ty = fx * sn + fy * c;
    return MPOINT{(MLong)floorf(tx + 0.5f) - minX, (MLong)floorf(ty + 0.5f) - minY};
  };
  for (MLong i = 0; i < nPts; ++i) pts[i] = turn(pts[i].x, pts[i].y);
  for (MLong i = 0; i < nRects; ++i) {
    const MPOINT a = turn(rects[i].left, rects[i].top), b = turn(rects[i].right, rects[i].bottom);
    rects[i] = MRECT{MinL(a.x, b.x), MinL(a.y, b.y), MaxL(a.x, b.x), MaxL(a.y, b.y)};
  }
}

MRESULT IYG_UninitTransform(IygHandle *ph) {
  if (!ph || !*ph) return MOK;
  IygHandle h = *ph;
  MHandle mem = h->hMem;
  MMemFree(mem, h->pDistortion);
  MMemFree(mem, h->pTransform);
  if (h->pFaceParams) {
    iygReleaseExpRegion(mem, h->pFaceParams);
    MMemFree(mem, h->pFaceParams);
  }
  if (h->pRegions) {
    MMemFree(mem, h->pRegions->pRect);
    MMemFree(mem, h->pRegions);
  }
  MMemFree(mem, h);
  *ph = nullptr;
  return MOK;
}

MRESULT IYG_InitTransform(MHandle mem, IygHandle *ph) {
  if (!ph) return MERR_INVALID_PARAM;
  *ph = nullptr;
  IygHandle h = (IygHandle)MMemAlloc(mem, sizeof(IygHandleRec));
  if (!h) return MERR_NO_MEMORY;
  MMemSet(h, 0, sizeof(*h));
  h->hMem = mem;
  bool ok = true;
  auto zalloc = [&](MLong size) -> void * {
    void *p = ok ? MMemAlloc(mem, size) : nullptr;
    if (p)
      MMemSet(p, 0, size);
    else
      ok = false;
    return p;
  };
  h->pDistortion = (IygDistortion *)zalloc(sizeof(IygDistortion));
  h->pTransform = (IygTransformContext *)zalloc(sizeof(IygTransformContext));
  h->pFaceParams = (IygFaceParams *)zalloc(sizeof(IygFaceParams));
  h->pRegions = (IygRegionList *)zalloc(sizeof(IygRegionList));
  if (ok) {
    h->pRegions->pRect = (MRECT *)MMemAlloc(mem, 3 * sizeof(MRECT));
    ok = h->pRegions->pRect != nullptr;
  }
  if (!ok) {
    IYG_UninitTransform(&h);
    return MERR_NO_MEMORY;
  }
  *ph = h;
  return MOK;
}

MRESULT IYG_Init(MHandle mem, MDWord mode, IygHandle *ph) {
  const MRESULT r = IYG_InitTransform(mem, ph);
  if (r != MOK) return r;
  (*ph)->dwMode = mode;
  (*ph)->lIntensity = 50;
  return MOK;
}

MRESULT IYG_SetIntensity(IygHandle h, MLong v) {
  if (!h) return MERR_INVALID_PARAM;
  if (v < 0)
    v = 0;
  else if (v > 100)
    v = 100;
  else if (v >= 1 && v <= 4)
    v = 5;
  h->lIntensity = v;
  return MOK;
}

MRESULT IYG_UnInit(IygHandle h) {
  if (!h) return MERR_INVALID_PARAM;
  return IYG_UninitTransform(&h);
}

// IYG_GetTransformRegion, also telling (in *why, when given) what an answer MERR_INVALID_PARAM
// means: 1, that no part of the face's warp region lies in the image (its control points all fall
// on the image's edge, or its region or every one of its boxes is empty once held to the image);
// 2, that the face is too small to reshape (its control points, inside the image, lie within two
// pixels of one another in each of the three groups); 0 anything else.
static MRESULT TransformRegion(IygHandle h, const ASVLOFFSCREEN *img, const MRECT *rect, MLong orient,
                               const MPOINT *P, MLong n, MDWord mode, MLong intensity, IygRegionList **out,
                               MLong *why) {
  if (why) *why = 0;
  if (!h || !img || !rect || !P || !out) return MERR_INVALID_PARAM;
  const MRESULT ic = CheckImage(img);
  if (ic != MOK) return ic;
  if (intensity > 100 || intensity < 0) return MERR_INVALID_PARAM;
  if (n != 95 && n != 16 && n != 4) return MERR_UNSUPPORTED;
  if (n != 95 && (mode == IYG_MODE_CHEEK_UP || mode == IYG_MODE_NOSE_HIGHLIGHT)) return MERR_INVALID_PARAM;
  if (mode > IYG_MODE_NOSE_HIGHLIGHT) return MERR_UNSUPPORTED;
  const bool radial = mode <= IYG_MODE_EYE_ENLARGE;
  const MLong angle = orient == IYG_ORIENT_UP    ? 0
                      : orient == IYG_ORIENT_90  ? 90
                      : orient == IYG_ORIENT_270 ? 270
                      : orient == IYG_ORIENT_180 ? 180
                                                 : -1;
  if (angle < 0) return MERR_INVALID_PARAM;
  // The radial walks have no upside-down form: for an upside-down face each rectangle they walk
  // is turned upright pixel by pixel and walked as an upright face (RadialWalks). That turn is
  // exact, and so is the turn of the points here, (x, y) -> (W - 1 - x, H - 1 - y) in a frame of
  // the image's size: the face then gets the very region and walk its upright image gets. (The
  // rounded turn of the other modes puts the frame a row larger and brings a point back a pixel
  // to the right; with it the nose highlight's masks, whose fill leaves the right edge out, are
  // exactly the turned upright masks, and the smile and cheek boxes come about as near either
  // way.)
  const bool half = radial && angle == 180;

  MHandle mem = h->hMem;
  MPOINT *S = (MPOINT *)MMemAlloc(mem, 36 * sizeof(MPOINT));
  if (!S) return MERR_NO_MEMORY;
  MMemSet(S, 0, 36 * sizeof(MPOINT));
  const MLong W = img->i32Width, H = img->i32Height;
  h->lWidth = W;
  h->lHeight = H;
  h->dwFormat = img->u32PixelArrayFormat;
  h->dwMode = mode;
  h->lIntensity = intensity;

  // Contour points far outside the image would overflow the Q15 positions: hold them within half
  // an image of its borders (nothing there is warped anyway).
  auto take = [&](const MPOINT &p) {
    return MPOINT{MinL(MaxL(p.x, -W / 2), W + W / 2), MinL(MaxL(p.y, -H / 2), H + H / 2)};
  };
  // For a turned face the contour is first turned into the upright frame, so that the points
  // derived from it (below the eyes, above them, beside the nose) lie where the face has them.
  const MLong angle0 = angle;
  MLong FW = W, FH = H;
  MRECT faceRect = *rect;
  auto up = [&](const MPOINT &p) {
    MPOINT q = take(p);
    if (half)
      q = HalfTurn(q, W, H);
    else if (angle0)
      iygRotateFaceFeatures(W, H, nullptr, 0, angle0, &q, 1, nullptr, nullptr);
    return q;
  };
  if (angle && !half) iygRotateFaceFeatures(W, H, &faceRect, 1, angle, nullptr, 0, &FW, &FH);
  if (n == 4) {
    for (int i = 0; i < 4; ++i) S[i] = up(P[i]);
  } else if (n == 16) {
    S[0] = up(P[0]);
    S[1] = up(P[7]);
    S[2] = up(P[8]);
    S[3] = up(P[10]);
  } else {
    S[0] = up(P[39]);
    S[1] = up(P[57]);
    S[2] = up(P[75]);
    S[3] = up(P[81]);
    const MPOINT E = up(P[45]), F = up(P[51]), P67 = up(P[67]), P70 = up(P[70]);
    const MLong q = (F.x - E.x) / 4;
    S[12] = MPOINT{E.x + q, E.y + 2 * (P67.y - E.y) / 3};
    S[13] = MPOINT{F.x - q, F.y + 2 * (P70.y - F.y) / 3};
    S[14] = P67;
    S[15] = P70;
    S[16] = up(P[3]);
    S[17] = up(P[15]);
    S[20] = MPOINT{E.x + q, E.y - (P67.y - E.y) / 6};
    S[23] = MPOINT{F.x - q, F.y - (P70.y - F.y) / 6};
  }
  const MPOINT A = S[0], M = S[2], N = S[3];
  MPOINT B = S[1];

  // Face region around the eye and mouth corners.
  const MLong minX = MinL(MinL(A.x, B.x), MinL(M.x, N.x)), maxX = MaxL(MaxL(A.x, B.x), MaxL(M.x, N.x));
  const MLong minY = MinL(MinL(A.y, B.y), MinL(M.y, N.y)), maxY = MaxL(MaxL(A.y, B.y), MaxL(M.y, N.y));
  const MLong dw = maxX - minX, dh = maxY - minY;
  MRECT region;
  region.top = (minY + 1 - 3 * dh / 5) & ~1;
  region.bottom = (maxY + 2 * dh / 5) & ~1;
  region.left = (minX + 1 - 2 * dw / 5) & ~1;
  region.right = (maxX + 2 * dw / 5) & ~1;
  if (region.bottom <= region.top) region.bottom = region.top + 2;
  if (region.right <= region.left) region.right = region.left + 2;
  if (region.top < 0) region.top = 0;
  if (region.left < 0) region.left = 0;
  if (region.right > FW) region.right = FW & ~1;
  if (region.bottom > FH) region.bottom = FH & ~1;

  // Twelve warp control points: eye corners and points above them, mouth corners and the mouth's
  // middle above and below.
  if (AbsL(A.x - B.x) <= 5) B.x = A.x + 6;
  const MLong s = 3 * ((M.y + N.y) - (A.y + B.y)) / 20;
  MPOINT K[12];
  K[0] = A;
  K[7] = B;
  K[8] = M;
  K[10] = N;
  K[3] = MPOINT{A.x + 3 * (B.x - A.x) / 10, A.y + 3 * (B.y - A.y) / 10};
  K[4] = MPOINT{B.x - 3 * (B.x - A.x) / 10, B.y - 3 * (B.y - A.y) / 10};
  K[1] = MPOINT{A.x - A.y / 10, K[3].y - 10 * s / 9};
  K[2] = MPOINT{K[3].x + A.y / 10, K[3].y - 9 * s / 10};
  K[5] = MPOINT{K[4].x - K[4].y / 10, K[4].y - 9 * s / 10};
  K[6] = MPOINT{B.x + B.y / 10, K[4].y - 10 * s / 9};
  K[9] = MPOINT{(M.x + N.x) / 2, (M.y + N.y) / 2 - s / 3};
  K[11] = MPOINT{(M.x + N.x) / 2, (M.y + N.y) / 2 + 2 * (s / 3)};
  MPOINT unheld[12];
  for (int j = 0; j < 12; ++j) unheld[j] = K[j];
  for (MPOINT &k : K) {
    k.x = MinL(MaxL(k.x, 0), FW - 1);
    k.y = MinL(MaxL(k.y, 0), FH - 1);
  }
  MLong flags[3] = {1, 1, 1};
  for (int g = 0; g < 3; ++g)
    for (int i = 4 * g; i < 4 * g + 4; ++i)
      for (int j = i + 1; j < 4 * g + 4; ++j)
        if (Near2(K[i], K[j])) flags[g] = 0;
  if (!flags[0] && !flags[1] && !flags[2]) {
    // Points that collapse only because the image's edge holds them, or that all lie beyond
    // it: the face lies beyond the edge.
    if (why) {
      bool apart = false, within = false;
      for (int g = 0; g < 3; ++g) {
        bool near = false;
        for (int i = 4 * g; i < 4 * g + 4; ++i)
          for (int j = i + 1; j < 4 * g + 4; ++j) near = near || Near2(unheld[i], unheld[j]);
        apart = apart || !near;
      }
      for (const MPOINT &k : unheld) within = within || (k.x >= 0 && k.x < FW && k.y >= 0 && k.y < FH);
      *why = apart || !within ? 1 : 2;
    }
    MMemFree(mem, S);
    return MERR_INVALID_PARAM;
  }
  for (int j = 0; j < 12; ++j) S[j] = K[kPtMap[j]];

  IygRegionList *list = h->pRegions;
  MRECT *rects = list->pRect;
  MRESULT res = MOK;
  const MLong back = -angle;
  if (mode <= IYG_MODE_EYE_ENLARGE) {
    IygDistortion *dc = h->pDistortion;
    dc->rcFace = region;
    dc->lOrient = half ? IYG_ORIENT_UP : orient;  // the orientation of the walk
    for (int j = 0; j < 12; ++j) dc->pts[j] = S[j];
    const MLong widen = mode == IYG_MODE_EYE_ENLARGE ? 0 : intensity;
    const MLong eyes = mode == IYG_MODE_SLENDER_FACE ? 0 : intensity;
    MMemSet(rects, 0, 3 * sizeof(MRECT));
    iygGetDistortRegion(FW, FH, widen, eyes, dc, rects, &list->lCount);
    // An eye both of whose points lie beyond the image (a face cut by the photo's edge) is not
    // enlarged: its points, held to the edge above, would centre its bubble on the edge and swell
    // whatever lies there.
    if (eyes) {
      auto beyond = [&](const MPOINT &p) { return p.x < 0 || p.y < 0 || p.x >= FW || p.y >= FH; };
      if (beyond(unheld[0]) && beyond(unheld[3])) rects[1] = MRECT{0, 0, 0, 0};
      if (beyond(unheld[4]) && beyond(unheld[7])) rects[2] = MRECT{0, 0, 0, 0};
    }
    const MLong nr = eyes ? 3 : 1;
    if (half) {
      // The alignment only moves a rectangle of an image of odd width or height.
      for (MLong i = 0; i < nr; ++i) {
        rects[i] = HalfTurn(rects[i], W, H);
        AlignRect(&rects[i]);
      }
      for (MPOINT &p : dc->pts) p = HalfTurn(p, W, H);
    } else if (angle) {
      iygRotateFaceFeatures(FW, FH, rects, nr, back, dc->pts, 12, nullptr, nullptr);
      for (MLong i = 0; i < nr; ++i) {
        AlignRect(&rects[i]);
        ClipToImage(&rects[i], W, H);
      }
    }
    // An empty face region has nothing to warp: the call says so instead of dividing by zero.
    if (rects[0].right - rects[0].left <= 0 || rects[0].bottom - rects[0].top <= 0) {
      res = MERR_INVALID_PARAM;
      if (why) *why = 1;
    }
  } else {
    IygFaceParams *rec = h->pFaceParams;
    iygReleaseExpRegion(mem, rec);
    MRECT clipped = region;
    clipped.left = MaxL(clipped.left, 0);
    clipped.top = MaxL(clipped.top, 0);
    clipped.right = MinL(clipped.right, FW);
    clipped.bottom = MinL(clipped.bottom, FH);
    iygInitFaceParams(rec, 12, S, intensity, &clipped);
    res = iygGetExpression(mem, rec, mode, flags);
    if (res == MOK && mode == IYG_MODE_NOSE_HIGHLIGHT) {
      h->pTransform->lIntensity = intensity;
      h->pTransform->lEyeGap = S[23].x - S[20].x;
    }
    list->lCount = 0;
    // A box the image's edge leaves without a pixel (a cheek beyond the edge of the photo) is
    // dropped and the others are warped; only when every box is dropped has the step nothing to
    // warp, and the call says so.
    bool dropped = false;
    for (IygRegionBox **pp = &rec->pBoxes; *pp && res == MOK;) {
      IygRegionBox *b = *pp;
      MRECT r{b->left, b->top, b->right, b->bottom};
      if (angle) {
        iygRotateFaceFeatures(FW, FH, &r, 1, back, nullptr, 0, nullptr, nullptr);
        AlignRect(&r);
        TurnBoxPairs(b, back, FW, FH);
      }
      ClipToImage(&r, W, H);
      b->left = r.left;
      b->top = r.top;
      b->right = r.right;
      b->bottom = r.bottom;
      if (b->right - b->left <= 0 || b->bottom - b->top <= 0) {
        *pp = b->next;
        iygFreeRegionBox(mem, b);
        dropped = true;
        continue;
      }
      if (list->lCount < 3) rects[list->lCount++] = MRECT{b->left, b->top, b->right, b->bottom};
      pp = &b->next;
    }
    if (res == MOK && dropped && !rec->pBoxes) {
      res = MERR_INVALID_PARAM;
      if (why) *why = 1;
    }
    rec->pPoints = nullptr;  // the scratch points are released below
    if (res != MOK) {
      iygReleaseExpRegion(mem, rec);
      list->lCount = 0;
    }
  }
  MMemFree(mem, S);
  if (res != MOK) return res;
  h->lAngle = angle;
  h->lFrameW = FW;
  h->lFrameH = FH;
  *out = list;
  return MOK;
}

MRESULT IYG_GetTransformRegion(IygHandle h, const ASVLOFFSCREEN *img, const MRECT *rect, MLong orient,
                               const MPOINT *P, MLong n, MDWord mode, MLong intensity, IygRegionList **out) {
  return TransformRegion(h, img, rect, orient, P, n, mode, intensity, out, nullptr);
}

// The radial walks of the eye enlargement (the bubble on each eye rectangle, given within the
// region) and the slender face (the sharp chin on the whole region). The walks have no
// upside-down form: for an upside-down face (`upsideDown`, in place) each rectangle they walk is
// turned upright pixel by pixel, walked as an upright face, and turned back, whatever the walk
// answers; the walks read and write only their rectangle, so this is the upright warp of the
// face region turned upright, at the cost of the rectangles' turns alone.
static MRESULT RadialWalks(IygHandle h, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst, const MRECT eyes[2],
                           bool upsideDown) {
  MHandle mem = h->hMem;
  const MDWord fmt = src->u32PixelArrayFormat;
  const MLong bpp = iygBytesPerPixel(fmt);
  IygDistortion *dc = h->pDistortion;
  if (h->dwMode == IYG_MODE_EYE_AND_SLIM || h->dwMode == IYG_MODE_EYE_ENLARGE) {
    iygInitBubble(h->lIntensity, dc);
    dc->fnUpdate = iygUpdateValueBubble;
    for (int e = 0; e < 2; ++e) {
      const MLong l = eyes[e].left, t = eyes[e].top;
      const MLong ew = eyes[e].right - l, eh = eyes[e].bottom - t;
      if (ew <= 2 || eh <= 2) continue;
      ASVLOFFSCREEN view, tmp;
      view.u32PixelArrayFormat = fmt;
      view.i32Width = ew;
      view.i32Height = eh;
      iygFillOffscnData(&view, src, l, t, bpp);
      const MRESULT ar = iygAllocTempImage(mem, fmt, ew, eh, bpp, &tmp);
      if (ar != MOK) return ar;
      if (upsideDown) TurnView180(&view);
      iygCopyOffscnData(&tmp, &view, ew, eh, bpp);
      const MRESULT mr = iygCallForModel(mem, dc, &view, &tmp, bpp, IYG_MODEL_BUBBLE, h->lIntensity, fmt);
      if (mr != MOK) {
        if (upsideDown) TurnView180(&view);
        MMemFree(mem, tmp.ppu8Plane[0]);
        return mr;
      }
      if (ew <= 8 || eh <= 8) {
        iygCopyOffscnData(&view, &tmp, ew, eh, bpp);
      } else if (fmt == ASVL_PAF_YUYV) {
        iygSharpenEdge_YUYV(tmp.ppu8Plane[0], ew, eh, tmp.pi32Pitch[0], view.ppu8Plane[0], view.pi32Pitch[0], 0.5f);
      } else if (fmt == ASVL_PAF_YVYU) {
        iygSharpenEdge_YVYU(tmp.ppu8Plane[0], ew, eh, tmp.pi32Pitch[0], view.ppu8Plane[0], view.pi32Pitch[0], 0.5f);
      } else {
        iygSharpenEdge_YUVPlanar(tmp.ppu8Plane[0], ew, eh, tmp.pi32Pitch[0], view.ppu8Plane[0], view.pi32Pitch[0],
                                 0.5f);
      }
      if (upsideDown) TurnView180(&view);
      MMemFree(mem, tmp.ppu8Plane[0]);
    }
    if (h->dwMode == IYG_MODE_EYE_ENLARGE) return MOK;
  }
  iygInitSharpChin(h->lIntensity, dc);
  dc->fnUpdate = iygUpdateValueSharpChin;
  if (upsideDown) TurnView180(src);
  const MRESULT r = iygCallForModel(mem, dc, src, dst, bpp, IYG_MODEL_SHARP_CHIN, h->lIntensity, fmt);
  if (upsideDown) TurnView180(src);
  return r;
}

MRESULT IYG_DoTransform(IygHandle h, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst, const MRECT *region) {
  if (!h || !region || !src) return MERR_INVALID_PARAM;
  if (dst && (dst->i32Width != src->i32Width || dst->i32Height != src->i32Height)) return MERR_INVALID_PARAM;
  if (region->right - region->left != src->i32Width || region->bottom - region->top != src->i32Height)
    return MERR_INVALID_PARAM;
  if (src->i32Width <= 0 || src->i32Height <= 0) return MERR_INVALID_PARAM;
  MHandle mem = h->hMem;
  const MDWord fmt = src->u32PixelArrayFormat;
  const MLong bpp = iygBytesPerPixel(fmt);
  if (h->dwMode > IYG_MODE_EYE_ENLARGE) {
    IygFaceParams *rec = h->pFaceParams;
    IygRegionBox **pp = &rec->pBoxes;
    while (*pp && !((*pp)->left == region->left && (*pp)->top == region->top && (*pp)->right == region->right &&
                    (*pp)->bottom == region->bottom))
      pp = &(*pp)->next;
    IygRegionBox *box = *pp;
    if (!box) return MOK;
    iygInitTransform(h->pTransform, src, dst, 0, 0);
    if (h->dwMode == IYG_MODE_NOSE_HIGHLIGHT) {
      iygDoNoseHighlight(mem, h->pTransform, box);
    } else {
      for (IygPointPair *p = box->pPoints; p; p = p->next) {
        p->sx -= box->left;
        p->sy -= box->top;
        p->dx -= box->left;
        p->dy -= box->top;
      }
      for (IygLinePair *l = box->pLines; l; l = l->next) {
        l->sx0 -= box->left;
        l->sy0 -= box->top;
        l->sx1 -= box->left;
        l->sy1 -= box->top;
        l->dx0 -= box->left;
        l->dy0 -= box->top;
        l->dx1 -= box->left;
        l->dy1 -= box->top;
      }
      iygDoTransform(mem, h->pTransform, box);
    }
    // A box is warped once: it leaves the list when done.
    *pp = box->next;
    iygFreeRegionBox(mem, box);
    return MOK;
  }
  // The eye rectangles within the face region (clipped: alignment of a turned face may leave
  // them a pixel outside).
  const MRECT *rects = h->pRegions->pRect;
  const MLong RW = src->i32Width, RH = src->i32Height;
  MRECT eyes[2];
  for (int e = 0; e < 2; ++e) {
    const MRECT &rc = rects[1 + e];
    eyes[e] = MRECT{MaxL(rc.left - region->left, 0), MaxL(rc.top - region->top, 0),
                    MinL(rc.right - region->left, RW), MinL(rc.bottom - region->top, RH)};
  }
  if (h->lAngle != 180) return RadialWalks(h, src, dst, eyes, false);
  // An upside-down face is walked in place.
  if (dst) {
    iygCopyOffscnData(const_cast<ASVLOFFSCREEN *>(dst), src, RW, RH, bpp);
    src = dst;
  }
  return RadialWalks(h, src, nullptr, eyes, true);
}

MRESULT iygTransformWhy(IygHandle h, const ASVLOFFSCREEN *src, const IygFaceInfo *faces, const ASVLOFFSCREEN *dst,
                        MLong *outside) {
  if (outside) *outside = 0;
  if (!h || !src || !faces || !faces->pOrient) return MERR_INVALID_PARAM;
  if (h->lIntensity == 0) return MOK;
  const MDWord fmt = src->u32PixelArrayFormat;
  const MLong bpp = iygBytesPerPixel(fmt);
  const MDWord mode = h->dwMode;
  const bool whole = IsYuv(fmt) && (mode <= IYG_MODE_EYE_ENLARGE || mode == IYG_MODE_NOSE_HIGHLIGHT);
  const ASVLOFFSCREEN *work = src;
  if (dst && dst->ppu8Plane[0] == src->ppu8Plane[0]) dst = nullptr;  // the same image: in place
  if (whole) {
    const MRESULT ic = CheckImage(src);
    if (ic != MOK) return ic;
    if (dst) {
      if (dst->i32Width != src->i32Width || dst->i32Height != src->i32Height ||
          dst->u32PixelArrayFormat != fmt || !PlanesCover(dst))
        return MERR_INVALID_PARAM;
      iygCopyOffscnData(const_cast<ASVLOFFSCREEN *>(dst), src, src->i32Width, src->i32Height, bpp);
      work = dst;
    }
  } else if (dst) {
    if (dst->i32Width != src->i32Width || dst->i32Height != src->i32Height || dst->u32PixelArrayFormat != fmt ||
        !PlanesCover(dst))
      return MERR_INVALID_PARAM;
  }
  if (faces->lFaceNum < 1) return MOK;
  const MLong perFace = faces->lPointNum / faces->lFaceNum;
  for (MLong i = 0; i < faces->lFaceNum; ++i) {
    const MLong orient = (MLong)faces->pOrient[i];
    if (orient < IYG_ORIENT_UP || orient > IYG_ORIENT_180) continue;
    if (!faces->pFaceRect || !faces->pPoints) return MERR_INVALID_PARAM;
    IygRegionList *list = nullptr;
    MLong why = 0;
    const MRESULT rr = TransformRegion(h, work, &faces->pFaceRect[i], orient,
                                       perFace > 0 ? faces->pPoints + (ptrdiff_t)i * perFace : faces->pPoints,
                                       perFace, mode, h->lIntensity, &list, &why);
    if (rr != MOK) {
      if (outside) *outside = why;
      return rr;
    }
    const MLong count = list->lCount;
    for (MLong k = 0; k < count; ++k) {
      const MRECT rc = list->pRect[k];
      const MLong w = rc.right - rc.left, hh = rc.bottom - rc.top;
      ASVLOFFSCREEN view;
      view.u32PixelArrayFormat = fmt;
      view.i32Width = w;
      view.i32Height = hh;
      iygFillOffscnData(&view, work, rc.left, rc.top, bpp);
      MRESULT dr;
      if (whole) {
        dr = IYG_DoTransform(h, &view, nullptr, &rc);
      } else if (!dst) {
        ASVLOFFSCREEN tmp;
        dr = iygAllocTempImage(h->hMem, fmt, w, hh, bpp, &tmp);
        if (dr == MOK) {
          iygCopyOffscnData(&tmp, &view, w, hh, bpp);
          dr = IYG_DoTransform(h, &tmp, &view, &rc);
          MMemFree(h->hMem, tmp.ppu8Plane[0]);
        }
      } else {
        ASVLOFFSCREEN dview;
        dview.u32PixelArrayFormat = fmt;
        dview.i32Width = w;
        dview.i32Height = hh;
        iygFillOffscnData(&dview, dst, rc.left, rc.top, bpp);
        iygCopyOffscnData(&dview, &view, w, hh, bpp);
        dr = IYG_DoTransform(h, &view, &dview, &rc);
        if (dr == MOK && i + 1 < faces->lFaceNum) iygCopyOffscnData(&view, &dview, w, hh, bpp);
      }
      if (dr != MOK) {
        iygReleaseExpRegion(h->hMem, h->pFaceParams);
        return dr;
      }
    }
    iygReleaseExpRegion(h->hMem, h->pFaceParams);
  }
  return MOK;
}

MRESULT IYG_Transform(IygHandle h, const ASVLOFFSCREEN *src, const IygFaceInfo *faces, const ASVLOFFSCREEN *dst) {
  return iygTransformWhy(h, src, faces, dst, nullptr);
}

}  // extern "C"
