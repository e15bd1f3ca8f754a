// Three-point affine placement of templates: points, rectangles, 8-bit masks (inverse mapping with
// bilinear sampling, integer pre-shrink, forward splatting) and images.
#include <cmath>

#include "afm_base.h"
#include "afm_deform3_rows.h"

namespace {

struct Affine {
  float a, b, c, d, e, f;
};

// Returns the six coefficients that carry the three points P onto the three points Q. Callers in
// this file apply them as X = a*x + b*y + c and Y = d*x + e*y + f. The array starts at zero
// because _SetLeftMatrix adds into it rather than assigning.
Affine solve(const MPOINT *P, const MPOINT *Q) {
  float coef[6] = {0, 0, 0, 0, 0, 0};
  _SetLeftMatrix(P, Q, coef);
  return Affine{coef[0], coef[1], coef[2], coef[3], coef[4], coef[5]};
}

// The same map in 16.16 fixed point. The fields are 64-bit so products with pixel coordinates, and
// the sums built from them, cannot overflow.
struct FixAffine {
  int64_t a, b, c, d, e, f;
};

// Scales each coefficient by 65536 and truncates it, so 1.5 becomes 98304 and -0.25 becomes
// -16384. Callers clamp first to [-32768, 32767], which keeps each scaled value within the 32-bit
// signed range.
FixAffine toFix(const Affine &m) {
  return FixAffine{(int64_t)(MLong)(m.a * 65536.0f), (int64_t)(MLong)(m.b * 65536.0f), (int64_t)(MLong)(m.c * 65536.0f),
                   (int64_t)(MLong)(m.d * 65536.0f), (int64_t)(MLong)(m.e * 65536.0f), (int64_t)(MLong)(m.f * 65536.0f)};
}

// Clamps a float before converting it so huge coefficients from degenerate point sets stay defined.
inline float clampF(float v) {
  // Only NaN compares unequal to itself; a NaN coefficient becomes 0.
  if (!(v == v)) return 0.0f;
  if (v > 32767.0f) return 32767.0f;
  if (v < -32768.0f) return -32768.0f;
  return v;
}

// How a sampled value is merged into the target byte. It is a template argument so the choice is
// made once per warp, not once per pixel.
enum class Combine { Replace, Max, Sub, Call };

template <Combine kind>
inline MByte combineByte(AfmFun combine, MByte old, MLong v) {
  // Sub saturates at zero; Max keeps the larger byte. The bilinear value v always lies in 0..255,
  // so Replace loses nothing in the cast.
  if (kind == Combine::Replace) return (MByte)v;
  if (kind == Combine::Max) return (MByte)(old > v ? old : v);
  if (kind == Combine::Sub) return (MByte)(old - v > 0 ? old - v : 0);
  return (MByte)combine(old, v);
}

// A rectangle with zero or negative width or height counts as empty.
inline bool emptyRect(const MRECT &r) { return r.right <= r.left || r.bottom <= r.top; }

// The tuned run, chosen once.
const AfmDeformRunFn s_runTuned = afmDeformRunTuned();

// Whether the tuned run takes this source: positions relative to its top-left pixel below 2^31
// (at most 32768 pixels across and down) and byte offsets of its rows below 2^31.
bool runFits(const AfmAreaMask *pSrc) {
  // A pitch smaller than the width would make rows overlap, so it is refused. Example: 32768 x
  // 32768 at pitch 32768 gives 2^30 bytes of row offsets, which passes.
  const MLong sw = pSrc->rt.right - pSrc->rt.left, sh = pSrc->rt.bottom - pSrc->rt.top;
  return sw <= 32768 && sh <= 32768 && pSrc->lPitch >= sw && (int64_t)pSrc->lPitch * sh < ((int64_t)1 << 31);
}

// The target rows mapped back into the source (16.16 fixed point, stepping along the row) and
// sampled bilinearly; a target pixel whose four source pixels are not all inside keeps its value.
// Along a row both source coordinates move linearly, so each of the four bounds holds on one side
// of a point and the pixels inside form one run: its ends are found with the bound test, the run
// itself samples without it. The differences of neighbours (at most 255) times a 16-bit fraction
// fit 32 bits. A tuned run, when given, writes the run's first pixels.
template <Combine kind>
void deformRows(const AfmAreaMask *pSrc, const FixAffine &m, AfmAreaMask *pDst, AfmFun combine, AfmDeformRunFn tuned) {
  // The source rectangle is in the same absolute coordinates the inverse map produces; pixel data
  // starts at its top-left.
  const MRECT &S = pSrc->rt;
  const MLong sp = pSrc->lPitch;
  const MLong x0 = pDst->rt.left, x1 = pDst->rt.right;
  const int join = kind == Combine::Max ? kAfmJoinMax : kind == Combine::Sub ? kAfmJoinSub : kAfmJoinReplace;
  for (MLong y = pDst->rt.top; y < pDst->rt.bottom; ++y) {
    // Source position of the row's first target pixel, in 16.16. Each further pixel adds m.a and
    // m.d.
    const int64_t sx0 = m.a * x0 + m.b * y + m.c, sy0 = m.d * x0 + m.e * y + m.f;
    auto inside = [&](MLong x) {
      const int64_t ix = (sx0 + m.a * (x - x0)) >> 16, iy = (sy0 + m.d * (x - x0)) >> 16;
      // The bound is right - 1 and bottom - 1 because bilinear sampling also reads the pixel to
      // the right and the one below.
      return ix >= S.left && ix < S.right - 1 && iy >= S.top && iy < S.bottom - 1;
    };
    // Trims outside pixels from both ends of the row. If no pixel is inside, xa meets xb and the
    // row is left untouched.
    MLong xa = x0, xb = x1;
    while (xa < xb && !inside(xa)) ++xa;
    while (xb > xa && !inside(xb - 1)) --xb;
    // Shifted back by x0 so that drow can be indexed with the absolute target x.
    MByte *drow = pDst->pData + (ptrdiff_t)(y - pDst->rt.top) * pDst->lPitch - x0;
    int64_t sx = sx0 + m.a * (xa - x0), sy = sy0 + m.d * (xa - x0);
    if (tuned && xb > xa) {
      // Positions go to the tuned run relative to the source top-left. runFits keeps them below
      // 2^31, so they fit 32 bits. The steps m.a and m.d pass as their 32-bit patterns.
      const AfmDeformRun run{pSrc->pData,
                             sp,
                             (uint32_t)(sx - ((int64_t)S.left << 16)),
                             (uint32_t)(sy - ((int64_t)S.top << 16)),
                             (uint32_t)m.a,
                             (uint32_t)m.d,
                             drow + xa,
                             xb - xa};
      // The tuned run reports how many pixels it wrote. The portable loop then resumes from the
      // advanced position for the rest of the run.
      const MLong done = tuned(&run, join);
      xa += done;
      sx += m.a * done;
      sy += m.d * done;
    }
    for (MLong x = xa; x < xb; ++x, sx += m.a, sy += m.d) {
      const MLong ix = (MLong)(sx >> 16), iy = (MLong)(sy >> 16);
      // The low 16 bits are the fraction. Example: sx = 0x00038000 gives ix = 3 and fx = 0x8000,
      // so t = p00 + (p01 - p00) / 2.
      const int32_t fx = (int32_t)(sx & 0xFFFF), fy = (int32_t)(sy & 0xFFFF);
      const MByte *p = pSrc->pData + (ptrdiff_t)(iy - S.top) * sp + (ix - S.left);
      const int32_t p00 = p[0], p01 = p[1], p10 = p[sp], p11 = p[sp + 1];
      // A negative difference shifts arithmetically, so interpolation rounds toward minus infinity
      // in either direction.
      const int32_t t = p00 + (((p01 - p00) * fx) >> 16);
      const int32_t b = p10 + (((p11 - p10) * fx) >> 16);
      const int32_t v = t + (((b - t) * fy) >> 16);
      drow[x] = combineByte<kind>(combine, drow[x], v);
    }
  }
}

// The mask warp through the tuned runs (where this processor and source have them) or the portable
// ones alone.
void deformMask(const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q, AfmAreaMask *pDst, AfmFun combine,
                bool useTuned) {
  // Nothing is drawn, and no error is reported, for an empty rectangle or a missing buffer.
  if (emptyRect(pSrc->rt) || emptyRect(pDst->rt) || !pSrc->pData || !pDst->pData) return;
  // P and Q are swapped so the map runs from target pixels back to the source, as inverse sampling
  // needs.
  Affine inv = solve(Q, P);
  inv = Affine{clampF(inv.a), clampF(inv.b), clampF(inv.c), clampF(inv.d), clampF(inv.e), clampF(inv.f)};
  const FixAffine m = toFix(inv);
  // The tuned run is used only when it was asked for and the source satisfies runFits.
  const AfmDeformRunFn tuned = useTuned && runFits(pSrc) ? s_runTuned : nullptr;
  // A null combine means plain replacement. A custom combine function never gets the tuned run,
  // since that run only knows the replace, max and sub joins.
  if (!combine) deformRows<Combine::Replace>(pSrc, m, pDst, combine, tuned);
  else if (combine == afmfunMax) deformRows<Combine::Max>(pSrc, m, pDst, combine, tuned);
  else if (combine == afmfunSub) deformRows<Combine::Sub>(pSrc, m, pDst, combine, tuned);
  else deformRows<Combine::Call>(pSrc, m, pDst, combine, nullptr);
}



}  // namespace

