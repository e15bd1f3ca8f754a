/* Face warp internals: records and functions shared by the warp's units and its tests. */
#ifndef SP_IYG_INTERNAL_H
#define SP_IYG_INTERNAL_H

#include "iyg_warp.h"
#include "mpbase.h"

SP_EXTERN_C_BEGIN

/* ---- Fixed-point tables ---- */
extern const MLong __iyg_rcp_tab[8];
extern const MLong inverseTable[1024];
extern const MLong weightTable[256];

/* The Q15 reciprocal of IYG_Inverse, written here so that the per-pixel maps of the warps take it
 * inline (IYG_Inverse returns it): about 2^30 / x from a table seed and two Newton steps. */
static inline MLong iygInverse(MLong x) {
  if (x == 0) return 0x7FFFFFFF;
  const MDWord a = x < 0 ? 0u - (MDWord)x : (MDWord)x;
  const int lz = __builtin_clz(a);
  const int idx = (28 - lz) >= 0 ? (int)((a >> (28 - lz)) & 7u) : 0;
  MLong y = 2 * __iyg_rcp_tab[idx];
  if (lz > 16)
    y = (MLong)((MDWord)y << (lz - 16));
  else
    y >>= (16 - lz);
  for (int i = 0; i < 2; ++i) {
    const MLong e = 65536 - (MLong)(((MInt64)y * (MInt64)a) >> 15);
    y = (MLong)(((MInt64)y * e) >> 15);
  }
  return x < 0 ? (MLong)(0u - (MDWord)y) : y;
}

/* The reciprocal a division by b multiplies with, and the shift the dividend takes first: a
 * divisor beyond 24 bits loses its low byte, and so does the dividend. */
static inline MLong iygDivisorInverse(MLong b, int *shift) {
  const MLong top = b >> 24;
  *shift = top == 0 || top == -1 ? 0 : 8;
  return iygInverse(b >> *shift);
}

/* iygDividePair inline: a0 / b and a1 / b in Q15 with one reciprocal. */
static inline void iygDividePairInline(MLong a0, MLong a1, MLong b, MLong *q0, MLong *q1) {
  int sh;
  const MLong inv = iygDivisorInverse(b, &sh);
  *q0 = (MLong)(((MInt64)(a0 >> sh) * inv) >> 15);
  *q1 = (MLong)(((MInt64)(a1 >> sh) * inv) >> 15);
}

/* ---- Region list (one rectangle buffer made at creation and reused) ---- */
typedef struct {
  MRECT *pRect;
  MLong lCount;
} IygRegionList;

/* ---- Radial distortion ---- */
struct IygDistortion;
typedef void (*IygUpdateFn)(MLong r2, MLong *x, MLong *y, const struct IygDistortion *ctx);

typedef struct IygDistortion {
  MLong px;        /* model parameter, x axis (Q15) */
  MLong py;        /* model parameter, y axis (Q15) */
  MLong stepX;     /* grid step across the rectangle, Q15 per pixel */
  MLong stepY;
  MLong invStepX;  /* IYG_Inverse(stepX) */
  MLong invStepY;
  MLong lRegionFlag;
  MRECT rcFace;
  MLong lOrient;   /* walk: 1 upright (an upside-down face too), 2 turned 90 degrees, 3 turned 270 */
  MPOINT pts[12];
  IygUpdateFn fnUpdate;
} IygDistortion;

typedef enum { IYG_MODEL_SHARP_CHIN = 1, IYG_MODEL_BUBBLE = 2 } IygDistortModel;

/* ---- Expression warp ---- */
typedef struct IygPointPair {
  MLong sx, sy, dx, dy;
  struct IygPointPair *next;
} IygPointPair;

typedef struct IygLinePair {
  MLong sx0, sy0, sx1, sy1; /* source line start, end */
  MLong dx0, dy0, dx1, dy1; /* destination line start, end */
  struct IygLinePair *next;
} IygLinePair;

typedef struct IygRegionBox {
  MLong left, top, right, bottom;
  IygPointPair *pPoints;
  IygLinePair *pLines;
  struct IygRegionBox *next;
} IygRegionBox;

