// Nose highlight: brightens the bridge of the nose and shades its two sides, luma only, through
// two blurred polygon masks and two light tables.
#include "iyg_internal.h"

namespace {

inline MLong MinL(MLong a, MLong b) { return a < b ? a : b; }
inline MLong MaxL(MLong a, MLong b) { return a > b ? a : b; }
inline MLong Mid(MLong p, MLong q) { return (p + q) / 2; }

bool LumaLayout(MDWord fmt, MLong *step) {
  switch (fmt) {
    case ASVL_PAF_YUYV:
    case ASVL_PAF_YVYU: *step = 2; return true;
    case ASVL_PAF_I420:
    case ASVL_PAF_YV12:
    case ASVL_PAF_I422H:
    case ASVL_PAF_NV12:
    case ASVL_PAF_LPI422H: *step = 1; return true;
    default: return false;
  }
}

// Blends the luma under the mask towards the table's value; for the swapped layout the luma of
// logical pixel x sits at byte 2 (x xor 1).
void Blend(const IygTransformContext *ctx, const IygRegionBox *box, const MByte *mask, MLong pitch, MLong step,
           const MByte *table) {
  const MLong w = box->right - box->left, h = box->bottom - box->top;
  const MLong swap = ctx->dwFormat == ASVL_PAF_YVYU ? 1 : 0;
  for (MLong y = 0; y < h; ++y) {
    MByte *row = ctx->pDst0 + (ptrdiff_t)y * ctx->lDstPitch0;
    for (MLong x = 0; x < w; ++x) {
      const MLong a = mask[(ptrdiff_t)y * pitch + x];
      if (a > 0) {
        MByte *p = row + (x ^ swap) * step;
        *p = (MByte)(((255 - a) * *p + a * table[*p]) >> 8);
      }
    }
  }
}

}  // namespace