extern "C" {

// Builds the 3x3 matrix whose columns are (x, y, 1) of the three P points and inverts it in place.
// It then adds each row of Q coordinates times that inverse into coef, so coef must start at zero.
SP_EXPORT void _SetLeftMatrix(const MPOINT *P, const MPOINT *Q, float *coef) {
  float A[9] = {(float)P[0].x, (float)P[1].x, (float)P[2].x, (float)P[0].y, (float)P[1].y, (float)P[2].y,
                1.0f,          1.0f,          1.0f};
  afmMatrixInverse(A, A, 3);
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      coef[i] += (float)Q[k].x * A[k * 3 + i];
      coef[3 + i] += (float)Q[k].y * A[k * 3 + i];
    }
  }
}

// Maps one point through the affine map from P to Q and rounds it to whole pixels.
SP_EXPORT MPOINT *afmDeformPtByThreePts(MPOINT *pOut, const MPOINT *pPt, const MPOINT *P, const MPOINT *Q) {
  const Affine m = solve(P, Q);
  const float x = (float)pPt->x, y = (float)pPt->y;
  // Half a pixel added, then truncated toward zero. Values beyond the 32-bit range (or not numbers,
  // from a singular map) are held to the range instead of overflowing the conversion.
  const float X = m.a * x + m.b * y + m.c + 0.5f, Y = m.d * x + m.e * y + m.f + 0.5f;
  // 2147483520 is 2^31 - 128, the largest float below 2^31, so any value at or beyond it is pinned
  // to that same integer.
  auto toInt = [](float v) -> MLong {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return 0x7FFFFF80;
    if (v <= -2147483520.0f) return -0x7FFFFF80;
    return (MLong)v;
  };
  // Truncation toward zero makes 2.3 + 0.5 = 2.8 give 2, but -1.7 + 0.5 = -1.2 gives -1.
  pOut->x = toInt(X);
  pOut->y = toInt(Y);
  return pOut;
}

