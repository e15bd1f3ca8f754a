// Iris detection, iris masks and the iris effects: records and functions shared by their sources
// (not exported).
#pragma once

#include "afm_engine_internal.h"
#include "afm_iris.h"

// ---- Eye frame and its point maps ------------------------------------------------------------

// Map between image and frame coordinates: the image turned by the eye roll and shrunk by z.
MPOINT afmFrameImg2Mask(const AfmEyeFrame &f, MPOINT p);
MPOINT afmFrameMask2Img(const AfmEyeFrame &f, MPOINT p);
MLong afmFrameRadiusImg2Mask(const AfmEyeFrame &f, MLong r);
MLong afmFrameRadiusMask2Img(const AfmEyeFrame &f, MLong r);
// Bounding boxes of the four mapped corners, right and bottom one past the largest coordinates.
MRECT Rect_Img2Mask(const AfmEyeFrame &f, const MRECT &r);
MRECT Rect_Mask2Img(const AfmEyeFrame &f, const MRECT &r);

// Sine and cosine (16.16) of the roll of the line from the left to the right eye centre.
void GetEyeRoll(MPOINT left, MPOINT right, MLong *pSin, MLong *pCos);
// Zoom (16.16, at most 1.0) that brings a w x h eye rectangle to at most 8,192 pixels, and its inverse.
void GetEyeZoom(MLong w, MLong h, MLong *pZoom, MLong *pInvZoom);
// The two eye rectangles placed around two eye centres.
void _AdjustEyeRect(MPOINT left, MPOINT right, MRECT *pLeft, MRECT *pRight);

// ---- Eye records and the circle search --------------------------------------------------------

// Least value of the outline's eye mask at which a patch pixel belongs to the eye.
constexpr MByte kAfmEyeMaskLeast = 21;

// One eye's contrast-stretched colour patch in frame coordinates (pixels R<<16 | G<<8 | B, rows
// (w + 3) & ~3 pixels apart) and, when an eye mask was given, that mask resampled into it.
struct AfmEyeData {
  MLong left, top, right, bottom;
  MDWord *pPixels;
  MByte *pMask;
};

inline MLong eyeDataPitch(const AfmEyeData &d) { return (d.right - d.left + 3) & ~3; }

// *cut (when given) gets kAfmIrisPatchCut shifted by the eye (0 left, 1 right) for each eye whose
// patch was refused for leaving the image (not for being empty) when the pair is refused.
MLong CreateBothEyeData(MHandle hMem, AfmEyeData *pPair, const ASVLOFFSCREEN *pImg, const AfmAreaMask *pLeftMask,
                        const AfmAreaMask *pRightMask, MPOINT leftCentre, MPOINT rightCentre,
                        const AfmEyeFrame &frame, MLong *cut = nullptr);
MLong _CreateSingleEyeData(MHandle hMem, const ASVLOFFSCREEN *pImg, const MRECT &rect, const AfmAreaMask *pEyeMask,
                           AfmEyeData *pOut, const AfmEyeFrame &frame);
void ReleaseBothEyeData(MHandle hMem, AfmEyeData *pPair);

void _DrawSegment(MByte *pPlane, MLong pitch, MPOINT a, MPOINT b, MLong value);
void SetMinMaxRadius(const AfmEyeData *pPair, MLong *pMin, MLong *pMax);
MLong _DetectSingleIris(MHandle hMem, const AfmEyeData &eye, MLong rMin, MLong rMax, AfmIrisCircle *pOut);
MLong DetectBothIris(MHandle hMem, const AfmEyeData *pPair, AfmIrisCircle *pCircles);

// ---- Iris masks --------------------------------------------------------------------------------

inline MLong irisMaskPitch(const AfmIrisMask &m) { return (m.lRight - m.lLeft + 3) & ~3; }
void ReleaseIrisMaskPair(MHandle hMem, AfmIrisMask *pPair);
int64_t irisMaskSum(const AfmIrisMask &m);

