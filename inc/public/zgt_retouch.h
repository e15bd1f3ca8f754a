/* Retouch engine: skin softening, skin complexion (whitening towards a target tone), eye
 * brightening, pouch removal and teeth whitening, and the skin mask the effects share, for the
 * faces of one image.
 *
 * An engine is made in a caller-given memory pool (ZGT_Init) and takes all its memory from it. The
 * caller hands it the image and its faces (ZGT_ResetFacesInImage), builds the skin mask once
 * (ZGT_SkinMaskDetect, with the makeup engine's eye, brow and mouth shapes when a makeup engine is
 * given), then runs each effect after its level setter, in place (source and destination the same
 * image). Handing in new faces drops the masks; ZGT_UnInit releases everything. Results are 0 or
 * one of the negative ZGTErrorCode values (gt31 toolkit codes). */
#ifndef SP_ZGT_RETOUCH_H
#define SP_ZGT_RETOUCH_H

#include "ase_skin.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Public pixel layouts of the engine's image records. */
enum ZGTImgFormat {
  ZGT_FMT_GRAY = 0,
  ZGT_FMT_Y1VY0U = 1,
  ZGT_FMT_YUYV = 2,
  ZGT_FMT_YUV420LP = 3, /* two planes: Y, then U V pairs */
  ZGT_FMT_YUV420VU = 4, /* two planes: Y, then V U pairs */
  ZGT_FMT_YUV420P = 5,
  ZGT_FMT_YUV422P = 6,
  ZGT_FMT_YYUV = 7,
  ZGT_FMT_UYVY = 8,
  ZGT_FMT_YUV422LP = 9,
  ZGT_FMT_YUV444P = 10,
  ZGT_FMT_NONE = 11, /* no layout: every image operation refuses it */
  ZGT_FMT_YUV = 12,  /* Y, U, V bytes */
  ZGT_FMT_Y8U4V4 = 13,
  ZGT_FMT_BGR = 14,
  ZGT_FMT_RGB = 15
};

/* Image record: size, public format, four pitches, four planes. An interleaved image (and any image
 * in its single-buffer form, planes empty) carries its buffer in the second pitch word. */
typedef struct ZGTImage {
  MLong lWidth;
  MLong lHeight;
  MDWord dwFormat;
  MLong lPitch0;
  union {
    MByte *pBuffer;
    MLong lPitch1;
  } u;
  MLong lPitch2;
  MLong lPitch3;
  MByte *ppPlane[4];
} ZGTImage;

/* The faces of the image: rectangles, orientations in degrees (0, 90, 180, 270; may be null),
 * point lists (16 or 95 points each; may be null), count. The engine copies the rectangles,
 * orientations and point-list records; the points stay the caller's and must stay valid until the
 * skin mask is built. */
typedef struct ZGTFaceList {
  MRECT *prtFaces;
  MLong *plOrientations;
  FacePointList *pPointLists;
  MLong lFaceNum;
} ZGTFaceList;

#if UINTPTR_MAX == 0xFFFFFFFF
#ifdef __cplusplus
static_assert(sizeof(ZGTImage) == 44, "ZGTImage keeps its 44-byte layout");
static_assert(sizeof(ZGTFaceList) == 16, "ZGTFaceList keeps its 16-byte layout");
#endif
#endif

struct AfmEngine;

/* ---- Engine, faces, images ------------------------------------------------------------------ */
SP_EXPORT MLong ZGT_Init(MHandle hMem, MHandle *phEngine);
SP_EXPORT void ZGT_UnInit(MHandle hEngine);
SP_EXPORT MLong ZGT_ResetFacesInImage(MHandle hEngine, const ZGTImage *pImage, const ZGTFaceList *pFaces);
SP_EXPORT const LibraryVersion *ZGT_GetGlamtroveVersion(void);
SP_EXPORT MLong ZGT_ImgCreate(MHandle hMem, ZGTImage *pImage, MLong lWidth, MLong lHeight, MDWord dwFormat);
SP_EXPORT void ZGT_ImgRelease(MHandle hMem, ZGTImage *pImage);
SP_EXPORT MLong ZGT_Cpy(const ZGTImage *pSrc, ZGTImage *pDst);
SP_EXPORT MLong ZGT_ImgFmtTrans(const ZGTImage *pSrc, ZGTImage *pDst);
SP_EXPORT ZGTImage *ZGT_ImgOffSet(ZGTImage *pOut, const ZGTImage *pImage, MLong x, MLong y);
SP_EXPORT MDWord ZGT_GetPixel(const ZGTImage *pImage, MLong x, MLong y);
SP_EXPORT void ZGT_SetPixel(ZGTImage *pImage, MLong x, MLong y, MDWord dwValue);

