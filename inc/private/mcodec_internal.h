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
MRESULT MdPPWrapperDestroy(MdPPWrapper *pWrapper);

/* Per-line converters between packed RGB, palette and grey legacy formats. */
typedef struct MdConvert MdConvert;
MRESULT MdInitConvert(MDWord dwKey, MdConvert **ppConv); /* key = (source << 16) | destination */
void MdConvertLine(const MByte *pSrc, MByte *pDst, MLong lWidth, MdConvert *pConv);
MRESULT MdSetPallette(MdConvert *pConv, const MByte *pSrcPalette, const MByte *pDstPalette);
MRESULT MdSetFillMode(MdConvert *pConv, MLong lMode);
void MdSetbTransColorPng(MdConvert *pConv, MLong lOn);
void MdSetbSupportTransparency(MdConvert *pConv, MLong lOn);
void MdSetTransColor(MdConvert *pConv, MLong lIndex);
void MdSetAlpha(MdConvert *pConv, MLong lSet, MLong lValue);
void MdUninitConvert(MdConvert *pConv);

/* Colour-convert context: per-line converters for packed pairs, the post-processor otherwise. */
typedef struct MCCContext MCCContext;
/* Sizes are {left, top, width, height}. */
MCCContext *MCC_Init(MHandle hMgr, MLong lAlpha, const MRECT *pDstSize, MDWord dwDstOld, const MRECT *pSrcSize,
                     MDWord dwSrcOld, MBool bAlphaCheck);
MRESULT MCC_Process(MCCContext *c, MByte *ppDst[3], const MRECT *pRect, MLong plDstPitch[3], MByte *ppSrc[3],
                    MLong plSrcPitch[3]);
MBool MCC_IsLineMode(const MCCContext *c);
MdConvert *MCC_LineConverter(MCCContext *c);
void MCC_Release(MCCContext *c);

/* Plane count of a legacy colour id (3 for 15, 19, 20, 21; 1 for packed ones; 0 otherwise). */
MLong MUtilsGetColorSpacePanes(MDWord dwOld);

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