typedef struct {
  MPOINT *pPoints;     /* 12 reordered control points, then the auxiliary points */
  MLong lPointNum;
  MLong lEyeMouth;     /* D: eye-to-mouth distance */
  MLong lR0, lR1;      /* 0.3 D rounded, twice */
  MLong lMouthW;
  MLong lEyeW0, lEyeW1, lBrowW0, lBrowW1;
  MLong rcLeft, rcTop, rcRight, rcBottom; /* working region */
  IygRegionBox *pBoxes;
  MLong lStrength;     /* Q15, 32768 at intensity 50 */
} IygFaceParams;

typedef struct {
  MLong lOrgX, lOrgY;
  MLong lWidth, lHeight;
  MLong lLeftQ, lTopQ;
  MLong lRightQ, lBottomQ, lRightQ2, lBottomQ2;
  MLong lIntensity;
  MLong lEyeGap;
  MDWord dwFormat;
  MLong lDstOffX, lDstOffY;
  MLong lDstWidth, lDstHeight;
  MByte *pSrc0;
  MLong lSrcPitch0;
  MByte *pSrc1, *pSrc2;
  MLong lSrcPitch1, lSrcPitch2;
  MByte *pDst0;
  MLong lDstPitch0;
  MByte *pDst1, *pDst2;
  MLong lDstPitch1, lDstPitch2;
} IygTransformContext;

/* ---- The engine ---- */
struct IygHandleRec {
  MHandle hMem;
  MLong lWidth, lHeight;
  MDWord dwFormat;
  MDWord dwMode;
  MLong lIntensity;
  IygRegionList *pRegions;
  MLong lAngle;
  MLong lFrameW, lFrameH;
  IygDistortion *pDistortion;
  IygFaceParams *pFaceParams;
  IygTransformContext *pTransform;
};

/* Engine steps. */
MRESULT IYG_GetTransformRegion(IygHandle h, const ASVLOFFSCREEN *img, const MRECT *rect, MLong orient,
                               const MPOINT *pts, MLong n, MDWord mode, MLong intensity,
                               IygRegionList **out);
/* IYG_Transform, also telling why it warped nothing: *outside (when given) becomes 1 when the call
 * answers MERR_INVALID_PARAM because no part of a face's warp region lies in the image (the face
 * beyond the image's edge), 2 when it does because the face is too small to reshape (its control
 * points lie within two pixels of one another), 0 otherwise. */
MRESULT iygTransformWhy(IygHandle h, const ASVLOFFSCREEN *src, const IygFaceInfo *faces,
                        const ASVLOFFSCREEN *dst, MLong *outside);
MRESULT IYG_DoTransform(IygHandle h, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst,
                        const MRECT *region);
void iygRotateFaceFeatures(MLong width, MLong height, MRECT *rects, MLong nRects, MLong angle,
                           MPOINT *pts, MLong nPts, MLong *outW, MLong *outH);
/* IYG_Divide of a0 and of a1 by the same b, the reciprocal found once. */
void iygDividePair(MLong a0, MLong a1, MLong b, MLong *q0, MLong *q1);
MLong iygBytesPerPixel(MDWord fmt);
void iygFillOffscnData(ASVLOFFSCREEN *view, const ASVLOFFSCREEN *img, MLong x, MLong y, MLong bpp);
void iygCopyOffscnData(ASVLOFFSCREEN *dst, const ASVLOFFSCREEN *src, MLong w, MLong h, MLong bpp);
/* Temporary image of the view's size and layout, allocated as one block from the pool. */
MRESULT iygAllocTempImage(MHandle mem, MDWord fmt, MLong w, MLong h, MLong bpp, ASVLOFFSCREEN *out);

/* Radial distortion. */
void iygGetDistortRegion(MLong width, MLong height, MLong widen, MLong eyes, IygDistortion *ctx,
                         MRECT *rects, MLong *count);