// Maps all four corners, taking the exclusive right and bottom edges as they are, and returns
// their bounding box. This covers rotation and mirroring, where a corner other than top-left can
// land leftmost.
SP_EXPORT MRECT *afmDeformRectByThreePts(MRECT *pOut, const MRECT *pRect, const MPOINT *P, const MPOINT *Q) {
  const MPOINT c[4] = {{pRect->left, pRect->top}, {pRect->right, pRect->bottom}, {pRect->right, pRect->top},
                       {pRect->left, pRect->bottom}};
  // Starts at the extreme values so the first mapped corner sets all four edges.
  MRECT r = {0x7FFFFFFF, 0x7FFFFFFF, (MLong)0x80000000, (MLong)0x80000000};
  for (int i = 0; i < 4; ++i) {
    MPOINT o;
    afmDeformPtByThreePts(&o, &c[i], P, Q);
    if (o.x < r.left) r.left = o.x;
    if (o.y < r.top) r.top = o.y;
    if (o.x > r.right) r.right = o.x;
    if (o.y > r.bottom) r.bottom = o.y;
  }
  *pOut = r;
  return pOut;
}

// Mask warp with the tuned run enabled where the source allows it.
SP_EXPORT void afmDeformByThreePts_Arm(const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q, AfmAreaMask *pDst,
                                       AfmFun combine) {
  deformMask(pSrc, P, Q, pDst, combine, true);
}

