/* Smart-clone internals: the run-wise membrane solver, the coarse-to-fine sampling of one
 * component, the channel transfers between images and the clone's 8-bit working blocks, and the
 * clone context behind the ASMC_* calls (asmc_clone.h). */
#ifndef SP_GT31_CLONE_H
#define SP_GT31_CLONE_H

#include "asmc_clone.h"
#include "gt31_base.h"

SP_EXTERN_C_BEGIN

/* ---- Solver ---------------------------------------------------------------------------------- */

/* A mask value counts as inside when it lies in 65..192. */
#define GT31_CLONE_INSIDE(m) ((MByte)((m) - 65) < 128)

/* Runs of inside pixels of one direction: (start, end) pairs, end exclusive, along the run's line,
 * and the line (row or column) of each run. */
typedef struct GT31MskAnalyse {
  MShort *pRuns;
  MShort *pPos;
  MLong lCount;
} GT31MskAnalyse;

typedef struct GT31CGThomasMsk {
  GT31MskAnalyse row;
  GT31MskAnalyse col;
  const GT31Mask *pMask;
} GT31CGThomasMsk;

MLong GT31RowSectNum(const GT31Mask *mask);
MLong GT31ColSectNum(const GT31Mask *mask);
MLong GT31CreateMskAnalyse(MHandle mem, GT31MskAnalyse *runs, MLong count);
void GT31AnalyseMsk_Row(const GT31Mask *mask, GT31MskAnalyse *runs);
void GT31AnalyseMsk_Col(const GT31Mask *mask, GT31MskAnalyse *runs);
void GT31ReleaseMskAnalyse(MHandle mem, GT31MskAnalyse *runs);
MLong GT31CreateCGThomasMsk(MHandle mem, GT31CGThomasMsk *rec, const GT31Mask *mask);
void GT31ReleaseCGThomasMsk(MHandle mem, GT31CGThomasMsk *rec);
/* Right-hand sides of every run of one direction into rhs (the runs one after the other), read
 * from the block whose pixel (i + 1, j + 1) belongs to mask pixel (i, j). weight is Q7. */
void GT31SetDirection_Row(const GT31Block *block, const GT31MskAnalyse *runs, MLong weight, MShort *rhs);
void GT31SetDirection_Col(const GT31Block *block, const GT31MskAnalyse *runs, MLong weight, MShort *rhs);
/* Column pass, then row pass, writing into out. 0 or -201. */
MLong GT31Thomas_I(MHandle mem, GT31Block *out, const GT31MskAnalyse *rows, const MShort *rowRhs,
                   const GT31MskAnalyse *cols, const MShort *colRhs);
MLong GT31Thomas(MHandle mem, GT31Block *block, const GT31Mask *mask, MLong weight);
/* The solve of one block: a negative pass count does nothing. 0 or -201. */
MLong GT31CGUsingThomas_I(MHandle mem, const GT31Block *src, const GT31CGThomasMsk *rec, MLong passes,
                          GT31Block *out);
MLong GT31CGUsingThomas(MHandle mem, const GT31Block *src, const GT31Mask *mask, MLong passes, GT31Block *out);

/* ---- Coarse-to-fine sampling and channel transfers ------------------------------------------- */

typedef struct GT31SampleCloneMsk {
  GT31CGThomasMsk coarseSolver; /* of the coarse mask, or of the full mask without sampling */
  GT31CGThomasMsk refineSolver; /* sampling only */
  GT31Mask coarse;              /* without sampling: a copy of the full mask's record, not owned */
  GT31Mask refine;              /* sampling only */
  GT31Mask cells;               /* sampling only: 128 for coarse cells wholly inside the mask */
  MLong lFx;
  MLong lFy;
  const GT31Mask *pMask;
} GT31SampleCloneMsk;

/* A view of an 8-bit block's part, (x, y) to (x + w, y + h); nothing is copied. */
inline GT31Block GT31SubBlock(const GT31Block *b, MLong x, MLong y, MLong w, MLong h) {
  GT31Block v = *b;
  v.pData = b->pData + y * b->lPitch + x;
  v.lWidth = w;
  v.lHeight = h;
  return v;
}