void _GetIrisMaskVal(MDWord rgb, MLong luma, MLong chromaDev, MLong *pBright, MLong *pColourful);
MLong _CreateSingleIrisMask(MHandle hMem, const ASVLOFFSCREEN *pImg, const AfmEyeData &eye, const AfmIrisCircle &c,
                            AfmIrisMask *pOut, const AfmEyeFrame &frame);
MLong CreateBothIrisMask(MHandle hMem, const ASVLOFFSCREEN *pImg, const AfmEyeData *pEyes,
                         const AfmIrisCircle *pCircles, AfmIrisMask *pMasks, const AfmEyeFrame &frame);
MLong UpdateBothIrisAndMask(MHandle hMem, AfmIrisMask *pMasks, AfmIrisCircle *pCircles);
MLong PostProcessMask(MHandle hMem, const AfmIrisCircle *pCircles, AfmIrisMask *pMasks);
MLong ComputeLumWhiteBoth(const ASVLOFFSCREEN *pImg, const AfmIrisMask *pMasks, const AfmEyeFrame &frame);

// Edge summary of a mask: top row, upper outside mass, lower outside mass, bottom row, total mass,
// half span.
struct AfmEdgeInfo {
  MLong t, U, L, b, S, half;
};
void _GetEdgeInfo(AfmEdgeInfo *pOut, const AfmIrisMask &m);
void _SmoothEdgeTop(AfmIrisMask *pMask, MLong t, MLong U, MLong half);
void _SmoothEdgeBottom(AfmIrisMask *pMask, MLong L, MLong b, MLong half);

// Iris tests of the detection entry. A refused pair records which test refused which eye in the
// engine (irisRefusal): the test's bit shifted by the eye (0 left, 1 right). A pair refused for its
// eye patches records kAfmIrisPatchCut for each eye whose patch left the image.
enum : MLong { kAfmIrisNotDark = 1, kAfmIrisAllSkin = 4, kAfmIrisThinMask = 16, kAfmIrisPatchCut = 64 };
// 1 when the engine's last detection refused the pair because both eyes' patches leave the image
// (a face cut by the photo's edge), else 0: the host tells an eye the photo does not hold from a
// failure by it.
extern "C" MLong afmIrisPatchesCut(const AfmEngine *e);
bool _IsDarkIris(const AfmEyeData &eye, const AfmIrisCircle &c, const AfmIrisMask &m);
bool _IsAllSkin(const ASVLOFFSCREEN *pImg, const AfmIrisMask &m, const AfmEyeFrame &frame);
// Too little mask for its circle: six times the mask's sum must exceed 1,024 r^2, times the share
// of the circle's disc that the eye patch shows when that share is at least half.
bool _IsThinMask(const AfmEyeData &eye, const AfmIrisCircle &c, const AfmIrisMask &m);

// ---- Iris colour and contact lenses ------------------------------------------------------------

MLong _EyeShine(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmIrisMask &m, const AfmEyeFrame &frame);
// The 256-entry tone curve of the eye shine for a luma histogram of the iris.
void afmEyeShineCurve(const MLong *pHist, MByte *pCurve);
MLong IrisColor(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmIrisMask *pMasks, const AfmEyeFrame &frame,
                const AfmModel *pModel, MDWord colour, MLong intensity);
MLong ContactLens(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmIrisMask *pMasks, const AfmEyeFrame &frame,
                  const AfmModel *pModel, MLong intensity, MLong flag);

// ---- Pixel access of the YUV layouts with dedicated code ----------------------------------------

// Luma and chroma addresses of one pixel in the layouts that the iris code reads and writes
// directly; other YUV layouts go through afmImgGetPixel / afmImgSetPixel.
enum class AfmYuvLayout { Yuyv, Y1vy0u, Yuv422p, Yuv422lp, Yuv420p, Yuv420lp, Other };