void afmDeformByThreePtsWith(const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q, AfmAreaMask *pDst,
                             AfmFun combine, MLong tuned) {
  // Any nonzero tuned lets the tuned run be used, still subject to runFits.
  deformMask(pSrc, P, Q, pDst, combine, tuned != 0);
}

// Nonzero when a tuned run was found.
MLong afmDeformRunTunedExists(void) { return s_runTuned != nullptr; }

// Mode 3 pre-shrinks a larger source by integer factors before warping. Mode 4 splats source
// pixels forward into a smaller target. Any other mode, or a size that does not qualify, warps
// directly. Every path returns AFM_OK unless creating the shrunk mask fails.
SP_EXPORT MLong afmDeformMaskByThreePts(MHandle hMem, const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q,
                                        AfmAreaMask *pDst, AfmFun combine, MLong mode) {
  if (emptyRect(pSrc->rt) || emptyRect(pDst->rt)) return AFM_OK;
  const MLong sw = pSrc->rt.right - pSrc->rt.left, sh = pSrc->rt.bottom - pSrc->rt.top;
  const MLong tw = pDst->rt.right - pDst->rt.left, th = pDst->rt.bottom - pDst->rt.top;
  // The earlier empty-rect check keeps tw and th positive, and sw >= tw makes fx at least 1.
  // Example: sw = 100 and tw = 30 give fx = 3 and a 33-pixel-wide shrunk source.
  if (mode == 3 && sw >= tw && sh >= th) {
    const MLong fx = sw / tw, fy = sh / th;
    AfmAreaMask tmp;
    // The shrunk mask's rectangle is the source's divided by the factors, so the scaled P points
    // below address it.
    MRECT r = {pSrc->rt.left / fx, pSrc->rt.top / fy, pSrc->rt.left / fx + sw / fx, pSrc->rt.top / fy + sh / fy};
    MLong rc = afmAreaMaskCreate(hMem, &tmp, &r);
    if (rc != AFM_OK) return rc;
    afmAreaMaskSet(&tmp, 255);
    afmGrayResize(pSrc->pData, pSrc->lPitch, sw, sh, tmp.pData, tmp.lPitch, sw / fx, sh / fy, 3);
    MPOINT Ps[3];
    // Only P is scaled, because it lives in source coordinates; Q stays in target coordinates.
    for (int i = 0; i < 3; ++i) Ps[i] = MPOINT{P[i].x / fx, P[i].y / fy};
    afmDeformByThreePts_Arm(&tmp, Ps, Q, pDst, combine);
    afmAreaMaskRelease(hMem, &tmp);
    return AFM_OK;
  }
  // Splatting is used only when the target is smaller in both directions.
  if (mode == 4 && tw < sw && th < sh) {
    const MLong n = tw * th;
    // Two 32-bit sums per target pixel: total weight, and weight times value. If either allocation
    // fails, nothing is drawn and AFM_OK is still returned.
    MDWord *wsum = (MDWord *)MMemAlloc(hMem, n * 4);
    MDWord *vsum = wsum ? (MDWord *)MMemAlloc(hMem, n * 4) : nullptr;
    if (!wsum || !vsum) {
      if (wsum) MMemFree(hMem, wsum);
      return AFM_OK;
    }
    MMemSet(wsum, 0, n * 4);
    MMemSet(vsum, 0, n * 4);
    // The forward map, from source to target.
    const Affine m = solve(P, Q);
    for (MLong y = pSrc->rt.top; y < pSrc->rt.bottom; ++y)
      for (MLong x = pSrc->rt.left; x < pSrc->rt.right; ++x) {
        const float X = m.a * x + m.b * y + m.c - (float)pDst->rt.left;
        const float Y = m.d * x + m.e * y + m.f - (float)pDst->rt.top;
        // Written in negated form so NaN is skipped too. The ±1e6 bound keeps the 8.8 conversion
        // below in range.
        if (!(X > -1.0e6f && X < 1.0e6f && Y > -1.0e6f && Y < 1.0e6f)) continue;
        // Positions in 8.8 fixed point. Example: X = 2.25 gives X8 = 576, col = 2 and ux = 64.
        // Column 2 gets weight 192 and column 3 gets weight 64, each times the row weight.
        const MLong X8 = (MLong)(X * 256.0f), Y8 = (MLong)(Y * 256.0f);
        const MLong col = X8 >> 8, row = Y8 >> 8, ux = X8 & 255, uy = Y8 & 255;
        // All four receiving pixels must lie in the target, so a pixel landing on the last row or
        // column is dropped.
        if (row < 0 || row + 1 >= th || col < 0 || col + 1 >= tw) continue;
        const MDWord v = pSrc->pData[(ptrdiff_t)(y - pSrc->rt.top) * pSrc->lPitch + (x - pSrc->rt.left)];
        // The four weights always sum to 256 * 256 = 65536.
        const MDWord w00 = (MDWord)((256 - ux) * (256 - uy)), w10 = (MDWord)(ux * (256 - uy));
        const MDWord w01 = (MDWord)((256 - ux) * uy), w11 = (MDWord)(ux * uy);
        const MLong i = row * tw + col;
        wsum[i] += w00;
        vsum[i] += w00 * v;
        wsum[i + 1] += w10;
        vsum[i + 1] += w10 * v;
        wsum[i + tw] += w01;
        vsum[i + tw] += w01 * v;
        wsum[i + tw + 1] += w11;
        vsum[i + tw + 1] += w11 * v;
      }
    // Combine is not applied here. Sums overwrite the target bytes directly, relative to its
    // top-left.
    for (MLong j = 0; j < th; ++j)
      for (MLong i = 0; i < tw; ++i) {
        const MDWord w = wsum[j * tw + i];
        // A pixel no source pixel reached has zero weight and keeps its value. The upper bound
        // keeps w * 255 below 2^32, so a pixel whose value sum could have wrapped is also left
        // alone.
        if (w >= 1 && w <= 0xFFFFFE) pDst->pData[(ptrdiff_t)j * pDst->lPitch + i] = (MByte)(vsum[j * tw + i] / w);
      }
    MMemFree(hMem, vsum);
    MMemFree(hMem, wsum);
    return AFM_OK;
  }
  afmDeformByThreePts_Arm(pSrc, P, Q, pDst, combine);
  return AFM_OK;
}

