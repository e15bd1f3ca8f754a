/* Haar object detection of the feature base: stump cascades over two- and three-rectangle
 * features (faces, noses, mouths), window evaluation and the multi-scale search with grouping.
 *
 * Feature cascade tables are little-endian byte streams without alignment; the loader takes the
 * table's length, consumes exactly the bytes the table declares and refuses a truncated or
 * inconsistent table. The working cascade is sized from its own records (sizeof), not from the
 * table's size word, which describes the 32-bit layout. */
#ifndef SP_FB_HAAR_H
#define SP_FB_HAAR_H

#include "fb_core.h"

SP_EXTERN_C_BEGIN

#define FB_HAAR_SIGNATURE 160
#define FB_HAAR_STAGE_MARGIN 109951163LL /* 0.0001 with 40 fraction bits */

typedef struct FbHaarRect {
  MLong x, y, w, h;
  MLong weight; /* table weight (2 or 3) of the second and third rectangle */
} FbHaarRect;

typedef struct FbHaarClassifier {
  MInt64 leaf[2]; /* below the threshold, otherwise (40 fraction bits) */
  MLong threshold; /* 31 fraction bits, relative to the window's standard deviation */
  MLong left, right, tilted;
  MLong nRects;
  FbHaarRect rect[3];
  /* Bound at the current scale: element offsets of each rectangle's corners (top-left,
   * top-right, bottom-left, bottom-right) from the window origin, and its weight. */
  MLong corner[3][4];
  MLong boundWeight[3];
  MLong boundRects; /* rectangles that take part at the current scale */
} FbHaarClassifier;

typedef struct FbHaarStage {
  MInt64 threshold;
  MLong count;
  FbHaarClassifier *classifiers;
  MLong twoRects;
} FbHaarStage;

typedef struct FbHaarCascade {
  MLong signature;
  MLong stageCount; /* lowered by the search for its first pass */
  MLong tableStages;
  MLong origWidth, origHeight;
  MLong width, height; /* current window size */
  double scale;
  MInt64 area; /* of the variance rectangle */
  FbHaarStage *stages;
  AfMat sum, sq;
  MLong varSum[4]; /* element offsets of the variance rectangle's corners in the sum image */
  MLong varSq[4];  /* ... and in the squared-sum image */
  MLong sumStride, sqStride;
  MLong extentX, extentY; /* the window reads columns x ... x + extentX and rows y ... y + extentY */
  MLong boundFrom;        /* first stage bound at the current scale, -1 when unbound */
} FbHaarCascade;

/* One found window or group. */
typedef struct DetectedObject {
  MInt64 score;
  MLong x, y, width, height;
  MLong neighbours;
  MLong spare;
} DetectedObject;

typedef MLong (*FbProgressCallback)(MLong progress, MLong zero, MPVoid param);

/* MOK and *out; MERR_INVALID_PARAM for a truncated or inconsistent table; MERR_NO_MEMORY. */
MRESULT zmjb_LoadHidCascade(MHandle hMem, const MByte *table, MLong tableBytes, FbHaarCascade **out);
void zmjb_afReleaseHidHaarClassifierCascade(FbHaarCascade **p, MHandle hMem);
/* Binds the cascade at one scale to 32-bit sum and squared-sum integrals, stages from
 * startStage on. MERR_INVALID_PARAM for a scale not above 0 or images that do not fit. */
MRESULT zmjb_afSetImagesForHaarClassifierCascade(FbHaarCascade *c, const void *sum, const void *sq, double scale,
                                                 MLong startStage);
/* 1 when the window passes every stage from startStage on, minus the rejecting stage, or -1
 * for a flat window, a window outside the images or stages that are not bound. */
MLong zmjb_afRunHaarClassifierCascadeSimple(const FbHaarCascade *c, MLong x, MLong y, MLong startStage);
/* As above, but a stage passes when its margin is at least minus the stage margin, and the
 * smallest margin is written to *score. */
MLong zmjb_afRunHaarClassifierCascadeScore(const FbHaarCascade *c, MLong x, MLong y, MLong startStage, MInt64 *score);
MLong zmjb_afSqrt64(MDWord low, MDWord high);
/* floor(sqrt(d * 65536)) for any d >= 0 that fits 63 bits. */
MInt64 fb_sqrt_scaled(MInt64 d);

/* The pieces of a window's evaluation, shared with the trainer so that it decides exactly as
 * the engine does. fb_haar_bind_classifier: corner offsets and weights of one classifier at the
 * scale (q = scale * 1024) for a sum image of the given stride and a variance rectangle of
 * `area` pixels; widens *ex / *ey to the columns and rows it reads. */
void fb_haar_bind_classifier(FbHaarClassifier *cl, MLong q, MLong sumStride, MInt64 area, MLong *ex, MLong *ey);
/* The window's scale for the classifier thresholds (its standard deviation, 20 fraction bits)
 * from the variance rectangle's pixel sum and squared sum, or -1 for a flat window. */
MInt64 fb_haar_window_scale(MInt64 area, MInt64 sum, MInt64 sqsum);

/* The feature value of a bound classifier at the window whose top-left sum element is p (32-bit
 * wrapping arithmetic). */
static inline MLong fb_haar_value(const FbHaarClassifier *cl, const MDWord *p) {
  MDWord f = 0;
  for (MLong k = 0; k < cl->boundRects; k++) {
    const MLong *o = cl->corner[k];
    f += (MDWord)cl->boundWeight[k] * (p[o[0]] - p[o[1]] - p[o[2]] + p[o[3]]);
  }
  return (MLong)f;
}

/* The leaf a bound classifier gives the window at p with the window's scale v: leaf[0] below the
 * threshold, leaf[1] otherwise. Taken by index rather than by a branch: which side a window falls
 * on follows the picture, so a branch there is mispredicted about as often as not. */
static inline MInt64 fb_haar_leaf(const FbHaarClassifier *cl, const MDWord *p, MInt64 v) {
  const MInt64 t = ((MInt64)cl->threshold * v) >> 31;
  return cl->leaf[(MInt64)fb_haar_value(cl, p) >= t];
}

/* A stage's margin: its leaf sum (accumulated as unsigned 64-bit) less its threshold, clamped
 * instead of overflowing. The stage passes when the margin is at least FB_HAAR_STAGE_MARGIN. */
static inline MInt64 fb_haar_stage_margin(MInt64 sum, MInt64 threshold) {
  MInt64 margin;
  if (__builtin_sub_overflow(sum, threshold, &margin)) margin = sum < 0 ? INT64_MIN : INT64_MAX;
  return margin;
}

AfSeq *zmjb_afHaarDetectObjects(MHandle hMem, const AfImage *image, const AfImage *mask, FbHaarCascade *cascade,
                                AfMemStorage *storage, double scaleFactor, MLong mode, MLong *found,
                                FbProgressCallback callback, MPVoid param, MLong progress);
MLong is_equal(const void *a, const void *b, void *unused);

SP_EXTERN_C_END

#endif