AfmYuvLayout afmYuvLayoutOf(MDWord interiorFormat);

inline MByte *afmLumaAt(const ASVLOFFSCREEN *img, AfmYuvLayout l, MLong x, MLong y) {
  MByte *row = img->ppu8Plane[0] + (ptrdiff_t)y * img->pi32Pitch[0];
  switch (l) {
    case AfmYuvLayout::Yuyv: return row + 2 * x;
    case AfmYuvLayout::Y1vy0u: return row + 4 * (x >> 1) + ((x & 1) ? 0 : 2);
    default: return row + x;
  }
}

// The U and V bytes that pixel (x, y) shares with its pair or block.
inline void afmChromaAt(const ASVLOFFSCREEN *img, AfmYuvLayout l, MLong x, MLong y, MByte **u, MByte **v) {
  switch (l) {
    case AfmYuvLayout::Yuyv: {
      MByte *p = img->ppu8Plane[0] + (ptrdiff_t)y * img->pi32Pitch[0] + 4 * (x >> 1);
      *u = p + 1, *v = p + 3;
      return;
    }
    case AfmYuvLayout::Y1vy0u: {
      MByte *p = img->ppu8Plane[0] + (ptrdiff_t)y * img->pi32Pitch[0] + 4 * (x >> 1);
      *u = p + 3, *v = p + 1;
      return;
    }
    case AfmYuvLayout::Yuv422p:
      *u = img->ppu8Plane[1] + (ptrdiff_t)y * img->pi32Pitch[1] + (x >> 1);
      *v = img->ppu8Plane[2] + (ptrdiff_t)y * img->pi32Pitch[2] + (x >> 1);
      return;
    case AfmYuvLayout::Yuv422lp: {
      MByte *p = img->ppu8Plane[1] + (ptrdiff_t)y * img->pi32Pitch[1] + 2 * (x >> 1);
      *u = p, *v = p + 1;
      return;
    }
    case AfmYuvLayout::Yuv420p:
      *u = img->ppu8Plane[1] + (ptrdiff_t)(y >> 1) * img->pi32Pitch[1] + (x >> 1);
      *v = img->ppu8Plane[2] + (ptrdiff_t)(y >> 1) * img->pi32Pitch[2] + (x >> 1);
      return;
    case AfmYuvLayout::Yuv420lp: {
      MByte *p = img->ppu8Plane[1] + (ptrdiff_t)(y >> 1) * img->pi32Pitch[1] + 2 * (x >> 1);
      *u = p, *v = p + 1;
      return;
    }
    default: *u = *v = nullptr; return;
  }
}

// Y << 16 | U << 8 | V of pixel (x, y): directly for the dedicated layouts, else afmImgGetPixel.
inline MDWord afmYuvAt(const ASVLOFFSCREEN *img, AfmYuvLayout l, MLong x, MLong y) {
  if (l == AfmYuvLayout::Other) return afmImgGetPixel(img, x, y);
  MByte *u, *v;
  afmChromaAt(img, l, x, y, &u, &v);
  return (MDWord)*afmLumaAt(img, l, x, y) << 16 | (MDWord)*u << 8 | *v;
}

inline bool afmIsYuvFamily(MDWord fmt) { return AFM_FMT_FAMILY(fmt) == 2; }

// Zeroed room for count records from the pool; null when it has none (or the size is absurd).
template <typename T>
T *afmIrisAlloc(MHandle hMem, int64_t count) {
  const int64_t bytes = count * (int64_t)sizeof(T);
  if (bytes <= 0 || bytes > 0x7FFFFFF0) return nullptr;
  T *p = (T *)MMemAlloc(hMem, (MLong)bytes);
  if (p) MMemSet(p, 0, (MLong)bytes);
  return p;
}

inline void afmIrisFree(MHandle hMem, void *p) {
  if (p) MMemFree(hMem, p);
}

inline MLong afmClamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : (MLong)v; }