/* Block margins of a format: horizontal 2 for any chroma family, vertical 2 for 4:2:0. */
void GT31BlkExt(MRECT *margins, MDWord format);
/* One channel of image into or out of an 8-bit block of the image's size (chroma of subsampled
 * layouts repeated over its pixel group on loading, taken from the group's first pixel on saving).
 * 0, -101 unsupported format or channel, -102 size mismatch, -701 sample size mismatch. */
MLong GT31ImgLoadChannel(const GT31Image *image, GT31Block *block, MLong ch);
MLong GT31ImgSaveChannel(GT31Image *image, const GT31Block *block, MLong ch);
MLong GT31SetMskClone(const GT31Image *maskTemplate, GT31Mask *mask);
MLong GT31SetInitBlk(const GT31Image *target, MLong px, MLong py, const GT31Image *templ, const GT31Mask *component,
                     GT31Block *block, GT31Block *unsolved, MLong ch);
MLong GT31SetBlk2Img(GT31Image *target, MLong px, MLong py, const GT31Block *block, MLong ch);
void GT31MskDownSample(const GT31Mask *mask, GT31Mask *coarse);
void GT31SetUpsampleBoundary(const GT31Mask *mask, GT31Mask *refine, GT31Mask *cells);
void GT31BlkDownSample(const GT31Block *view, GT31Block *coarse);
void GT31UpSampleInMask(const GT31Block *coarse, const GT31Block *view, const GT31Mask *cells, GT31Block *out);
MLong GT31CreateSampleCloneMsk(MHandle mem, GT31SampleCloneMsk *rec, const GT31Mask *mask, MLong fx, MLong fy);
void GT31ReleaseSampleCloneMsk(MHandle mem, GT31SampleCloneMsk *rec);
MLong GT31SampleClone_I(MHandle mem, const GT31Block *view, GT31Block *out, const GT31SampleCloneMsk *rec,
                        MLong passes);
MLong GT31SampleClone(MHandle mem, const GT31Block *view, GT31Block *out, const GT31Mask *mask, MLong fx, MLong fy,
                      MLong passes);

/* ---- Clone context ----------------------------------------------------------------------------- */

struct ASMCContext {
  MHandle hMem;
  GT31Image mskTemplate; /* interior format code; pixels stay the caller's */
  GT31Image imgTemplate;
  GT31Mask component; /* the part being cloned, inside one Clone call */
  MLong lParameter;
  MLong lFx;
  MLong lFy;
  MLong lPasses;
  GT31SampleCloneMsk sample;
  GT31Block boundary; /* feathering weights of the current part, when feathering is on */
  MLong lBoundaryWidth;
};

/* Copies the record and turns its public ASMCImgFormat code into the interior code. */
GT31Image *TransToInteriorImgFmt(GT31Image *out, const ASMCImage *in);
MLong GT31SC_Create(MHandle mem, MLong parameter, ASMCContext **handle);
MLong GT31SC_SetImgTemplate(ASMCContext *ctx, const GT31Image *image);
MLong GT31SC_SetMskTemplate(ASMCContext *ctx, const GT31Image *mask);
MLong GT31SC_SetBoundary(ASMCContext *ctx, MLong width);
MLong GT31SC_Clone(ASMCContext *ctx, GT31Image *backup, MLong x, MLong y, GT31Image *target);
void GT31SC_Release(ASMCContext *ctx);
/* Feathering weights of a part: 255 inside, ramping to 0 over b pixels at the part's edge. */
MLong GT31SetBoundarySmoothMask(MHandle mem, const GT31Mask *component, MLong b, GT31Block *weights);
void GT31MixBlkWithMask(GT31Block *solved, const GT31Block *unsolved, const GT31Block *weights, const GT31Block *view);

SP_EXTERN_C_END

#endif
