/* Codec framework internals shared by its files: the post-processing handle pool, the
 * colour-convert context, the per-line converters and the component helpers. */
#ifndef SP_MCODEC_INTERNAL_H
#define SP_MCODEC_INTERNAL_H

#include "ampostprocess.h"
#include "mcodec.h"

SP_EXTERN_C_BEGIN

/* Post-processing handle pool (per component manager). */
typedef struct MdPPWrapper MdPPWrapper;
MRESULT MdPPWrapperCreateEx(MHandle hMgr, MdPPWrapper **ppWrapper, const MPPImageDesc *pDst, const MPPImageDesc *pSrc,
                            MPPParams *pParams, MPPHandle *phPP);
/* As MdPPWrapperCreateEx on copies of the descriptions; a colour standard stored with the manager
 * (global data 0x92000011 on, 0x92000010 the standard) replaces that of YUV and grey ids. */
MRESULT MdPPWrapperCreateEx_Plus(MHandle hMgr, MdPPWrapper **ppWrapper, const MPPImageDesc *pDst,
                                 const MPPImageDesc *pSrc, MPPParams *pParams, MPPHandle *phPP);
/* Reserves a pool slot without a handle; the caller creates one into the slot's handle word. */
MRESULT MdPPWrapperCreate(MHandle hMgr, MdPPWrapper **ppWrapper);
MRESULT MdPPWrapperGetPPAddress(MdPPWrapper *pWrapper, MPPHandle **pphWord);
MRESULT MdPPWrapperDestroy(MdPPWrapper *pWrapper);

/* Per-line converters between packed RGB, palette and grey legacy formats. */
typedef struct MdConvert MdConvert;
MRESULT MdInitConvert(MDWord dwKey, MdConvert **ppConv); /* key = (source << 16) | destination */
void MdConvertLine(const MByte *pSrc, MByte *pDst, MLong lWidth, MdConvert *pConv);
void MdConvertLine_ICO(const MByte *pSrc, const MByte *pMask, MByte *pDst, MLong lWidth, MdConvert *pConv);
MRESULT MdConvertRGB(const MByte *pSrc, MByte *pDst, MDWord dwSrc, MDWord dwDst, MLong lCount);
MRESULT MdSetPallette(MdConvert *pConv, const MByte *pSrcPalette, const MByte *pDstPalette);
MRESULT MdGetPalette(MdConvert *pConv, MPVoid *ppA, MPVoid *ppB);
MRESULT MdSetFillMode(MdConvert *pConv, MLong lMode);
void MdSetTransColor(MdConvert *pConv, MLong lValue); /* alpha polarity: 255 = the alpha byte is opacity */
void MdSetBackGroundColor(MdConvert *pConv, MDWord dwColour);
void MdSetbTransColorGif(MdConvert *pConv, MLong lOn);
void MdSetbTransColorPng(MdConvert *pConv, MLong lOn);
void MdSetbSupportTransparency(MdConvert *pConv, MLong lOn);
void MdSetdwTransColorGif(MdConvert *pConv, MLong lIndex);
void MdSetAlpha(MdConvert *pConv, MLong lOn, MLong lPolarity);
void MdSetbICOTransColor(MdConvert *pConv, MDWord dwColour);
void MdUninitConvert(MdConvert *pConv);

/* Pixel description of a legacy colour id: id, bits per pixel, red, green and blue masks. */
typedef struct {
  MDWord dwOldId;
  MLong lBits;
  MDWord dwRed, dwGreen, dwBlue;
  MDWord dwReserved[2];
} MPixelDesc;
MRESULT MUtilsFormat2MPixel(MDWord dwOld, MPixelDesc *pDesc);

/* Colour-convert context: per-line converters for packed pairs, the post-processor otherwise. */
typedef struct MCCContext MCCContext;
/* Sizes are {left, top, width, height}; the parameter block's eleventh word is the alpha. */
MCCContext *MCC_Init(MHandle hMgr, const MDWord pParams[11], const MRECT *pDstSize, const MPixelDesc *pDst,
                     const MRECT *pSrcSize, const MPixelDesc *pSrc, MLong lVariantFlag, MDWord dwVariant,
                     MBool bAlphaCheck);