void iygCalcBubbleRect_i(const MPOINT *p, const MPOINT *q, MRECT *rect);
void iygCalcBubbleRect(const MPOINT *a0, const MPOINT *a1, const MPOINT *b0, const MPOINT *b1, MRECT *rects);
void iygInitBubble(MLong intensity, IygDistortion *ctx);
void iygInitSharpChin(MLong intensity, IygDistortion *ctx);
void iygUpdateValueBubble(MLong r2, MLong *x, MLong *y, const IygDistortion *ctx);
void iygUpdateValueSharpChin(MLong r2, MLong *x, MLong *y, const IygDistortion *ctx);
MRESULT iygCallForModel(MHandle mem, IygDistortion *ctx, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst,
                        MLong bpp, MLong model, MLong intensity, MDWord fmt);

/* Slim-face walkers (null destination: in place). */
typedef MLong (*IygProgressFn)(MLong value, MLong reserved, MPVoid user);
MRESULT iygDistortSlimface_YUVChunky(MHandle mem, const IygDistortion *ctx, MByte *src, MLong width,
                                     MLong height, MLong srcPitch, MByte *dst, MLong dstPitch, MLong orient,
                                     MLong isYVYU, IygProgressFn progress, MPVoid user, MDWord range);
/* The slim face's walk of a YUYV image by the portable row kernel (tuned = 0) or by the tuned twin
 * chosen at start-up (tuned != 0; the portable kernel where the processor or image has none). */
MRESULT iygSlimfaceYUYVWith(const IygDistortion *ctx, MByte *src, MLong width, MLong height, MLong srcPitch,
                            MByte *dst, MLong dstPitch, MLong orient, MLong tuned);
/* Non-zero when this build and processor have a tuned twin of the slim face's YUYV rows. */
MLong iygSlimfaceTunedExists(void);
/* The expression warp's sampling of row y, columns x0 up to x1, of a YUYV image at the Q15 positions
 * pos (x and y of each column in turn) into dst (the same size), by the portable row (tuned = 0) or
 * the tuned twin chosen at start-up (where the processor and images have one). */
void iygSampleRowYUYVWith(MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst, MLong dstPitch, MLong y,
                          MLong x0, MLong x1, const MLong *pos, MLong tuned);
MLong iygSampleRowTunedExists(void);
/* The expression warp's source positions of mapped row y of the box, columns x0 (even) up to x1
 * (Q15 x and y of each column in turn into pos, 2 (x1 - x0 + 1) values), by the portable map
 * (tuned = 0) or its tuned twin chosen at start-up (where the processor has one). */
MRESULT iygMapRowWith(MHandle mem, const IygTransformContext *ctx, const IygRegionBox *box, MLong y, MLong x0,
                      MLong x1, MLong *pos, MLong tuned);
MLong iygMapRowTunedExists(void);
MRESULT iygDistortSlimface_YUVPlanar(MHandle mem, const IygDistortion *ctx, MByte *srcY, MLong srcYPitch,
                                     MByte *srcU, MByte *srcV, MLong srcUVPitch, MLong width, MLong height,
                                     MDWord fmt, MByte *dstY, MLong dstYPitch, MByte *dstU, MByte *dstV,
                                     MLong dstUVPitch, MLong orient, IygProgressFn progress, MPVoid user,
                                     MDWord range);
MRESULT iygDistortSlimface_YUV_LP(MHandle mem, const IygDistortion *ctx, MByte *srcY, MLong srcYPitch,
                                  MByte *srcUV, MLong srcUVPitch, MLong width, MLong height, MDWord fmt,
                                  MByte *dstY, MLong dstYPitch, MByte *dstUV, MLong dstUVPitch, MLong orient,
                                  IygProgressFn progress, MPVoid user, MDWord range);

/* Edge sharpening (luma only; width and height above 8). */
void iygSharpenEdge_YUYV(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst,
                         MLong dstPitch, float factor);
void iygSharpenEdge_YVYU(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst,
                         MLong dstPitch, float factor);
void iygSharpenEdge_YUVPlanar(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst,
                              MLong dstPitch, float factor);


