/* Eye-centre LUT cascade of the feature base: an open-eye cascade whose weak classifiers bin a
 * normalised Haar-like value into a 48-entry table, its search over a small grey work image
 * with grouping and containment filtering, its integral image and a 32-bit square root.
 *
 * The table is read in place (4-byte aligned, little-endian); the loader takes its length,
 * consumes exactly the bytes it declares and refuses a truncated or inconsistent table. */
#ifndef SP_FB_EYE_H
#define SP_FB_EYE_H

#include "asvloffscreen.h"
#include "fb_core.h"

SP_EXTERN_C_BEGIN

#define ECL_KINDS 11
#define ECL_BINS 48
#define ECL_MAX_SCALES 8

/* A box of a feature at one scale: element offset of its top-left corner from the window
 * origin, column and row steps in elements, weight. */
typedef struct EclBox {
  MLong off, a, b, weight;
} EclBox;

typedef struct EclFeature {
  MLong kind;          /* 1 ... 11 */
  MDWord rect[3];      /* table rectangle words {x, y, width, height} */
  MLong p0;            /* 8192 minus the table's offset value */
  MLong scale;         /* the table's scale value */
  const MLong *lut;    /* 48 entries in the table */
  EclBox box[ECL_MAX_SCALES][4];
  MLong boxes[ECL_MAX_SCALES];
} EclFeature;

typedef struct EclStage {
  MLong threshold; /* the table's threshold minus 1 */
  MLong n;
  MLong counts[ECL_KINDS];
  EclFeature *features;
} EclStage;

typedef struct EyeLutCascade {
  MLong stageCount;
  MLong nScales;
  MLong W, H;
  MInt64 area[ECL_MAX_SCALES];
  double scale[ECL_MAX_SCALES];
  MLong extent[ECL_MAX_SCALES]; /* largest window coordinate a box reaches, per scale */
  EclStage *stages;
  AfMat sum, sq;
  MLong sqElem;
  MLong sumStride, sqStride;
  MLong varSum[4], varSq[4];
  MLong varExtent;
  MLong boundScale; /* scale index of the variance corners, -1 when unbound */
} EyeLutCascade;

/* A window found by the search. */
typedef struct EclWindow {
  MLong x, y, width, height, zero, confidence;
} EclWindow;

/* A group or result: the two spare words are 0. */
typedef struct EclResult {
  MLong x, y, width, height, spare0, spare1, neighbours, confidence;
} EclResult;

MRESULT JOLLYBASE_ecl_LoadLUTHidCascade(MHandle hMem, const MByte *table, MLong tableBytes, MLong nScales,
                                        EyeLutCascade **out);
void JOLLYBASE_ecl_ReleaseLUTHidCascade(EyeLutCascade **p, MHandle hMem);
/* Binds the integral images and computes every feature's boxes for every scale. */
MRESULT ecl_afBindCascade(EyeLutCascade *c, const void *sum, const void *sq);
/* Sets the variance rectangle of scale index k. */
MRESULT ecl_afSetScale(EyeLutCascade *c, MLong k);
/* 1 with *confidence; 0 for a flat window or one outside the images (confidence 0) or a
 * rejection at stage 0; otherwise minus the rejecting stage (confidence 0). */
MLong ecl_afRunLUTHaarClassifierCascade(const EyeLutCascade *c, MLong x, MLong y, MLong unused, MLong k,
                                        MLong *confidence);
/* Searches an 8-bit image; a sequence of EclResult records in the caller's storage, or null
 * when the images or sequences cannot be made. */
AfSeq *JOLLYBASE_ecl_HaarDetectObjects(const AfImage *image, EyeLutCascade *c, AfMemStorage *storage, MHandle hMem,
                                       MLong minNeighbours);
MLong ecl_is_equal(const void *a, const void *b, void *unused);
MRESULT JOLLYBASE_ecl_afIntegral(const void *src, void *sum, void *sqsum);

