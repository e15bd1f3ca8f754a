// Interpolating cubic curves through a few key points, sampled into integer points: piecewise cubic
// Hermite segments whose tangents come from a tridiagonal system solved by ten Jacobi sweeps.
#include <cmath>

#include "afm_base.h"

extern "C" {

// Solves the tridiagonal system (sub, diag, super) for the right side b by Jacobi iteration and
// writes the solution back into b; sub[0] and super[n-1] are never read. The start value is b
// divided by the diagonal. A diagonal entry within 1e-6 of zero is not used as a divisor, and the
// plain sum is kept instead. Needs 2n floats from hMem, and only a failed allocation gives an
// error.
SP_EXPORT MLong _MatrixSolve(MHandle hMem, float *b, MLong n, const float *sub, const float *diag, const float *super) {
  if (n < 1) return AFM_OK;
  float *x = (float *)MMemAlloc(hMem, 2 * n * (MLong)sizeof(float));
  if (!x) return AFM_ERR_NO_MEMORY;
  float *old = x + n;
  for (MLong i = 0; i < n; ++i) {
    x[i] = std::fabs(diag[i]) > 1e-6f ? b[i] / diag[i] : b[i];
    old[i] = x[i];
  }
  // Runs a fixed ten sweeps with no convergence test. Each sweep reads only old and writes x, then
  // copies x into old. With one unknown the start value is already the answer.
  for (int sweep = 0; sweep < 10; ++sweep) {
    if (n == 1) break;
    if (std::fabs(diag[0]) > 1e-6f) x[0] = (b[0] - super[0] * old[1]) / diag[0];
    for (MLong i = 1; i + 1 < n; ++i) {
      float v = b[i] - sub[i] * old[i - 1] - super[i] * old[i + 1];
      if (std::fabs(diag[i]) > 1e-6f) v /= diag[i];
      x[i] = v;
    }
    float v = b[n - 1] - sub[n - 1] * old[n - 2];
    if (std::fabs(diag[n - 1]) > 1e-6f) v /= diag[n - 1];
    x[n - 1] = v;
    for (MLong i = 0; i < n; ++i) old[i] = x[i];
  }
  for (MLong i = 0; i < n; ++i) b[i] = x[i];
  MMemFree(hMem, x);
  return AFM_OK;
}

// pCurve is emptied first, so after any error it holds no points and needs no release. On success
// the caller owns pPts and frees it with afmReleaseCurve.
SP_EXPORT MLong CreateBSpline(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pCurve) {
  pCurve->pPts = nullptr;
  pCurve->lNum = 0;
  if (!pPts || n < 1) return AFM_ERR_POINT_COUNT;
  if (n == 1) {
    // A single point is a curve of that point.
    pCurve->pPts = (MPOINT *)MMemAlloc(hMem, (MLong)sizeof(MPOINT));
    if (!pCurve->pPts) return AFM_ERR_NO_MEMORY;
    pCurve->pPts[0] = pPts[0];
    pCurve->lNum = 1;
    return AFM_OK;
  }
  const MLong m = n - 1;
  // Work arrays: dx, dy, bx, by, cx, cy, r, sub, diag, super (n floats each).
  float *work = (float *)MMemAlloc(hMem, 10 * n * (MLong)sizeof(float));
  if (!work) return AFM_ERR_NO_MEMORY;
  float *dx = work, *dy = dx + n, *bx = dy + n, *by = bx + n, *cx = by + n, *cy = cx + n, *r = cy + n, *sub = r + n,
        *diag = sub + n, *sup = diag + n;
  float *L = cx;  // segment lengths live in cx until the end tangents are formed
  for (MLong i = 0; i < m; ++i) {
    dx[i] = (float)(pPts[i + 1].x - pPts[i].x);
    dy[i] = (float)(pPts[i + 1].y - pPts[i].y);
    L[i] = afmFSQRT(dx[i] * dx[i] + dy[i] * dy[i]);
  }
  // r[i] is the length of segment i over the length of segment i+1, or 0 when the next segment has
  // no length. It rescales a tangent between the parameter spans of neighbouring segments.
  for (MLong i = 0; i + 1 < m; ++i) r[i] = std::fabs(L[i + 1]) < 1e-6f ? 0.0f : L[i] / L[i + 1];
  r[m - 1] = 1.0f;
  for (MLong i = 0; i <= m; ++i) sub[i] = diag[i] = sup[i] = 0.0f;
  // Row 0 and row m are the end conditions, and rows 1 to m-1 tie each key point's tangent to its
  // neighbours. bx and by hold the right sides and become the start tangents of the segments after
  // the two solves.
  diag[0] = 2.0f;
  sup[0] = r[0];
  bx[0] = 3.0f * dx[0];
  by[0] = 3.0f * dy[0];
  for (MLong i = 1; i <= m - 1; ++i) {
    const float rp = r[i - 1];
    sub[i] = 1.0f;
    diag[i] = 2.0f * rp * (rp + 1.0f);
    sup[i] = rp * rp * r[i];
    bx[i] = 3.0f * (rp * rp * dx[i] + dx[i - 1]);
    by[i] = 3.0f * (rp * rp * dy[i] + dy[i - 1]);
  }
  sub[m] = 1.0f;
  diag[m] = 2.0f * r[m - 1];
  bx[m] = 3.0f * dx[m - 1];
  by[m] = 3.0f * dy[m - 1];
  MLong rc = _MatrixSolve(hMem, bx, n, sub, diag, sup);
  if (rc == AFM_OK) rc = _MatrixSolve(hMem, by, n, sub, diag, sup);
  if (rc != AFM_OK) {
    MMemFree(hMem, work);
    return rc;
  }
  // The end tangent of segment i is the next key point's tangent scaled back into segment i's
  // span. It overwrites the segment lengths, which are no longer read.
  for (MLong i = 0; i < m; ++i) {
    cx[i] = r[i] * bx[i + 1];
    cy[i] = r[i] * by[i + 1];
  }
  // Each segment gives its start key point plus k samples, k being a quarter of its larger axis
  // extent and at least 1. Example: dx 10, dy -3 gives k 2, so 3 points. Interior key points
  // therefore appear twice in a row, as one segment's last sample and the next segment's start.
  MLong total = 0;
  for (MLong i = 0; i < m; ++i) {
    const MLong ax = (MLong)dx[i] < 0 ? -(MLong)dx[i] : (MLong)dx[i];
    const MLong ay = (MLong)dy[i] < 0 ? -(MLong)dy[i] : (MLong)dy[i];
    const MLong k = (MLong)((float)(ax > ay ? ax : ay) * 0.25f);
    total += k == 0 ? 2 : k + 1;
  }
  MPOINT *out = (MPOINT *)MMemAlloc(hMem, total * (MLong)sizeof(MPOINT));
  if (!out) {
    MMemFree(hMem, work);
    return AFM_ERR_NO_MEMORY;
  }
  MLong c = 0;
  for (MLong i = 0; i < m; ++i) {
    const MLong ax = (MLong)dx[i] < 0 ? -(MLong)dx[i] : (MLong)dx[i];
    const MLong ay = (MLong)dy[i] < 0 ? -(MLong)dy[i] : (MLong)dy[i];
    MLong k = (MLong)((float)(ax > ay ? ax : ay) * 0.25f);
    if (k < 1) k = 1;
    out[c++] = pPts[i];
    const float inv = 1.0f / (float)k;
    for (MLong j = 1; j <= k; ++j) {
      const float t = j == k ? 1.0f : (float)j * inv,  // the last sample is the next key point exactly
                  h = t * t * (3.0f - 2.0f * t), u = t - 1.0f;
      // Cubic Hermite form: h blends toward the next key point, while t(t-1)^2 and t^2(t-1) weigh
      // the start and end tangents.
      const float x = (float)pPts[i].x + dx[i] * h + bx[i] * (t * u * u) + cx[i] * (t * t * u);
      const float y = (float)pPts[i].y + dy[i] * h + by[i] * (t * u * u) + cy[i] * (t * t * u);
      // Coordinates are truncated toward zero, not rounded.
      out[c++] = MPOINT{(MLong)x, (MLong)y};
    }
  }
  pCurve->pPts = out;
  pCurve->lNum = c;
  MMemFree(hMem, work);
  return AFM_OK;
}

// A null curve is ignored. The fields are reset so that a second call frees nothing.
SP_EXPORT void afmReleaseCurve(MHandle hMem, AfmCurve *pCurve) {
  if (!pCurve) return;
  if (pCurve->pPts) MMemFree(hMem, pCurve->pPts);
  pCurve->pPts = nullptr;
  pCurve->lNum = 0;
}

}  // extern "C"
