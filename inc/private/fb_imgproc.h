/* Image operations of the facial-feature base: separable row filters (Sobel, box, Gaussian),
 * the minimum-eigenvalue corner measure, morphology, resize, threshold, region copy and the
 * integral image. Every call reports by its result whether it did its work. */
#ifndef SP_FB_IMGPROC_H
#define SP_FB_IMGPROC_H

#include "fb_core.h"

SP_EXTERN_C_BEGIN

/* Working types of a filter state: 8-bit, 32-bit integer and 32-bit float elements. */
#define FB_WORK_8U 1
#define FB_WORK_32S 7
#define FB_WORK_32F 9

#define FB_KER_COEFFS 0x10000u /* bits 16-19: the kernel is given as separable coefficients */

/* Stage of one call on a horizontal stripe of rows. */
#define FB_STAGE_WHOLE 0
#define FB_STAGE_FIRST 1
#define FB_STAGE_LAST 2
#define FB_STAGE_MIDDLE 4

/* Kernel shape codes. */
#define FB_KER_SYMM 1
#define FB_KER_ASYMM 2
#define FB_KER_121 5
#define FB_KER_M101 10
#define FB_KER_1M21 13
#define FB_KER_3103 17

typedef struct FbFilterState {
  MLong kerWidth;
  MLong kerHeight;
  MLong anchorX;
  MLong anchorY;
  MDWord kerType;
  void *ker1; /* row kernel, or mask */
  void *ker2; /* column kernel, or inverted mask */
  double divisor;
  MLong maxWidth;
  MLong workType;
  MLong channels;
  MLong origin;
  MByte *buffer;   /* kerHeight cyclic rows */
  MLong bufStep;   /* bytes per buffered row */
  MLong heldRows;  /* rows currently held in the cyclic buffer */
  MByte **rows;    /* kerHeight row pointers into the buffer */
  MByte *spare;    /* two spare rows */
  MLong pendingTop; /* the next row is the image's first: replicate it above */
} FbFilterState;

/* Kernel signature: on return size->cy holds the number of output rows written; 0 or an error code. */
typedef MRESULT (*FbFilterKernel)(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                  FbFilterState *state, MLong stage);

MRESULT JOLLYBASE_iafFilterInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong kerWidth,
                                     MLong kerHeight, MLong anchorX, MLong anchorY, const void *kernel, MDWord kerType,
                                     FbFilterState **out);
void JOLLYBASE_iafFilterFree(FbFilterState **p, MHandle hMem);
void iafSmoothFree(FbFilterState **p, MHandle hMem);
void iafMorphologyFree(FbFilterState **p, MHandle hMem);
MRESULT iafSmoothInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong width, MLong height,
                           MLong smoothType, FbFilterState **out);
MRESULT iafBlurInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong size, FbFilterState **out);
MRESULT iafSobelInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong aperture, MLong origin, MLong dx,
                          MLong dy, FbFilterState **out);
/* Coefficients of a derivative kernel (32-bit integers, or floats for the float working type). */
MLong iafCalcKer(void *coeffs, MLong order, MLong size, MLong workType, MLong origin);

MRESULT iafSobel_8u16s_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                           FbFilterState *state, MLong stage);
MRESULT iafBlur_8u_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size, FbFilterState *state,
                       MLong stage);
MRESULT iafBlur_32f_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size, FbFilterState *state,
                        MLong stage);
MRESULT iafGaussianBlur_32f_CnR(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                FbFilterState *state, MLong stage);

#define FB_SMOOTH_BLUR_NO_SCALE 0
#define FB_SMOOTH_BLUR 1
#define FB_SMOOTH_GAUSSIAN 2
#define FB_SMOOTH_MEDIAN 3
#define FB_SMOOTH_BILATERAL 4

/* MOK; MERR_UNSUPPORTED for a type and depth without a kernel (the destination is untouched);
 * MERR_INVALID_PARAM for mismatched images or a bad window; MERR_NO_MEMORY. */
