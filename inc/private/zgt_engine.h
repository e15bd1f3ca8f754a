/* Retouch engine internals shared by its effects: the context record, the translation of public
 * image records, the common checks of the effect entry points, and the building blocks of skin
 * softening and skin complexion. */
#ifndef SP_ZGT_ENGINE_H
#define SP_ZGT_ENGINE_H

#include "gt31_base.h"
#include "zgt_retouch.h"

SP_EXTERN_C_BEGIN

/* The engine context, made zeroed in the caller's pool by ZGT_Init. Level words hold 0..100
 * (levels above 100 act as 100 in the effects). */
typedef struct ZGTContext {
  MHandle hMem;             /* pool of every allocation of the engine */
  GT31Image image;          /* the image of the stored faces, interior format */
  MLong lFaceNum;
  MLong *plOrients;         /* count orientations in degrees, engine-owned, or null */
  MRECT *prtFaces;          /* count rectangles, engine-owned, or null */
  FacePointList *pPointLists; /* count records, engine-owned; the points are the caller's */
  GT31Mask skinMask;        /* reduced by lFactor; eyes, brows and mouth taken out */
  GT31Mask regionMask;      /* the skin mask cut into separate face regions */
  MLong lFactor;            /* image pixels per mask pixel (a power of two, at least 2) */
  MLong lDepouchLevel;      /* pouch removal (ZGT_SetDepouchLevel), default 100 */
  MLong lTeethWhiteLevel;   /* teeth whitening (ZGT_SetTeethWhiteningLevel), default 50 */
  MLong lComplexionLevel1;  /* whitening, default 30 */
  MLong lEyeBrightLevel;    /* eye brightening (ZGT_SetEyeBrightLevel), default 50 */
  MLong lSoftenModel;       /* default 0x103 */
  MLong lSoftenLevel;       /* default 50 */
  MLong lComplexionLevel2;  /* pull towards the target tone, default 50 */
  MDWord dwComplexionColor; /* blue 16-23, green 8-15, red 0-7; default 0xABD7EF */
} ZGTContext;

/* Copies a public record and gives it the interior format code (codes without a layout stay as
 * they are, and every image operation refuses them). Returns out. */
SP_EXPORT GT31Image *ZGT_TransToInteriorImgFmt(GT31Image *out, const ZGTImage *in);
/* Interior format code of a public one (the code itself when it has no interior layout). */
MDWord ZGT_InteriorFormat(MDWord publicFormat);
/* Public record of an interior image with the given public code. */
void ZGT_ToPublic(ZGTImage *out, const GT31Image *in, MDWord publicFormat);

/* The checks every effect entry makes: null context -2, both records translated into s and d,
 * sizes -102, formats -101. */
MLong ZGT_EffectImages(const ZGTContext *ctx, const ZGTImage *src, const ZGTImage *dst, GT31Image *s, GT31Image *d);

/* ---- Skin softening ------------------------------------------------------------------------- */
typedef struct GT31CleanParam {
  MLong *plParams;   /* 24 words: luma noise gains, strength bases, detail gains, flag bytes; chroma alike */
  MLong lLevels;     /* luma pyramid levels */
  MLong lChromaLevels;
  MLong lMaskFlag;
  MLong lHalfRes;
  MLong lSpare;
} GT31CleanParam;

SP_EXPORT extern const MByte g_pDefNoiseTable[256];

void GT31SetDefaultCleanParam(MLong *params, MLong levels, MLong level, MLong flag, MLong set3);
MLong GT31CleanByMask(ZGTContext *ctx, const GT31Image *src, GT31Image *dst);
MLong GT31SkinClean_LineByLine(MHandle hMem, const GT31Image *src, const GT31Mask *region, MLong f,
                               const GT31CleanParam *clean, GT31Image *dst);
/* Noise levels of one filtered level over the region's rect grown by up to 4 cells (clipped to the
 * mask), into a map whose cell (4, 4) is the rect's top-left cell: min(255, (table[g] * m * gain +
 * 65535) >> 16), m the region mask's cell, g the coarsest luminance level's sample at the rect's
 * top-left interior sample plus step samples per cell (clamped to the block). Other cells keep
 * their values. */
void GT31FillNoiseMap(GT31NoiseMap *map, const GT31Mask *region, const GT31CBlock *coarsest, MLong step, MLong gain);
/* detailsScaled: the pyramid's detail levels are already times their gains (params 8.. for the
 * luminance, 20.. for the chroma; GT31IPB_AnalysisScaled), else they are scaled here. */
MLong GT31NormalCleanOnPyd(MHandle hMem, GT31ImgBlockPyramid *pyd, const GT31Mask *region, MLong cell,
                           const MLong *params, MLong detailsScaled, MLong unused);
MLong _FltMemBytes(MLong w, MLong h, MLong levels, MLong chromaLevels, MLong cw, MLong ch, MLong halfRes,
                   MLong spare, MDWord lumaFlags, MDWord chromaFlags, MDWord format);

/* ---- Skin complexion ------------------------------------------------------------------------ */
MLong GT31SkinBeautyByMask(ZGTContext *ctx, GT31Image *src, GT31Image *dst);
MLong GT31AutoWhiteBeautyParamEst(MHandle hMem, const GT31Image *reduced, const GT31Mask *mask);
MLong _AutoWhiteLevel(MHandle hMem, const MByte *luma, MLong pitch, const MByte *mask, MLong maskPitch, MLong w,
                      MLong h, MLong sampleStep, MLong rowStep);
MLong GT31SkinBeauty_LineByLine(MHandle hMem, GT31Image *src, GT31Image *dst, const GT31Mask *mask, MLong f, MLong ws,
                                MLong q, MDWord color);

SP_EXTERN_C_END

#endif
