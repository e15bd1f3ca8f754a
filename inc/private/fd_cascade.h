/* Cascades of face detection: sparse cascades over four level images (the face search) and
 * their shared integer square roots.
 *
 * Model tables are little-endian byte arrays whose layout is fixed; the loaders take the
 * table's length, consume exactly the bytes the table declares and refuse a truncated or
 * inconsistent table. Loaded cascades point into their table (and a mirror cascade into its
 * parent's), so tables must be 4-byte aligned and outlive their cascades. */
#ifndef SP_FD_CASCADE_H
#define SP_FD_CASCADE_H

#include "af_core.h"

SP_EXTERN_C_BEGIN

#define FD_LUT_BINS 48
#define FD_MAX_SCALES 8
#define FD_MAX_STAGES 64
#define FD_MAX_STAGE_FEATURES 4096

/* ---- Integer square roots ---- */

extern const MLong afSquareRootTable[256];
MLong affastSqrt(MLong v);
MLong afSqrt64(MDWord low, MDWord high);
/* 2^28 / sqrt(v) for v > 0, 0 for v <= 0. */
MDWord fd_inverse_root(int64_t v);

/* ---- Sparse cascades ---- */

typedef struct SparseStage {
  MLong threshold;
  MLong n;
  const MDWord *samples; /* sample words in the table, two samples per word */
  MLong c2, c4, c6, c8;
  MDWord *offsets[4];     /* per search rotation: one byte offset per sample, in sample order */
  const MLong *params;    /* n pairs {param0, param1} */
  const MShort *luts;     /* n x 48 */
} SparseStage;

typedef struct SparseCascade {
  MLong stageCount;
  MLong nScales;
  MLong W;
  MLong H;
  MLong area[2 * FD_MAX_SCALES];
  SparseStage *stages;
  MLong tableStages; /* stages in the table (stageCount may be lowered by the engine) */
  AfMat firstMat, sqMat, sumMat;
  AfImage levels[4];
  MByte *sqCorner[4];  /* top-left, top-right, bottom-left, bottom-right */
  MByte *firstCorner[4];
  MByte *sumCorner[4];
  MLong sqElem; /* bytes per squared-sum element: 4, or 8 for 64-bit sums */
  MLong cornerB, cornerE, cornerF; /* corner rows and columns of the variance window */
  MLong initialised;
  MLong bound; /* non-zero once corners are set */
} SparseCascade;

/* A candidate window: (y << 9) | x and its inverse standard deviation. */
typedef struct SparseCandidate {
  MDWord word;
  MDWord invStd;
} SparseCandidate;

/* Loads a table of tableBytes bytes (a mirror table with its loaded parent). MOK and *out;
 * MERR_INVALID_PARAM for a truncated, oversized or inconsistent table; MERR_NO_MEMORY. */
MRESULT fpaf_LoadLUTHidSparseCascade(MHandle hMem, const SparseCascade *parent, const MByte *table, MLong tableBytes,
                                     MLong nScales, SparseCascade **out);
void fpaf_ReleaseSparseCascade(SparseCascade **p, MHandle hMem);
/* Binds the cascade to its images: the first image (not read by the search), the 32-bit (or
 * 64-bit) squared-sum image and the 16-bit sum image (both 512 elements wide), and the four
 * level images lying back to back with one size and row step. Computes the sample offsets. */
MRESULT afInitialSparseCascade_32shift(SparseCascade *c, const AfImage *first, const AfImage *sq, const AfImage *sum16,
                                       const AfImage *levels, MLong unused);
MRESULT afSetImagesForSparseClassifierCascade(SparseCascade *c, MLong unused, double scale);
/* Writes each candidate's inverse standard deviation; candidates whose window leaves the level
 * get 0. Returns the number of candidates processed. */
MLong fpaf_ComputeSparseInvVar_32shift(const SparseCascade *c, MLong scaleIndex, SparseCandidate *cand, MLong count);
/* 1 when every stage from startStage passes, else minus the rejecting stage; *confidence is
 * always written. A window outside the level is rejected at its start stage. */
MLong runSparseClassifier_32shift(const SparseCascade *c, const SparseCandidate *cand, MLong rotation,
                                  MLong *confidence, MLong startStage);
void iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep,
                                                   MDWord *sqsum, MLong sqStep, MLong width, MLong height);

SP_EXTERN_C_END

#endif
