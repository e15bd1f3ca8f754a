/* Eye-centre LUT cascade of the feature base: an open-eye cascade whose weak classifiers bin a
 * normalised Haar-like value into a 48-entry table, its search over a small grey work image
 * with grouping and containment filtering, its integral image and a 32-bit square root.
 *
 * The table is read in place (4-byte aligned, little-endian); the loader takes its length,
 * consumes exactly the bytes it declares and refuses a truncated or inconsistent table. */
#ifndef SP_FB_EYE_H
#define SP_FB_EYE_H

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
MDWord JOLLYBASE_ecl_afSqrt_32(MDWord v);

SP_EXTERN_C_END

#endif
