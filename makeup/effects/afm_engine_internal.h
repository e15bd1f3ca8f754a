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

// Copies an image record and replaces its caller format code by the interior code.
void TransToInteriorImgFmt(ASVLOFFSCREEN *pOut, const ASVLOFFSCREEN *pIn);
MDWord afmInteriorFormat(MDWord apiFormat);
