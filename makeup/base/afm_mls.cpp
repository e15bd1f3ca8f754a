// Point-driven image deformation: moving least squares with weights 1/d^2 in its affine, similarity
// and rigid forms, evaluated forward on the source border to size the result and backward for every
// result pixel with bilinear sampling.
#include <cmath>

#include "afm_base.h"

namespace {

struct Vec {
  double x, y;
};

// Inverse squared distance. A point lying exactly on p gets weight 0 for it instead of an infinite
// one, so that control point drops out of the sums.
double calcWeight(const Vec &v, const MPOINT &p) {
  const double dx = v.x - p.x, dy = v.y - p.y;
  const double d = dx * dx + dy * dy;
  return d == 0.0 ? 0.0 : 1.0 / d;
}

// Weighted mean of the points; no points, or a total weight below 1e-6, gives the origin.
Vec centroid(const MPOINT *pts, const double *w, MLong n) {
  double sx = 0, sy = 0, sw = 0;
  for (MLong i = 0; i < n; ++i) {
    sx += w[i] * pts[i].x;
    sy += w[i] * pts[i].y;
    sw += w[i];
  }
  if (n < 1 || sw < 1e-6) return Vec{0, 0};
  return Vec{sx / sw, sy / sw};
}

// Moving least squares image of v given centroids and centred control points.
Vec newPosition(const Vec &v, const Vec &ps, const Vec &qs, const Vec *ph, const Vec *qh, const double *w, MLong n,
                MLong mode) {
  // With no control points, every position maps to qs.
  if (n < 1) return qs;
  const double dx = v.x - ps.x, dy = v.y - ps.y;
  double fx = 0, fy = 0;
  // Mode 0 is the affine form: M = Σ w p̂ᵀp̂, held as the symmetric 2x2 (m00, m01, m11).
  if (mode == 0) {
    double m00 = 0, m01 = 0, m11 = 0;
    for (MLong i = 0; i < n; ++i) {
      m00 += w[i] * ph[i].x * ph[i].x;
      m01 += w[i] * ph[i].x * ph[i].y;
      m11 += w[i] * ph[i].y * ph[i].y;
    }
    const double det = m00 * m11 - m01 * m01;
    double n00 = m00, n01 = m01, n11 = m11;
    // M is inverted only when the determinant is usable; otherwise M itself is used unchanged as
    // N.
    if (std::fabs(det) >= 1e-6) {
      n00 = m11 / det;
      n01 = -m01 / det;
      n11 = m00 / det;
    }
    // d * N, a row vector.
    const double ax = dx * n00 + dy * n01, ay = dx * n01 + dy * n11;
    // Computes f = Σ (d N p̂ⱼᵀ) wⱼ q̂ⱼ, the image of d relative to the target centroid.
    for (MLong j = 0; j < n; ++j) {
      const double k = (ax * ph[j].x + ay * ph[j].y) * w[j];
      fx += k * qh[j].x;
      fy += k * qh[j].y;
    }
  } else if (mode == 1 || mode == 2) {
    // μ = Σ w|p̂|². Mode 1 (similarity) divides by it, while mode 2 (rigid) rescales later
    // instead, so only mode 1 needs it nonzero.
    double mu = 0;
    for (MLong i = 0; i < n; ++i) mu += w[i] * (ph[i].x * ph[i].x + ph[i].y * ph[i].y);
    if (mode == 1 && mu <= 1e-6) return qs;
    for (MLong i = 0; i < n; ++i) {
      // Complex-style product of q̂ with the rotation and scale formed from p̂ and d.
      fx += w[i] * (qh[i].x * (dx * ph[i].x + dy * ph[i].y) + qh[i].y * (dx * ph[i].y - dy * ph[i].x));
      fy += w[i] * (qh[i].x * (dy * ph[i].x - dx * ph[i].y) + qh[i].y * (dx * ph[i].x + dy * ph[i].y));
    }
    if (mode == 1) {
      fx /= mu;
      fy /= mu;
    }
  } else {
    // Any other mode leaves every point at the target centroid.
    return qs;
  }
  // A vanishing offset returns qs, which also keeps the mode 2 division below away from a zero
  // denominator.
  if (fx > -1e-6 && fx < 1e-6 && fy > -1e-6 && fy < 1e-6) return qs;
  if (mode == 2) {
    // Mode 2 keeps only the direction of f and gives it the length of d. For example, d = (3, 4)
    // and f = (0, 10) give k = 0.5 and an offset of (0, 5).
    const float k = afmFSQRT((float)((dx * dx + dy * dy) / (fx * fx + fy * fy)));
    return Vec{fx * k + qs.x, fy * k + qs.y};
  }
  return Vec{fx + qs.x, fy + qs.y};
}

// NaN (v != v) becomes 0 and magnitudes beyond 1e8 are clamped, so the integer conversion stays
// defined; other values truncate toward zero.
MLong toInt(double v) {
  if (!(v == v)) return 0;
  if (v > 1.0e8) return 100000000;
  if (v < -1.0e8) return -100000000;
  return (MLong)v;
}

}  // namespace