/* Expression warp. */
void iygInitFaceParams(IygFaceParams *rec, MLong n, MPOINT *pts, MLong intensity, const MRECT *region);
MRESULT iygGetExpression(MHandle mem, IygFaceParams *rec, MDWord mode, const MLong *groupFlags);
void iygCreateRegionBox(MLong *region, const MPOINT *pts, MLong kind, MLong yc, IygRegionBox *box);
MRESULT iygAddPointPair(MHandle mem, IygPointPair **head, MLong sx, MLong sy, MLong dx, MLong dy);
MRESULT iygAddLinePair(MHandle mem, IygLinePair **head, const MLong src[4], const MLong dst[4]);
/* Frees a region box with its point and line pairs. */
void iygFreeRegionBox(MHandle mem, IygRegionBox *b);
void iygReleaseExpRegion(MHandle mem, IygFaceParams *rec);
void iygInitTransform(IygTransformContext *ctx, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst,
                      MLong x, MLong y);
MRESULT iygDoTransform(MHandle mem, IygTransformContext *ctx, IygRegionBox *box);
void iygTransformAPoint(const IygTransformContext *ctx, const void *pts, const void *lines, MLong *ox,
                        MLong *oy, MLong x, MLong y);

/* Nose highlight. */
MRESULT iygGetNoseBox(MHandle mem, IygFaceParams *rec);
MRESULT iygDoNoseHighlight(MHandle mem, const IygTransformContext *ctx, IygRegionBox *box);

/* Image helpers. */
MLong adlGaussianBlurA(MHandle mem, const MByte *src, MLong width, MLong height, MLong pitch, MDWord fmt,
                       MByte *dst, MLong radius);
MLong adlBoxBlurA(MHandle mem, const MByte *src, MLong width, MLong height, MLong pitch, MDWord fmt,
                  MByte *dst, MLong left, MLong up, MLong right, MLong down);
void adlBoxBlurGetModLengthRange(MLong range[2], MLong before, MLong after, MLong length);
void asfPolyBBox(const MPOINT *pts, MLong n, MRECT *rect);
MLong asfPolyFill(MByte *mask, MLong pitch, const MRECT *rect, const MPOINT *pts, MLong n, MLong *scratch,
                  MByte value, MByte threshold);
void CalcLightTable(MLong brightness, MLong contrast, MByte *table);
/* Bilinear resizers (not used by the engine itself). */
MRESULT ImageResize_BL_Y(MHandle mem, const ASVLOFFSCREEN *src, MByte *dst, MLong dstW, MLong dstH, MLong dstPitch);
MRESULT ImageResize_BL(MHandle mem, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst);
MRESULT ImageResize_BL_ToBGR24(MHandle mem, const ASVLOFFSCREEN *src, const ASVLOFFSCREEN *dst);
void Resize_Bilinear_BGR24(const MByte *row, const MLong *idx, const MLong *frac, MLong ow, MLong *out);

extern const LibraryVersion g_iyg_version;

SP_EXTERN_C_END

#if UINTPTR_MAX == 0xFFFFFFFF
/* Word layouts of the records with 4-byte pointers. */
static_assert(sizeof(IygFaceInfo) == 20, "IygFaceInfo: 5 words");
static_assert(sizeof(LibraryVersion) == 28, "LibraryVersion: 7 words");
static_assert(sizeof(struct IygHandleRec) == 52, "IygHandle: 13 words");
static_assert(sizeof(IygDistortion) == 148, "IygDistortion: 37 words");
static_assert(sizeof(IygFaceParams) == 64, "IygFaceParams: 16 words");
static_assert(sizeof(IygRegionBox) == 28, "IygRegionBox: 7 words");
static_assert(sizeof(IygPointPair) == 20, "IygPointPair: 5 words");
static_assert(sizeof(IygLinePair) == 36, "IygLinePair: 9 words");
static_assert(sizeof(IygTransformContext) == 116, "IygTransformContext: 29 words");
static_assert(sizeof(IygRegionList) == 8, "IygRegionList: 2 words");
#endif

#endif
