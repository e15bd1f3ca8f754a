// Small pieces that several makeup effects share: template checks, mirroring, eye cut-outs.
#include "afm_engine_internal.h"

// Checks that plane k can be read as one byte per pixel: the index is 0..3, both sides are
// positive and at most kAfmMaxCoord, the plane pointer is set, and a row's pitch holds at least
// the width in bytes.
bool afmGrayPlaneUsable(const ASVLOFFSCREEN *img, int k) {
  const MLong w = img->i32Width, h = img->i32Height;
  return k >= 0 && k < 4 && w > 0 && h > 0 && w <= kAfmMaxCoord && h <= kAfmMaxCoord && img->ppu8Plane[k] &&
         img->pi32Pitch[k] >= w;
}

// Reverses each row in [top, bottom) in place, one byte per pixel. With w = 5 it swaps 0↔4 and 1↔3
// and leaves column 2; an even width has no fixed column.
void afmMirrorRows(MByte *data, MLong pitch, MLong w, MLong top, MLong bottom) {
  for (MLong y = top; y < bottom; ++y) {
    MByte *row = data + (ptrdiff_t)y * pitch;
    for (MLong a = 0, b = w - 1; a < b; ++a, --b) {
      const MByte t = row[a];
      row[a] = row[b];
      row[b] = t;
    }
  }
}

void afmMirrorPoints(MPOINT *pts, MLong n, MLong w) {
  // Uses the same x → w-1-x map as afmMirrorRows, so points keep their pixels after the image is
  // mirrored, and mirroring twice restores them.
  for (MLong i = 0; i < n; ++i) pts[i].x = w - 1 - pts[i].x;
}

void afmCutEyeMask(AfmAreaMask *mask, const AfmAreaMask *eye) {
  if (!mask->pData || !eye || !eye->pData) return;
  MRECT ov;
  // Only the overlap of the two rectangles is touched. Row and column offsets move image
  // coordinates into each mask's own origin.
  afmRectIntersect(&ov, &mask->rt, &eye->rt);
  for (MLong y = ov.top; y < ov.bottom; ++y) {
    MByte *m = mask->pData + (ptrdiff_t)(y - mask->rt.top) * mask->lPitch + (ov.left - mask->rt.left);
    const MByte *ev = eye->pData + (ptrdiff_t)(y - eye->rt.top) * eye->lPitch + (ov.left - eye->rt.left);
    // Saturating subtraction: 200 minus 50 gives 150, 200 minus 255 gives 0.
    for (MLong i = 0; i < ov.right - ov.left; ++i) m[i] = (MByte)(m[i] > ev[i] ? m[i] - ev[i] : 0);
  }
}

MLong afmEngineEyeMasks(AfmEngine *e) {
  return afmCreateBothEyeMask(e->hMem, e->leftEye, e->rightEye, &e->leftEyeCurve, &e->leftUpperNum, &e->rightEyeCurve,
                              &e->rightUpperNum, &e->leftEyeMask, &e->rightEyeMask, &e->leftEyeMaskKind,
                              &e->rightEyeMaskKind, 1);
}

bool afmTakeImage(const ASVLOFFSCREEN *pImg, ASVLOFFSCREEN *out) {
  // A missing first plane or a non-positive size leaves out untouched and returns false.
  if (!pImg->ppu8Plane[0] || pImg->i32Width <= 0 || pImg->i32Height <= 0) return false;
  TransToInteriorImgFmt(out, pImg);
  return true;
}