extern "C" {

// Warps pSrc so that each pSrcPts[i] moves to pDstPts[i]; mode 0, 1 and 2 give the affine,
// similarity and rigid forms. On success, pOut is a new image from hMem sized to the warped
// extent, and pOutPos receives the position of its top-left pixel.
SP_EXPORT MLong afmDeformation(MHandle hMem, const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pOut, MPOINT *pOutPos,
                               const MPOINT *pSrcPts, const MPOINT *pDstPts, MLong n, MLong fill, MLong mode) {
  const MDWord fmt = pSrc->u32PixelArrayFormat;
  MLong bpp;
  if (fmt == AFM_IFMT_GRAY1)
    bpp = 1;
  else if (fmt == AFM_IFMT_BGR || fmt == AFM_IFMT_RGB)
    bpp = 3;
  else
    return AFM_ERR_FORMAT;
  if (n < 0 || n > 0x100000) return AFM_ERR_POINT_COUNT;
  const MLong sw = pSrc->i32Width, sh = pSrc->i32Height;
  if (sw <= 0 || sh <= 0) return AFM_ERR_FORMAT;
  // Allocates at least one slot, so the buffers exist even for n = 0.
  const MLong cnt = n > 0 ? n : 1;
  double *w = (double *)MMemAlloc(hMem, cnt * (MLong)sizeof(double));
  Vec *ph = (Vec *)MMemAlloc(hMem, cnt * (MLong)sizeof(Vec));
  Vec *qh = (Vec *)MMemAlloc(hMem, cnt * (MLong)sizeof(Vec));
  // Releases whichever of the three buffers were obtained; every exit path after allocation calls
  // it.
  auto freeAll = [&]() {
    if (qh) MMemFree(hMem, qh);
    if (ph) MMemFree(hMem, ph);
    if (w) MMemFree(hMem, w);
  };
  if (!w || !ph || !qh) {
    freeAll();
    return AFM_ERR_NO_MEMORY;
  }
  MMemSet(w, 0, cnt * (MLong)sizeof(double));
  // Maps v from the frame of list a to the frame of list b.
  auto mapPoint = [&](const Vec &v, const MPOINT *a, const MPOINT *b) {
    // Weights depend on v, so w, ph and qh are rebuilt on every call in these shared scratch
    // buffers.
    for (MLong i = 0; i < n; ++i) w[i] = calcWeight(v, a[i]);
    const Vec ps = centroid(a, w, n), qs = centroid(b, w, n);
    for (MLong i = 0; i < n; ++i) {
      ph[i] = Vec{a[i].x - ps.x, a[i].y - ps.y};
      qh[i] = Vec{b[i].x - qs.x, b[i].y - qs.y};
    }
    return newPosition(v, ps, qs, ph, qh, w, n, mode);
  };
  MLong minx = 0x7FFFFFFF, miny = 0x7FFFFFFF, maxx = -0x7FFFFFFF, maxy = -0x7FFFFFFF;
  auto grow = [&](MLong x, MLong y) {
    if (x < minx) minx = x;
    if (x > maxx) maxx = x;
    if (y < miny) miny = y;
    if (y > maxy) maxy = y;
  };
  auto border = [&](MLong x, MLong y) {
    const Vec p = mapPoint(Vec{(double)x, (double)y}, pSrcPts, pDstPts);
    grow(toInt(p.x), toInt(p.y));
  };
  // Only border pixels are mapped forward; the result extent is their bounding box, widened below
  // by the destination points.
  for (MLong x = 0; x < sw; ++x) {
    border(x, 0);
    border(x, sh - 1);
  }
  for (MLong y = 0; y < sh; ++y) {
    border(0, y);
    border(sw - 1, y);
  }
  // Adds the destination points so they are always inside the result.
  for (MLong i = 0; i < n; ++i) grow(pDstPts[i].x, pDstPts[i].y);
  // The +2 leaves a one-pixel margin before the minimum, so pixels run from min - 1 to max
  // inclusive. With n = 0, every border point maps to the origin and the result is 2x2.
  const int64_t rw = (int64_t)maxx - minx + 2, rh = (int64_t)maxy - miny + 2;
  // Results larger than 0x1000000 pixels are refused as out of memory.
  if (rw <= 0 || rh <= 0 || rw * rh > 0x1000000) {
    freeAll();
    return AFM_ERR_NO_MEMORY;
  }
  pOutPos->x = minx - 1;
  pOutPos->y = miny - 1;
  MLong rc = afmImgCreate(hMem, pOut, fmt, (MLong)rw, (MLong)rh);
  if (rc != AFM_OK) {
    freeAll();
    return rc;
  }
  // Pixels that nothing maps to keep this fill value.
  afmImgSet(pOut, fill);
  MByte *done = (MByte *)MMemAlloc(hMem, (MLong)(rw * rh));
  if (!done) {
    afmImgRelease(hMem, pOut);
    freeAll();
    return AFM_ERR_NO_MEMORY;
  }
  MMemSet(done, 0, (MLong)(rw * rh));
  // Control pixels are copied directly and marked done, because the backward map gives a point on
  // a control point weight 0 instead of pinning it there. A destination point whose source lies
  // outside pSrc is still marked done and keeps the fill.
  for (MLong k = 0; k < n; ++k) {
    const MLong tx = pDstPts[k].x - pOutPos->x, ty = pDstPts[k].y - pOutPos->y;
    if (tx < 0 || ty < 0 || tx >= rw || ty >= rh) continue;
    done[ty * rw + tx] = 1;
    const MLong sx = pSrcPts[k].x, sy = pSrcPts[k].y;
    if (sx >= 0 && sy >= 0 && sx < sw && sy < sh) {
      const MByte *s = pSrc->ppu8Plane[0] + (ptrdiff_t)sy * pSrc->pi32Pitch[0] + bpp * sx;
      MByte *d = pOut->ppu8Plane[0] + (ptrdiff_t)ty * pOut->pi32Pitch[0] + bpp * tx;
      for (MLong c = 0; c < bpp; ++c) d[c] = s[c];
    }
  }
  for (MLong y = 0; y < rh; ++y)
    for (MLong x = 0; x < rw; ++x) {
      if (done[y * rw + x]) continue;
      // Backward map from result pixel to source position, with the two point lists swapped.
      const Vec s = mapPoint(Vec{(double)(x + pOutPos->x), (double)(y + pOutPos->y)}, pDstPts, pSrcPts);
      if (!(s.x > -1.0e8 && s.x < 1.0e8 && s.y > -1.0e8 && s.y < 1.0e8)) continue;
      const MLong ix = (MLong)s.x, iy = (MLong)s.y;
      // The bilinear step reads ix + 1 and iy + 1. Row 0 and column 0 are excluded as well, and
      // truncation sends positions in (-1, 0) to 0, which this test also rejects.
      if (!(ix > 0 && ix + 1 < sw && iy > 0 && iy + 1 < sh)) continue;
      const double fx = s.x - ix, fy = s.y - iy;
      const MByte *p = pSrc->ppu8Plane[0] + (ptrdiff_t)iy * pSrc->pi32Pitch[0] + bpp * ix;
      const MByte *q = p + pSrc->pi32Pitch[0];
      MByte *d = pOut->ppu8Plane[0] + (ptrdiff_t)y * pOut->pi32Pitch[0] + bpp * x;
      for (MLong c = 0; c < bpp; ++c) {
        // Bilinear blend of the 2x2 neighbourhood. The weights sum to 1, so v stays in 0..255, and
        // the cast truncates, for example 127.9 to 127.
        const double v = (1 - fx) * (1 - fy) * p[c] + fx * (1 - fy) * p[bpp + c] + (1 - fx) * fy * q[c] +
                         fx * fy * q[bpp + c];
        d[c] = (MByte)(MLong)v;
      }
    }
  MMemFree(hMem, done);
  freeAll();
  return AFM_OK;
}

}  // extern "C"