/* The pieces of a window's evaluation, shared with the trainer so that it decides exactly as
 * the engine does. ecl_feature_boxes: the boxes of a feature at the scale q = scale * 1024 in a
 * sum image of the given row length (their count; *reach, when given, the largest window
 * coordinate they touch). ecl_window_inv: 2^28 over the square root of area * squared sum -
 * sum^2 of the variance rectangle, 0 for a flat window. */
MLong ecl_feature_boxes(const EclFeature *f, MLong q, MLong sumStride, EclBox *out, MLong *reach);
MLong ecl_window_inv(MInt64 d);

/* The raw value of a feature's boxes at the window whose top-left sum element is p. */
static inline MLong ecl_feature_raw(const EclBox *box, MLong n, const MDWord *p) {
  MDWord r = 0;
  for (MLong b = 0; b < n; b++) {
    const MDWord *q = p + box[b].off;
    r += MDWord(box[b].weight) * (q[0] - q[box[b].a] - q[box[b].b] + q[box[b].a + box[b].b]);
  }
  return MLong(r);
}

/* The table bin of a raw value for a window of inverse deviation inv (32-bit wrapping
 * arithmetic, arithmetic shifts). */
static inline MLong ecl_feature_bin(const EclFeature *f, MLong raw, MLong inv) {
  const MLong v = MLong(MDWord(f->p0) + MDWord(raw) * MDWord(inv)) >> 14;
  const MLong bin = MLong(MDWord(f->scale) * MDWord(v) + (1u << 20)) >> 21;
  return bin < 0 ? 0 : (bin > ECL_BINS - 1 ? ECL_BINS - 1 : bin);
}
MDWord JOLLYBASE_ecl_afSqrt_32(MDWord v);

/* ---- Eye-centre location engine ---- */

#define ECL_MAX_FACES 15
#define ECL_WORK_SIZE 68

/* Two eye rectangles (x, y, width, height in image pixels) and how many are set. */
typedef struct EyeCenterRecord {
  MLong eye[2][4];
  MLong count;
} EyeCenterRecord;

typedef struct EyeCenterEngine {
  MHandle hMem;
  EyeLutCascade *cascade;
  EyeCenterRecord *records; /* ECL_MAX_FACES */
  MLong *flags;             /* ECL_MAX_FACES */
} EyeCenterEngine;

typedef struct EyeCenterFaces {
  const MRECT *rects;
  const MLong *orientations;
  MLong count;
} EyeCenterFaces;

typedef struct EyeCenterResult {
  EyeCenterRecord *records;
  MLong *flags;
  MLong faceCount;
  MLong pairs;
} EyeCenterResult;

/* MOK and the engine on the compiled-in open-eye table; MERR_INVALID_PARAM for a null out
 * pointer or a table that does not load; MERR_NO_MEMORY. */
MRESULT ZV_JOLLYBASE_InitialEngine(MHandle hMem, EyeCenterEngine **out);
/* The same on another table of the open-eye layout. */
MRESULT zv_jollybase_initial_engine_with(MHandle hMem, const MByte *table, MLong tableBytes, EyeCenterEngine **out);
MRESULT ZV_JOLLYBASE_EyeCenterLocation(EyeCenterEngine *engine, const ASVLOFFSCREEN *image,
                                       const EyeCenterFaces *faces, EyeCenterResult *out);
MRESULT ZV_JOLLYBASE_UnInitialEngine(EyeCenterEngine *engine);
/* Samples the region (x0, y0, w, h) of the first plane into the 8-bit destination, upright for
 * orientation 1 to 4, mirrored left-right when mirror is 1; MERR_UNSUPPORTED (nothing written)
 * for formats other than 0x601, 0x701 and 0x801. */
MRESULT ecl_afResizeColorTran(const ASVLOFFSCREEN *image, AfImage *dst, MLong x0, MLong y0, MLong w, MLong h,
                              MLong mirror, MLong orientation);

SP_EXTERN_C_END

#endif