extern "C" {

/* The nose box with its three polygons (bridge, first side, second side) stored as point pairs
 * whose source and destination are the same vertex. */
MRESULT iygGetNoseBox(MHandle mem, IygFaceParams *rec) {
  const MPOINT *P = rec->pPoints;
  const MPOINT &L1 = P[12], &L2 = P[13], &S1 = P[14], &S2 = P[15], &U1 = P[20], &U2 = P[23];
  const MPOINT &K3 = P[6], &K4 = P[7], &K9 = P[10];
  const MLong gw = MaxL(S2.x - S1.x, 1), gh = MaxL(S1.y - L1.y, 1);
  MLong left = MinL(K3.x, S1.x) - gw / 2, right = MaxL(K4.x, S2.x) + (gw >> 1);
  MLong top = MinL(U1.y, U2.y) - gw / 2, bottom = MinL(MaxL(S1.y, S2.y) + (gw >> 1), K9.y);
  if (right < left) right = left + 1;
  if (bottom < top) bottom = top + 1;
  left = MaxL(left, rec->rcLeft);
  top = MaxL(top, rec->rcTop);
  right = MinL(right, rec->rcRight);
  bottom = MinL(bottom, rec->rcBottom);
  IygRegionBox *box = (IygRegionBox *)MMemAlloc(mem, sizeof(IygRegionBox));
  if (!box) return MERR_NO_MEMORY;
  box->left = (left + 1) & ~1;
  box->top = (top + 1) & ~1;
  box->right = right & ~1;
  box->bottom = bottom & ~1;
  box->pPoints = nullptr;
  box->pLines = nullptr;
  box->next = nullptr;

  const MLong a = (U2.x - U1.x) / 8, b = (L2.x - L1.x) / 8, k = (7 * (L2.x - L1.x)) / 16;
  const MPOINT v[18] = {
      // bridge
      {Mid(U1.x, U2.x) + 1, U2.y},
      {L2.x - k, L2.y},
      {L2.x - k, S2.y - gh / 10},
      {L1.x + k, S1.y - gh / 10},
      {L1.x + k, L1.y},
      {Mid(U1.x, U2.x) - 1, U1.y},
      // first side
      {Mid(L1.x, U1.x) + b, Mid(L1.y, U1.y)},
      {L1.x + b, L1.y},
      {L1.x, Mid(L1.y, Mid(L1.y, S1.y))},
      {Mid(S1.x, L1.x), Mid(S1.y, L1.y)},
      {Mid(L1.x, Mid(L1.x, U1.x)), Mid(L1.y, Mid(L1.y, U1.y))},
      {U1.x + a, U1.y},
      // second side
      {Mid(L2.x, Mid(L2.x, U2.x)), Mid(L2.y, Mid(L2.y, U2.y))},
      {Mid(S2.x, L2.x), Mid(S2.y, L2.y)},
      {L2.x, Mid(L2.y, Mid(L2.y, S2.y))},
      {L2.x - b, L2.y},
      {Mid(L2.x, U2.x) - b, Mid(L2.y, U2.y)},
      {U2.x - a, U2.y},
  };
  // Linked at the head: pushed last to first so that the list reads in the order above.
  for (int i = 17; i >= 0; --i) {
    if (iygAddPointPair(mem, &box->pPoints, v[i].x, v[i].y, v[i].x, v[i].y) != MOK) {
      for (IygPointPair *p = box->pPoints; p;) {
        IygPointPair *n = p->next;
        MMemFree(mem, p);
        p = n;
      }
      MMemFree(mem, box);
      return MERR_NO_MEMORY;
    }
  }
  IygRegionBox **pp = &rec->pBoxes;
  while (*pp) pp = &(*pp)->next;
  *pp = box;
  return MOK;
}

MRESULT iygDoNoseHighlight(MHandle mem, const IygTransformContext *ctx, IygRegionBox *box) {
  MLong step;
  if (!ctx || !box || !LumaLayout(ctx->dwFormat, &step)) return MERR_UNSUPPORTED;
  const MLong w = box->right - box->left, h = box->bottom - box->top;
  if (w <= 0 || h <= 0) return 1;
  // The polygon vertices relative to the box.
  MPOINT v[18];
  MLong nv = 0;
  for (const IygPointPair *p = box->pPoints; p && nv < 18; p = p->next, ++nv)
    v[nv] = MPOINT{p->sx - box->left, p->sy - box->top};
  if (nv < 18) return 1;
  const MLong pitch = (w + 3) & ~3;
  MByte *bridge = (MByte *)MMemAlloc(mem, pitch * h);
  MByte *sides = (MByte *)MMemAlloc(mem, pitch * h);
  MLong *scratch = (MLong *)MMemAlloc(mem, (MLong)sizeof(MLong) * (w + 1 > 18 ? w + 1 : 18));
  if (!bridge || !sides || !scratch) {
    MMemFree(mem, scratch);
    MMemFree(mem, sides);
    MMemFree(mem, bridge);
    return 0;
  }
  MMemSet(bridge, 0, pitch * h);
  MMemSet(sides, 0, pitch * h);
  for (int poly = 0; poly < 3; ++poly) {
    MRECT rc;
    asfPolyBBox(v + 6 * poly, 6, &rc);
    rc.left = MaxL(0, MinL(rc.left, w));
    rc.right = MaxL(0, MinL(rc.right, w));
    rc.top = MaxL(0, MinL(rc.top, h));
    rc.bottom = MaxL(0, MinL(rc.bottom, h));
    asfPolyFill(poly == 0 ? bridge : sides, pitch, &rc, v + 6 * poly, 6, scratch, 255, 255);
  }
  const MLong radius = MaxL(ctx->lEyeGap / 3, 3);
  adlGaussianBlurA(mem, bridge, w, h, pitch, 0, bridge, radius);
  adlGaussianBlurA(mem, sides, w, h, pitch, 0, sides, radius);
  MByte table[256];
  CalcLightTable(ctx->lIntensity * 40 / 50, 0, table);
  Blend(ctx, box, bridge, pitch, step, table);
  CalcLightTable(-(ctx->lIntensity * 30 / 50), 0, table);
  Blend(ctx, box, sides, pitch, step, table);
  MMemFree(mem, scratch);
  MMemFree(mem, sides);
  MMemFree(mem, bridge);
  return 1;
}

}  // extern "C"