SP_EXPORT MLong afmCreateMaskByThreePts(MHandle hMem, const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q,
                                        AfmAreaMask *pOut, MLong mode, MLong fill) {
  // The output is emptied first, so every early return leaves pOut empty.
  pOut->pData = nullptr;
  pOut->lPitch = 0;
  afmRectSet(&pOut->rt, 0, 0, 0, 0);
  // Mode 5 warps along B-splines through the two point sets instead of an affine map.
  if (mode == 5) {
    AfmCurve cs = {nullptr, 0}, cq = {nullptr, 0};
    MPOINT Pr[3];
    // P is shifted so it is relative to the source's top-left, matching the source buffer passed
    // below; Q is not shifted.
    for (int i = 0; i < 3; ++i) Pr[i] = MPOINT{P[i].x - pSrc->rt.left, P[i].y - pSrc->rt.top};
    MLong rc = CreateBSpline(hMem, Pr, 3, &cs);
    if (rc == AFM_OK) rc = CreateBSpline(hMem, Q, 3, &cq);
    if (rc == AFM_OK && cs.lNum > 0 && cq.lNum > 0) {
      const MLong n = cs.lNum < cq.lNum ? cs.lNum : cq.lNum;
      AfmCurve &lng = cs.lNum > cq.lNum ? cs : cq;
      const MLong len = lng.lNum;
      // Resamples the longer curve in place to n points at the nearest index. Example: len = 10
      // and n = 4 pick indices 0, 3, 5 and 8. Each read index is at least i, so no point is
      // overwritten before it is read.
      for (MLong i = 0; i < n; ++i) lng.pPts[i] = lng.pPts[(i * len + n / 2) / n];
      ASVLOFFSCREEN src = {};
      src.u32PixelArrayFormat = AFM_IFMT_GRAY1;
      src.i32Width = pSrc->rt.right - pSrc->rt.left;
      src.i32Height = pSrc->rt.bottom - pSrc->rt.top;
      src.ppu8Plane[0] = pSrc->pData;
      src.pi32Pitch[0] = pSrc->lPitch;
      ASVLOFFSCREEN res = {};
      MPOINT pos = {0, 0};
      // On success, the result's plane, pitch, size and the returned position become pOut.
      rc = afmDeformation(hMem, &src, &res, &pos, cs.pPts, cq.pPts, n, fill, 0);
      if (rc == AFM_OK) {
        pOut->pData = res.ppu8Plane[0];
        pOut->lPitch = res.pi32Pitch[0];
        afmRectSet(&pOut->rt, pos.x, pos.y, pos.x + res.i32Width, pos.y + res.i32Height);
      }
    }
    // Both curves are released on every path, including when a spline fails.
    afmReleaseCurve(hMem, &cq);
    afmReleaseCurve(hMem, &cs);
    return rc;
  }
  MRECT r;
  afmDeformRectByThreePts(&r, &pSrc->rt, P, Q);
  // Only the left and top are held at zero; the right and bottom stay as mapped.
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (emptyRect(r)) return AFM_OK;  // placed wholly outside the image: nothing to draw
  MLong rc = afmAreaMaskCreate(hMem, pOut, &r);
  if (rc != AFM_OK) return rc;
  // The new mask is filled first so target pixels the warp does not reach keep fill. The warp then
  // runs with replacement, because combine is null.
  afmAreaMaskSet(pOut, fill);
  return afmDeformMaskByThreePts(hMem, pSrc, P, Q, pOut, nullptr, mode);
}