MRESULT MCC_Process(MCCContext *c, MByte *ppDst[3], const MRECT *pRect, MLong plDstPitch[3], MPVoid pIgnored,
                    MByte *ppSrc[3], MLong plSrcPitch[3]);
MRESULT MCC_Process_ICO(MCCContext *c, MByte *ppDst[3], const MRECT *pRect, MLong plDstPitch[3], MPVoid pIgnored,
                        MByte *ppSrc[3], MLong plSrcPitch[3], MByte *ppMask[3], MLong plMaskPitch[3]);
MRESULT MCC_Align(MCCContext *c, MRECT *pA, MRECT *pB);
void MCC_Release(MCCContext *c);
MRESULT MCC_SetbTransColorICO(MCCContext *c, MDWord dwColour);
MRESULT MCC_SetdwTransColorGif(MCCContext *c, MLong lIndex);
MRESULT MCC_SetAlpha(MCCContext *c, MLong lOn, MLong lValue);
MRESULT MCC_SetbSupportTransparency(MCCContext *c, MLong lOn);
MRESULT MCC_SetbTransColorGif(MCCContext *c, MLong lOn);
MRESULT MCC_SetbTransColorPng(MCCContext *c, MLong lOn);
MRESULT MCC_SetBackGroundColor(MCCContext *c, MDWord dwColour);
MRESULT MCC_SetTransColor(MCCContext *c, MLong lValue);
/* The source palette (entries B, G, R, A; 4 << bits bytes). The per-line engine builds its working
 * palette; the post-processor engine, for a palette source, makes its handle again with it. */
MRESULT MCC_SetPalette(MCCContext *c, const MByte *pPalette, const MByte *pThird);
MRESULT MCC_SetFillMode(MCCContext *c, MLong lMode);

/* Post-processor descriptions of two rectangles (null: the whole bitmaps) and the parameter block
 * (word 0 = 2, word 3 = 256, the rest cleared); 2 for heights of different signs or a zero one. */
MRESULT MdUtilInitPPPara(const MBITMAP *pSrc, const MBITMAP *pDst, const MRECT *pSrcRect, const MRECT *pDstRect,
                         MPPParams *pParams, MPPImageDesc *pSrcDesc, MPPImageDesc *pDstDesc);

/* Plane count of a legacy colour id (3 for 15, 19, 20, 21; 1 for packed ones; 0 otherwise). */
MLong MUtilsGetColorSpacePanes(MDWord dwOld);

/* Scaled decoding: the decoder's reduction (shift 0 to 3, for 1/1 to 1/8) and the reduced size
 * that serve a target size, and the resize algorithm (8 = choose 2 or 1 by the pixel counts). */
void GetDecodeScaleSize(MLong lImageW, MLong lImageH, MLong lSrcW, MLong lSrcH, MLong lTargetW, MLong lTargetH,
                        MSIZE *pSize, MLong *plShift);
MRESULT s_SetReizeAlgorithm(MPPImageDesc dst, MPPImageDesc src, MLong *plAlgorithm);

/* Component helpers: memory from the handle the manager stores as global data 0x80000001, or the
 * process heap. */
MPVoid MdCompAlloc(MHandle hMgr, MLong lSize);
void MdCompFree(MHandle hMgr, MPVoid p);
/* A zeroed component of lBytes with its operation table and manager. */
MRESULT MdCompCreate(MHandle hMgr, MPVoid *ppComponent, MLong lBytes, const MCodecComponentOps *pOps);
MRESULT MdCompTypeID(MCodecComponent *c, MDWord *pdwOut, MDWord dwId);
MRESULT MdCompVersion(MLong *plMajor, MLong *plMinor, MLong *plBuild, MChar *szText, MLong lLength, MLong lMajor,
                      MLong lMinor, MLong lBuild, const MChar *szDate);

SP_EXTERN_C_END

#endif