/* ---- Skin mask ------------------------------------------------------------------------------ */
/* Builds the skin mask and the region mask of the stored faces on the first call after
 * ZGT_ResetFacesInImage (image: the one given, or the stored one when null); later calls reuse
 * them. The views, when given, receive grey images of the masks (pixels stay the engine's). */
SP_EXPORT MLong ZGT_SkinMaskDetect(MHandle hEngine, struct AfmEngine *pMakeup, const ZGTImage *pImage,
                                   ZGTImage *pSkinView, ZGTImage *pRegionView);
/* Replaces the masks by copies of grey images (either may be null). */
SP_EXPORT MLong ZGT_SkinMaskSet(MHandle hEngine, const ZGTImage *pSkin, const ZGTImage *pRegion);
SP_EXPORT MLong ZGT_SaveSkinMask(MLong lValue);

/* ---- Skin softening ------------------------------------------------------------------------- */
/* Level 0..100 (default 50); returns the previous level. */
SP_EXPORT MLong ZGT_SetSoftenLevel(MHandle hEngine, MLong lLevel);
/* Model word (default 0x103): bits 0-3 mode (1 half-resolution luminance), bits 8-11 non-zero
 * soften the chroma too. Returns the previous word. */
SP_EXPORT MLong ZGT_SetSoftenModel(MHandle hEngine, MLong lModel);
SP_EXPORT MLong ZGT_SkinSoften(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved);

/* ---- Skin complexion ------------------------------------------------------------------------ */
/* Whitening level (default 30) and pull towards the target tone (default 50); -1 keeps a level. */
SP_EXPORT MLong ZGT_SetSkinComplexionLevel(MHandle hEngine, MLong lLevel1, MLong lLevel2);
/* Target tone: blue in bits 16-23, green 8-15, red 0-7 (default 0xABD7EF). */
SP_EXPORT MLong ZGT_SetSkinComplexionColor(MHandle hEngine, MDWord dwColor);
/* In place only: pDst must be the same record as pSrc. */
SP_EXPORT MLong ZGT_SkinComplexion(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved);

/* ---- Blemish removal ----------------------------------------------------------------------- */
/* Covers the small dark spots on the skin of every stored face with skin from beside them (the
 * effect has no level). -101 for a null engine, -100 for a null destination, -1301 when the faces
 * came without points, -1302 for a point count other than 16 or 95. */
SP_EXPORT MLong ZGT_Deblemish(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved1,
                              MLong lReserved2);

/* ---- Eye brightening, pouch removal, teeth whitening ------------------------------------------ */
/* Eye brightening: level 0..100 (default 50). The masks come from pSrc, the luma of pDst's eyes is
 * raised; faces need 16 or 95 points. */
SP_EXPORT MLong ZGT_SetEyeBrightLevel(MHandle hEngine, MLong lLevel);
SP_EXPORT MLong ZGT_Eye_Brightening(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved);
/* Pouch removal: level 0..100 (default 100). pDst receives pSrc with the area below each eye
 * lightened and flattened; faces need 16, 24 or 95 points. */
SP_EXPORT MLong ZGT_SetDepouchLevel(MHandle hEngine, MLong lLevel);
SP_EXPORT MLong ZGT_DePouch(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved1,
                            MLong lReserved2);
/* Teeth whitening: level 0..100 (default 50; the pipeline passes 60% of its intensity). The tooth
 * masks come from pSrc and the skin mask, the teeth of pDst are brightened and pulled from yellow
 * towards neutral; faces need 4, 16 or 95 points. Layouts of two bytes a pixel other than the
 * pair layouts (grey, RGB565, UYVY, YYUV, Y8U4V4) and RGB are refused (-101). */
SP_EXPORT MLong ZGT_SetTeethWhiteningLevel(MHandle hEngine, MLong lLevel);
SP_EXPORT MLong ZGT_Teeth_Whitening(MHandle hEngine, const ZGTImage *pSrc, ZGTImage *pDst, MLong lReserved);

SP_EXTERN_C_END

#endif
