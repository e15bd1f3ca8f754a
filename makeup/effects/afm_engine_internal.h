// The makeup engine context, shared by the engine's sources (not exported).
#pragma once

#include "afm_base.h"

// Eye frame of iris detection: sine and cosine of the eye roll, zoom and inverse zoom (16.16).
struct AfmEyeFrame {
  MLong s, c, z, iz;
};

struct AfmEngine {
  MHandle hMem;
  ASVLOFFSCREEN *pInputImg;

  MPOINT leftBrow[3], rightBrow[3];
  MLong browSet;
  MPOINT leftEye[4], rightEye[4];
  MLong eyeSet;
  MPOINT cheekKey[6];  // left cheek (border, eye corner, mouth corner), then right cheek
  MLong cheekKeySet;
  MPOINT lip6[6];
  MPOINT lip14[14];
  MLong cheekContourSet;
  MPOINT cheekContour[7];
  MLong lipKind;
  MPOINT lipOut[14];
  MRECT leftEyeRect, rightEyeRect;

  AfmIrisCircle *pIrisCircles;  // two circles, owned
  MLong irisGiven;
  void *pEyeData;    // iris detector's per-eye data, owned
  void *pIrisMasks;  // the two iris masks, owned
  AfmEyeFrame eyeFrame;
  MLong irisRefusal;  // why the last fresh detection was refused (kAfmIris* bits of afm_iris_internal.h), 0 when not

  AfmAreaMask leftEyeMask, rightEyeMask;
  MLong leftEyeMaskKind, rightEyeMaskKind;
  AfmCurve leftEyeCurve, rightEyeCurve;
  MLong leftUpperNum, rightUpperNum;

  MLong adaptiveLip;
  AfmAreaMask lipMask, mouthMask;
  AfmCurve outerLipCurve, innerLipCurve;
  AfmCurve cheekCurve;

  MLong shadowIntensity[4];
  MLong glitterIntensity;
  MDWord shadowColor[4];
  MLong shadowColorNum;
  AfmModel shadowModel, glitterModel;

  MLong lineIntensity;
  MDWord lineColor;
  AfmModel upperLineModel;
  MLong lowerLineOn;
  AfmModel lowerLineModel;

  MLong lashIntensity;
  MDWord lashColor;
  AfmModel upperLashModel;
  MLong lowerLashOn;
  AfmModel lowerLashModel;

  MLong blushIntensity[4];
  MDWord blushColor[4];
  MLong blushColorNum;
  AfmModel blushModel;

  MLong irisIntensity;
  MDWord irisColor;
  AfmModel irisModel;

  MLong lensIntensity;
  AfmModel lensModel;
  MLong lensFlag;

  AfmModel spareModelA;

  MLong lipstickIntensity, glossIntensity, lipSmoothIntensity, lipLineIntensity;
  MDWord lipstickColor, lipLineColor;
  AfmModel lipModel;
  MLong tattooIntensity;
  AfmModel tattooModel;

  AfmCurve leftBrowCurve, rightBrowCurve;
  AfmModel spareModelB;

  // Key points of models built by AFM_SetModelData, copied so that they are aligned and owned.
  MPOINT *modelDataPts[11];
};

// Release of the iris detector's state: eye records, iris masks (with their data), stored circles.
void afmReleaseEyeData(AfmEngine *e);
void afmReleaseIrisMasks(AfmEngine *e);
void afmReleaseIrisCircles(AfmEngine *e);

// Largest coordinate accepted in a contour or a model's key points: far outside any picture, small
// enough that sums and squares of coordinate differences stay inside 32-bit and 64-bit arithmetic.
constexpr MLong kAfmMaxCoord = 1 << 20;

inline bool afmPointsInRange(const MPOINT *p, MLong n) {
  for (MLong i = 0; i < n; ++i)
    if (p[i].x < -kAfmMaxCoord || p[i].x > kAfmMaxCoord || p[i].y < -kAfmMaxCoord || p[i].y > kAfmMaxCoord)
      return false;
  return true;
}

// A lip mask of the lips' shape alone (never re-weighted by colour), built anew for the caller, who
// releases it.
MLong afmBuildLipShapeMask(AfmEngine *e, AfmAreaMask *out);

// Copies an image record and replaces its caller format code by the interior code.
void TransToInteriorImgFmt(ASVLOFFSCREEN *pOut, const ASVLOFFSCREEN *pIn);
MDWord afmInteriorFormat(MDWord apiFormat);

// ---- Helpers shared by the effects (afm_effect_common.cpp) ----

// A percent intensity held to 0..100: past 100 the blends would overshoot their colour, and very
// large values would overflow the strength arithmetic.
inline MLong afmPercent(MLong i) { return i < 0 ? 0 : i > 100 ? 100 : i; }

// Multi-channel setters (blush, eye shadow): copies n values into the context's four slots (values
// past the fourth are ignored) and sets the channel count. -2 for a null handle or list, -1507 for
// n < 1.
template <typename T>
MLong afmSetChannels(const AfmEngine *e, const T *values, MLong n, T *slots, MLong *count) {
  if (!e) return AFM_ERR_NULL;
  if (n < 1) return AFM_ERR_COLOR_COUNT;
  if (!values) return AFM_ERR_NULL;
  const MLong keep = n > 4 ? 4 : n;
  for (MLong i = 0; i < keep; ++i) slots[i] = values[i];
  *count = keep;
  return AFM_OK;
}

// True when plane k of a template image is a grey plane that covers the template's width and height.
bool afmGrayPlaneUsable(const ASVLOFFSCREEN *img, int k);

// Mirrors rows [top, bottom) of an 8-bit plane of width w left to right (x goes to w - 1 - x).
void afmMirrorRows(MByte *data, MLong pitch, MLong w, MLong top, MLong bottom);

// Mirrors n points of a template of width w left to right.
void afmMirrorPoints(MPOINT *pts, MLong n, MLong w);

// Takes an eye mask out of a placed mask: mask = max(0, mask - eye) where the two overlap.
void afmCutEyeMask(AfmAreaMask *mask, const AfmAreaMask *eye);

// Builds (or reuses) both standard-shape eye masks of the engine's eye points.
MLong afmEngineEyeMasks(AfmEngine *e);

// A copy of the caller's image record with its format translated, checked for a first plane and a
// positive size: false when the record cannot be painted on.
bool afmTakeImage(const ASVLOFFSCREEN *pImg, ASVLOFFSCREEN *out);

// ---- Lip geometry shared by lipstick and lip tattoos (afm_lipstick.cpp) ----

// The six lip points (corner, top, corner, bottom, inner upper, inner lower) of the lip point kind
// in force: copied for kind 2, derived from the fourteen points and the lip curves for kind 3;
// -4 for any other kind.
MLong TuneLipPtsToSix(const MPOINT *p14, const MPOINT *p6, MLong kind, const MPOINT *outer, MLong outerNum,
                      const MPOINT *inner, MLong innerNum, MPOINT *out);

// The rectangle a six-point lip template covers on the lips: -1506 without a template, -1202 when it
// has not six key points.
MLong LipArea(const MPOINT *six, const AfmModel *model, MRECT *out);

// The lip mask cut to the image, its data following a raised left or top edge; false when nothing of
// it lies over the image.
bool afmLipMaskInImage(const AfmAreaMask *lip, const ASVLOFFSCREEN *img, AfmAreaMask *out);
