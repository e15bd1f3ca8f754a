/* Pixel post-processor: converts a rectangle of one image into another in one pass (colour format,
 * colour standard, brightness/contrast/saturation, nearest or filtered resizing, rotation by
 * 90/180/270 degrees, mirroring, cropping, aspect fit).
 *
 *   MPPCreate(&dstDesc, &srcDesc, &params, &h);   one handle per pair of descriptions
 *   MPProcess(h, dstPlanes, &dstRect or null, dstPitches, srcPlanes, srcPitches);   any number
 *   MPPDestroy(h);
 *
 * Every call takes the destination before the source. Planes: packed layouts use plane 0;
 * three-plane YUV uses planes 0, 1, 2 as Y, U, V (Y, V, U for the 0x50000axx ids); two-plane YUV
 * passes the interleaved chroma twice, as the bitmap record does: plane 1 at the first U byte and
 * plane 2 at the first V byte (a null plane 2 is taken as plane 1 + 1 for U-first ids, and for
 * V-first ids plane 1 is then taken as the interleaved plane starting with V).
 * The caller's planes must cover the source and destination windows. */
#ifndef SP_AMPOSTPROCESS_H
#define SP_AMPOSTPROCESS_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Image description: colour id (MColorID), width and height (non-zero), palette (entries B, G, R, 0)
 * of a palette format or null. Compared bytewise by handle pools: zero unused fields. */
typedef struct __tag_MPPImageDesc {
  MDWord dwColorID;
  MLong lWidth;
  MLong lHeight;
  MPVoid pPalette;
} MPPImageDesc;

/* Parameter block of 18 words (see MPP_PARAM_*). */
typedef struct __tag_MPPParams {
  MLong lWord[18];
} MPPParams;

enum {
  MPP_PARAM_SAMPLING = 0,    /* 2 filtered resize (bilinear), 1 nearest */
  MPP_PARAM_ORIENTATION = 1, /* bit 0 swap axes, bit 1 left-right mirror, bit 2 up-down mirror */
  MPP_PARAM_LEVEL = 2,       /* processor instruction level (0 by default) */
  MPP_PARAM_BLOCK = 3,       /* 1 pixel path, 2 two-by-two, 3 four-by-four, 4 bilinear, 256 split */
  MPP_PARAM_FIT = 4,         /* bit 0 letterbox the destination, bit 1 crop the source */
  MPP_PARAM_DITHER = 5,      /* 1: error-carry dither into 16-bit RGB */
  MPP_PARAM_BRIGHTNESS = 6,  /* [-128, 128] */
  MPP_PARAM_CONTRAST = 7,    /* [-128, 128] */
  MPP_PARAM_SATURATION = 8,  /* [-128, 128] */
  MPP_PARAM_SRC_X = 9,
  MPP_PARAM_SRC_Y = 10,
  MPP_PARAM_DST_X = 11,
  MPP_PARAM_DST_Y = 12,
  MPP_PARAM_CLIP = 13, /* 13-16: source clip rectangle; all zero = the source window */
  MPP_PARAM_ALPHA = 17 /* global alpha, above 255 counts as 255 */
};

/* The widest and tallest window (offsets included) on either side of a handle: the routines keep
 * sampling positions in signed 16.16, so MPPCreate refuses larger images with 3. */
#define MPP_MAX_EXTENT 32767

/* Orientation values of word 1. */
#define MPP_ROTATE_90 3
#define MPP_ROTATE_180 6
#define MPP_ROTATE_270 5
#define MPP_BLOCK_SPLIT 256

typedef MHandle MPPHandle;

/* 0, or 2 (arguments), 3 (a colour id or size not taken), 4 (memory), -1 / -2 (where routines are
 * generated at run time: a code buffer that could not be allocated / locked); on failure no
 * handle is given out (*phHandle = 0). */
SP_EXPORT MRESULT MPPCreate(const MPPImageDesc *pDst, const MPPImageDesc *pSrc, const MPPParams *pParams,
                            MPPHandle *phHandle);
SP_EXPORT void MPPDestroy(MPPHandle hHandle);
SP_EXPORT MRESULT MPProcess(MPPHandle hHandle, MByte *const pDstPlanes[3], const MRECT *pDstRect,
                            const MLong lDstPitches[3], MByte *const pSrcPlanes[3], const MLong lSrcPitches[3]);
/* As MPProcess, with destination planes pointing at pixel (at[0], at[1]). */
SP_EXPORT MRESULT MPProcessEx(MPPHandle hHandle, MByte *const pDstPlanesAt[3], const MLong at[2],
                              const MRECT *pDstRect, const MLong lDstPitches[3], MByte *const pSrcPlanes[3],
                              const MLong lSrcPitches[3]);
/* Exactly one of the two rectangles must be all zero; it is computed from the other. */
SP_EXPORT MRESULT MPPAlign(MPPHandle hHandle, MRECT *pDstRect, MRECT *pSrcRect);
SP_EXPORT MRESULT PostProcessGetVersionInfo(MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText,
                                            MLong lTextLen);

SP_EXTERN_C_END

#endif
