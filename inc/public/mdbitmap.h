/* Codec framework: the bitmap record, colour identifiers, result codes and small utilities. */
#ifndef SP_MDBITMAP_H
#define SP_MDBITMAP_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Bitmap of the codec framework: nine 32-bit words on 32-bit targets. */
typedef struct __tag_MBITMAP {
  MDWord dwPixelArrayFormat; /* MColorID */
  MLong lWidth;
  MLong lHeight;
  MLong lPitch[3];
  MByte *pPlane[3];
} MBITMAP, *LPMBITMAP;

typedef MDWord MColorID;
typedef MLong MOldColorID;

/* A few colour identifiers by name (the full scheme is described in mdbitmap.cpp). */
#define MCOLOR_RGB565 0x15000454
#define MCOLOR_BGR888 0x16000777 /* bytes B, G, R */
#define MCOLOR_RGB888 0x16001777 /* bytes R, G, B */
#define MCOLOR_BGRA8888 0x37000777
#define MCOLOR_RGBA8888 0x37001777
#define MCOLOR_PALETTE8 0x44000000
#define MCOLOR_YUYV 0x50000010
#define MCOLOR_GREY8 0x64000000
#define MCOLOR_YUV420P 0x50000811
#define MCOLOR_YUV420P_FULL 0x50001811
#define MCOLOR_YUV422P 0x50000810
#define MCOLOR_YUV444P 0x50000800
#define MCOLOR_YUV411P 0x50000830

/* MdUtils result codes. */
#define MDUTILS_OK 0
#define MDUTILS_ERR_UNKNOWN 1
#define MDUTILS_ERR_INVALID_PARAM 2
#define MDUTILS_ERR_UNSUPPORTED 3
#define MDUTILS_ERR_NO_MEMORY 4
#define MDUTILS_ERR_BAD_STATE 5
#define MDUTILS_ERR_SEEK 0x1005
#define MDUTILS_ERR_READ 0x1006
#define MDUTILS_ERR_WRITE 0x1007
#define MDUTILS_ERR_OPEN 0x1008
#define MDUTILS_ERR_NO_CODEC 0x80000
#define MDUTILS_ERR_PP_BUSY 0x80007

/* Colour identifiers. */
SP_EXPORT MDWord MdUtilsOldColorID2New(MDWord dwOld);
SP_EXPORT MDWord MdUtilsNewColorID2Old(MDWord dwNew);
SP_EXPORT MRESULT MdUtilsFormatColorIDEx(MDWord dwId, MLong *plHFactor, MLong *plVFactor, MLong *plBits,
                                         MLong *plPlanes, MLong *plInterleave);
SP_EXPORT MRESULT MdUtilsFormatColorID(MDWord dwId, MLong *plHFactor, MLong *plVFactor, MLong *plBits,
                                       MLong *plPlanes);
SP_EXPORT MDWord MdUtilsFormatOldColorID(MDWord dwOld, MLong *plHFactor, MLong *plVFactor, MLong *plBits,
                                         MLong *plPlanes);
SP_EXPORT MLong MdUtilsGetColorDepth(MDWord dwId);

/* Bitmaps. */
SP_EXPORT MRESULT MdBitmapAlloc(MBITMAP *pBitmap);
SP_EXPORT MRESULT MdBitmapFree(MBITMAP *pBitmap);
/* Colour: red bits 0-7, green 8-15, blue 16-23. Rectangle right and bottom exclusive, clipped to
 * the bitmap. Mask: null or an 8-bit grey bitmap (0 applies the colour, 255 keeps the pixel).
 * Opacity in percent. */
SP_EXPORT MRESULT MdBitmapFillColor(MHandle hMgr, MBITMAP *pBitmap, MDWord dwColor, const MRECT *pRect,
                                    const MBITMAP *pMask, MLong lOpacity);

/* Result conversion, sizes and small utilities. */
SP_EXPORT MRESULT MdUtilsConvertResult(MRESULT lCode, MBool bDecoding);
SP_EXPORT MRESULT MdUtilsDecodeConvertResult(MRESULT lCode);
SP_EXPORT MRESULT MdUtilsEncodeConvertResult(MRESULT lCode);
/* Joins a second JPEG written with the attach state onto the first (ajlJpgEncoderAttachStream);
 * codec failures come back as MdUtils codes. */
SP_EXPORT MRESULT MdUtilsJpgEncoderAttachStream(MByte *pFirst, MLong *plFirstSize, MLong lAttach, const MByte *pSecond,
                                                MLong lSecondSize);
SP_EXPORT MRESULT MdUtilsJpgAttachStream(MByte *pFirst, MLong *plFirstSize, MLong lAttach, const MByte *pSecond,
                                         MLong lSecondSize);
SP_EXPORT void MdUtilsCalcFitinSize(MLong lBoxW, MLong lBoxH, MLong *plWidth, MLong *plHeight, double *pdScale);
SP_EXPORT void MdUtilsCalcFitoutSize(MLong lBoxW, MLong lBoxH, MLong *plWidth, MLong *plHeight, double *pdScale);
SP_EXPORT void MdUtilsCalcZoomSize(MLong *plWidth, MLong *plHeight, double dScale);
SP_EXPORT void MdUtilsCalcZoomRegion(MRECT *pRect, double dScale);
SP_EXPORT MLong MdUtilsSaveAsBmp(const MChar *szPath, const MByte *pPixels, MLong lWidth, MLong lHeight,
                                 MLong lBits);

SP_EXTERN_C_END

#endif