// The same 16.16 inverse sampling as the mask rows, for 3-byte BGR pixels. (sl, st) is the
// source's position and (dl, dt) the target's. Each pixel is tested against the bounds and skipped
// if outside, which leaves its old value.
SP_EXPORT void _DeformImgByThreePts_BGR_Bilinear(const ASVLOFFSCREEN *pSrc, MLong sl, MLong st, const MPOINT *P,
                                                 const MPOINT *Q, ASVLOFFSCREEN *pDst, MLong dl, MLong dt) {
  Affine inv = solve(Q, P);
  inv = Affine{clampF(inv.a), clampF(inv.b), clampF(inv.c), clampF(inv.d), clampF(inv.e), clampF(inv.f)};
  const FixAffine m = toFix(inv);
  const MLong sr = sl + pSrc->i32Width, sb = st + pSrc->i32Height;
  for (MLong j = 0; j < pDst->i32Height; ++j) {
    const MLong y = dt + j;
    int64_t sx = m.a * dl + m.b * y + m.c;
    int64_t sy = m.d * dl + m.e * y + m.f;
    MByte *drow = pDst->ppu8Plane[0] + (ptrdiff_t)j * pDst->pi32Pitch[0];
    for (MLong i = 0; i < pDst->i32Width; ++i, sx += m.a, sy += m.d) {
      const int64_t ix = sx >> 16, iy = sy >> 16;
      if (ix < sl || ix >= sr - 1 || iy < st || iy >= sb - 1) continue;
      const MLong fx = (MLong)(sx & 0xFFFF), fy = (MLong)(sy & 0xFFFF);
      // Three bytes per pixel, so the column offset is 3 * (ix - sl).
      const MByte *p = pSrc->ppu8Plane[0] + (ptrdiff_t)(iy - st) * pSrc->pi32Pitch[0] + 3 * (ix - sl);
      const MByte *q = p + pSrc->pi32Pitch[0];
      for (int c = 0; c < 3; ++c) {
        const MLong t = p[c] + (MLong)(((int64_t)(p[3 + c] - p[c]) * fx) >> 16);
        const MLong b = q[c] + (MLong)(((int64_t)(q[3 + c] - q[c]) * fx) >> 16);
        drow[3 * i + c] = (MByte)(t + (MLong)(((int64_t)(b - t) * fy) >> 16));
      }
    }
  }
}