MRESULT JOLLYBASE_afSmooth(MHandle hMem, const void *src, void *dst, MLong smoothType, MLong param1, MLong param2);
MRESULT JOLLYBASE_afCornerMinEigenVal(MHandle hMem, const void *src, void *dst, MLong blockSize, MLong aperture);
MRESULT iafMinEigenVal_8u32f_C1R(MHandle hMem, const MByte *src, MLong srcStep, float *dst, MLong dstStep, MLong width,
                                 MLong height, MLong aperture, MLong blockSize);
void iafCalcMinValues(const float *a, const float *c, const float *b, MLong width, MLong planeStep, float *dst,
                      MLong dstStep, MLong rows, float scale);

/* ---- Morphology ---- */

#define FB_SHAPE_RECT 0
#define FB_SHAPE_CROSS 1
#define FB_SHAPE_ELLIPSE 2
#define FB_SHAPE_CUSTOM 100

typedef struct FbStructElem {
  MLong nCols;
  MLong nRows;
  MLong anchorX;
  MLong anchorY;
  MLong *values; /* nCols x nRows cells, -1 member, 0 not */
  MLong shape;   /* 0 rectangle, 1 cross, 100 from explicit or ellipse values */
} FbStructElem;

FbStructElem *JOLLYBASE_afCreateStructuringElementEx(MHandle hMem, MLong cols, MLong rows, MLong anchorX,
                                                     MLong anchorY, MLong shape, const MLong *values);
void JOLLYBASE_afReleaseStructuringElement(FbStructElem **p, MHandle hMem);
MRESULT iafMorphologyInitAlloc(MHandle hMem, MLong maxWidth, MLong workType, MLong channels, MLong cols, MLong rows,
                               MLong anchorX, MLong anchorY, MLong shape, const MLong *values, FbFilterState **out);
MRESULT iafErodeStrip_Rect_8u_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                  FbFilterState *state, MLong stage);
MRESULT iafDilateStrip_Rect_8u_C1R(const MByte *src, MLong srcStep, MByte *dst, MLong dstStep, MSIZE *size,
                                   FbFilterState *state, MLong stage);
/* MOK, or an error when nothing was written (bad images, iterations <= 0, out of memory). */
MRESULT iafMorphOp(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations, MLong op);
MRESULT JOLLYBASE_afErode(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations);
MRESULT afDilate(MHandle hMem, const void *src, void *dst, const FbStructElem *element, MLong iterations);

/* ---- Resize ---- */

extern const MLong izmjb_afPixSize[32];
MRESULT afResize(MHandle hMem, const void *src, void *dst, MLong interpolation);
MRESULT iafResize_NN_8u_C1R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep, MLong dw,
                            MLong dh, MLong pixSize, MHandle hMem);
MRESULT iafResize_Bilinear_8u_C1R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem);
MRESULT iafResize_Bilinear_8u_C2R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem);
MRESULT iafResize_Bilinear_8u_C3R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem);
MRESULT iafResize_Bilinear_8u_C4R(const MByte *src, MLong srcStep, MLong sw, MLong sh, MByte *dst, MLong dstStep,
                                  MLong dw, MLong dh, MHandle hMem);

/* ---- Threshold, region copy, integral ---- */

extern const MDWord izmjb_af8x32fSqrTab[256];
MRESULT afThreshold(const void *src, void *dst, MLong threshold, MLong maxValue);
/* Copy of the inclusive rectangle {left, top, right, bottom}; null when the rectangle is not
 * inside the image or memory runs out. Release with afReleaseImage on the same handle. */
AfImage *JOLLYBASE_afGetImageROI(const AfImage *src, const MRECT *rect, MHandle hMem);
MRESULT afIntegral(const void *src, void *sum, void *sqsum);

SP_EXTERN_C_END

#endif