// Dispatches on pixel format, which must match between source and target. BGR is warped here, with
// an optional integer pre-shrink. Gray goes through the mask path together with combine and mode.
// Any other format is sampled pixel by pixel in float.
SP_EXPORT MLong afmDeformImgByThreePts(MHandle hMem, const ASVLOFFSCREEN *pSrc, MLong sl, MLong st, const MPOINT *P,
                                       const MPOINT *Q, ASVLOFFSCREEN *pDst, MLong dl, MLong dt, AfmFun combine,
                                       MLong mode) {
  const MDWord fmt = pSrc->u32PixelArrayFormat;
  if (fmt != pDst->u32PixelArrayFormat) return AFM_ERR_FORMAT;
  const MLong sw = pSrc->i32Width, sh = pSrc->i32Height, tw = pDst->i32Width, th = pDst->i32Height;
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return AFM_OK;
  if (fmt == AFM_IFMT_BGR) {
    // Pre-shrink happens only when mode is nonzero and the source is at least twice the target in
    // some direction. Example: 400 x 150 onto 100 x 100 gives fx = 4 and fy = 1.
    if (mode == 0 || (sw < 2 * tw && sh < 2 * th)) {
      _DeformImgByThreePts_BGR_Bilinear(pSrc, sl, st, P, Q, pDst, dl, dt);
      return AFM_OK;
    }
    // A factor below one (source smaller than the target in one direction) shrinks nothing.
    MLong fx = sw / tw, fy = sh / th;
    if (fx < 1) fx = 1;
    if (fy < 1) fy = 1;
    ASVLOFFSCREEN tmp;
    MLong rc = afmImgCreate(hMem, &tmp, AFM_IFMT_BGR, sw / fx, sh / fy);
    if (rc != AFM_OK) return rc;
    afmImgSet(&tmp, 255);
    afmImgResize(pSrc, &tmp, 3);
    MPOINT Ps[3];
    for (int i = 0; i < 3; ++i) Ps[i] = MPOINT{P[i].x / fx, P[i].y / fy};
    // The source position is divided like P, so the shrunk image and the scaled points agree.
    _DeformImgByThreePts_BGR_Bilinear(&tmp, sl / fx, st / fy, Ps, Q, pDst, dl, dt);
    afmImgRelease(hMem, &tmp);
    return AFM_OK;
  }
  if (fmt == AFM_IFMT_GRAY1) {
    AfmAreaMask s = {pSrc->ppu8Plane[0], pSrc->pi32Pitch[0], {sl, st, sl + sw, st + sh}};
    AfmAreaMask d = {pDst->ppu8Plane[0], pDst->pi32Pitch[0], {dl, dt, dl + tw, dt + th}};
    return afmDeformMaskByThreePts(hMem, &s, P, Q, &d, combine, mode);
  }
  // The general path maps back in float and blends the three bytes at shifts 16, 8 and 0. The top
  // byte of each written pixel is 0.
  const Affine m = solve(Q, P);
  for (MLong j = 0; j < th; ++j)
    for (MLong i = 0; i < tw; ++i) {
      const float X = (float)(i + dl), Y = (float)(j + dt);
      const float sx = m.a * X + m.b * Y + m.c, sy = m.d * X + m.e * Y + m.f;
      // Written in negated form so NaN is rejected. The 1e8 cap keeps the integer conversion in
      // range.
      if (!(sx >= (float)sl && sy >= (float)st && sx < 1.0e8f && sy < 1.0e8f)) continue;
      const MLong x0 = (MLong)sx, y0 = (MLong)sy;
      // Both the pixel and its right and lower neighbours must be inside the source.
      if (x0 + 1 >= sl + sw || y0 + 1 >= st + sh) continue;
      const float fx = sx - (float)x0, fy = sy - (float)y0;
      const MDWord p00 = afmImgGetPixel(pSrc, x0 - sl, y0 - st), p10 = afmImgGetPixel(pSrc, x0 + 1 - sl, y0 - st);
      const MDWord p01 = afmImgGetPixel(pSrc, x0 - sl, y0 + 1 - st),
                   p11 = afmImgGetPixel(pSrc, x0 + 1 - sl, y0 + 1 - st);
      MDWord o = 0;
      for (int s8 = 16; s8 >= 0; s8 -= 8) {
        // Adding 0.5 rounds to nearest; the result is then held at 255.
        const float v = (float)((p00 >> s8) & 255) * (1 - fx) * (1 - fy) + (float)((p01 >> s8) & 255) * (1 - fx) * fy +
                        (float)((p10 >> s8) & 255) * fx * (1 - fy) + (float)((p11 >> s8) & 255) * fx * fy + 0.5f;
        MLong iv = (MLong)v;
        o |= (MDWord)(iv > 255 ? 255 : iv) << s8;
      }
      afmImgSetPixel(pDst, i, j, o);
    }
  return AFM_OK;
}

// Same scheme as the mask version. The output rectangle is written even when it comes out empty,
// and in that case the plane is left null.
SP_EXPORT MLong afmCreateImgByThreePts(MHandle hMem, const ASVLOFFSCREEN *pSrc, const MRECT *pSrcRect, const MPOINT *P,
                                       const MPOINT *Q, ASVLOFFSCREEN *pOut, MRECT *pOutRect, MLong fill, MLong mode) {
  MRECT r;
  afmDeformRectByThreePts(&r, pSrcRect, P, Q);
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  *pOutRect = r;
  pOut->ppu8Plane[0] = nullptr;
  if (emptyRect(r)) return AFM_OK;
  MLong rc = afmImgCreate(hMem, pOut, pSrc->u32PixelArrayFormat, r.right - r.left, r.bottom - r.top);
  if (rc != AFM_OK) return rc;
  afmImgSet(pOut, fill);
  // The image is offset to (r.left, r.top), so the warp places the target at those coordinates.
  return afmDeformImgByThreePts(hMem, pSrc, pSrcRect->left, pSrcRect->top, P, Q, pOut, r.left, r.top, nullptr, mode);
}

}  // extern "C"
