/* Makeup engine: the engine context, its geometry service and its effects.
 *
 * An engine is made in a caller-given memory pool (AFM_InitialEngine), handed the face contour and
 * the image (AFM_SetInputFaceOutline, AFM_SetInputImage), configured by setters and run by the
 * apply calls (AFM_Blush, ...). Every buffer the engine owns comes from that pool. */
#ifndef SP_AFM_MAKEUP_H
#define SP_AFM_MAKEUP_H

#include "asvloffscreen.h"
#include "afm_model.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Result codes of the makeup engine and its toolkit. */
enum AfmError {
  AFM_OK = 0,
  AFM_ERR_GENERIC = -1,
  AFM_ERR_NULL = -2,
  AFM_ERR_BAD_KIND = -4,
  AFM_ERR_FORMAT = -101,
  AFM_ERR_NO_MEMORY = -201,
  AFM_ERR_OUTSIDE = -1004,
  AFM_ERR_POINT_COUNT = -1202,
  AFM_ERR_NO_POINTS = -1203,
  AFM_ERR_EYE_RECT = -1401,
  AFM_ERR_NO_IRIS = -1404,
  AFM_ERR_IRIS_MODEL = -1501,
  AFM_ERR_MODEL_FORMAT = -1502,
  AFM_ERR_AREA_POINTS = -1505,
  AFM_ERR_NO_MODEL = -1506,
  AFM_ERR_COLOR_COUNT = -1507
};

/* Image formats that callers pass (translated to the toolkit's interior codes). */
enum AfmImgFormat {
  AFM_FMT_GRAY1 = 0x11,
  AFM_FMT_GRAY2 = 0x12,
  AFM_FMT_GRAY3 = 0x13,
  AFM_FMT_GRAY4 = 0x14,
  AFM_FMT_YUYV = 0x23,
  AFM_FMT_Y1VY0U = 0x123,
  AFM_FMT_YUV420_UV = 0x223,
  AFM_FMT_RGB16 = 0x233,
  AFM_FMT_YUV420_VU = 0x323,
  AFM_FMT_YUV420_PLANAR = 0x423,
  AFM_FMT_YUV422_PLANAR = 0x523,
  AFM_FMT_YYUV = 0x623,
  AFM_FMT_UYVY = 0x723,
  AFM_FMT_YUV = 0x823,
  AFM_FMT_Y8U4V4 = 0x923,
  AFM_FMT_YUV422_UV = 0xA23,
  AFM_FMT_YUV444_PLANAR = 0xB23,
  AFM_FMT_BGR24 = 0x33,
  AFM_FMT_RGB24 = 0x133
};

/* 8-bit soft mask (0 no effect .. 255 full). */
typedef struct AfmMask {
  MByte *pData;
  MLong lPitch;
  MLong lWidth;
  MLong lHeight;
} AfmMask;

/* 8-bit soft mask over an image rectangle; pData addresses the pixel at (left, top). */
typedef struct AfmAreaMask {
  MByte *pData;
  MLong lPitch;
  MRECT rt;
} AfmAreaMask;

/* Sampled curve: integer points, owned by whoever built it. */
typedef struct AfmCurve {
  MPOINT *pPts;
  MLong lNum;
} AfmCurve;


/* A list of points handed in or out by the lip key-point calls. */
typedef struct AfmPointList {
  MPOINT *pPts;
  MLong lNum;
} AfmPointList;


#ifdef __cplusplus
#define AFM_STATIC_ASSERT static_assert
#else
#define AFM_STATIC_ASSERT _Static_assert
#endif
#if UINTPTR_MAX == 0xFFFFFFFF
AFM_STATIC_ASSERT(sizeof(AfmMask) == 16, "AfmMask keeps its 16-byte layout");
AFM_STATIC_ASSERT(sizeof(AfmAreaMask) == 24, "AfmAreaMask keeps its 24-byte layout");
AFM_STATIC_ASSERT(sizeof(AfmModel) == 52, "AfmModel keeps its 52-byte layout");
AFM_STATIC_ASSERT(sizeof(ASVLOFFSCREEN) == 44, "image record keeps its 44-byte layout");
#endif
AFM_STATIC_ASSERT(sizeof(AfmIrisCircle) == 12, "AfmIrisCircle is 12 bytes");

typedef struct AfmEngine AfmEngine;

/* Engine context and geometry service. */
SP_EXPORT MLong AFM_InitialEngine(MHandle hMem, AfmEngine **ppEngine);
SP_EXPORT void AFM_UnInitialEngine(AfmEngine *pEngine);
SP_EXPORT MLong AFM_SetInputImage(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_SetInputFaceOutline(AfmEngine *pEngine, const MLong *pPoints, MLong lCount);
SP_EXPORT MLong AFM_SetModelData(AfmEngine *pEngine, const MByte *pBlock, MLong lLength);
SP_EXPORT MLong AFM_GetLipKeyPts(AfmEngine *pEngine, AfmPointList *pOuter, AfmPointList *pInner, MLong lKind);
SP_EXPORT MLong AFM_SetLipKeyPts(AfmEngine *pEngine, const AfmPointList *pOuter, const AfmPointList *pInner,
                                 MLong lKind);
SP_EXPORT MLong AFM_AutoTuneOutlinePts(AfmEngine *pEngine, MLong *pPoints, MLong lCount);
SP_EXPORT MLong AFM_AutoEyeLineFix(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_GetEyebrowCurve(AfmEngine *pEngine, AfmCurve *pLeft, AfmCurve *pRight);
SP_EXPORT MLong AFM_GetEyeCurve(AfmEngine *pEngine, AfmCurve *pLeft, AfmCurve *pRight);
SP_EXPORT MLong AFM_GetEyeMask(AfmEngine *pEngine, AfmAreaMask *pLeft, AfmAreaMask *pRight);
SP_EXPORT MLong AFM_GetCheekCurve(AfmEngine *pEngine, AfmCurve *pOut);
SP_EXPORT MLong AFM_GetLipCurve(AfmEngine *pEngine, AfmCurve *pOuter, AfmCurve *pInner);
SP_EXPORT MLong AFM_GetLipMask(AfmEngine *pEngine, AfmAreaMask *pOut);
SP_EXPORT MLong AFM_GetMouthMask(AfmEngine *pEngine, AfmAreaMask *pOut);
SP_EXPORT MLong AFM_EnableAdaptiveLipMask(AfmEngine *pEngine, MLong lFlag);
SP_EXPORT void AFM_DrawRect(const ASVLOFFSCREEN *pImg, const MRECT *pRect, MLong lHalfThickness, MDWord dwColor);
SP_EXPORT const LibraryVersion *AFM_GetCommonVersion(void);

/* Blush. */
SP_EXPORT MLong AFM_SetBlushIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetBlushMultiIntensity(AfmEngine *pEngine, const MLong *pIntensities, MLong lNum);
SP_EXPORT MLong AFM_SetBlushMultiColor(AfmEngine *pEngine, const MDWord *pColors, MLong lNum);
SP_EXPORT MLong AFM_SetBlushModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_Blush(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_GetBlushArea(AfmEngine *pEngine, MRECT *pLeft, MRECT *pRight);

/* Eye shadow and glitter: templates with two key points (outer and inner eye corner, drawn for the
 * eye on the picture's left; the other eye gets the mirror image). */
SP_EXPORT MLong AFM_SetEyeShadowIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetEyeShadowMultiIntensity(AfmEngine *pEngine, const MLong *pIntensities, MLong lNum);
SP_EXPORT MLong AFM_SetEyeShadowMultiColor(AfmEngine *pEngine, const MDWord *pColors, MLong lNum);
SP_EXPORT MLong AFM_SetEyeGlitterIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetEyeShadowModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_SetEyeGlitterModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_EyeShadow(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_GetEyeShadowArea(AfmEngine *pEngine, MRECT *pLeft, MRECT *pRight);

/* Eye liner and eye lashes: stroke templates with three key points (outer corner, lid middle, inner
 * corner), upper and optional lower. */
SP_EXPORT MLong AFM_SetEyeLineIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetEyeLineColor(AfmEngine *pEngine, MDWord dwColor);
SP_EXPORT MLong AFM_EnableLowerEyeLine(AfmEngine *pEngine, MLong lFlag);
SP_EXPORT MLong AFM_SetUpperEyeLineModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_SetLowerEyeLineModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_EyeLine(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_GetEyeLineArea(AfmEngine *pEngine, MRECT *pLeft, MRECT *pRight);
SP_EXPORT MLong AFM_SetLashIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetEyeLashColor(AfmEngine *pEngine, MDWord dwColor);
SP_EXPORT MLong AFM_EnableLowerEyeLash(AfmEngine *pEngine, MLong lFlag);
SP_EXPORT MLong AFM_SetUpperEyeLashModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_SetLowerEyeLashModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_EyeLash(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_GetEyeLashArea(AfmEngine *pEngine, MRECT *pLeft, MRECT *pRight);

/* Lipstick, gloss and lip tattoos: lip templates with six key points (corner, top, corner, bottom,
 * inner upper, inner lower); the tattoo is a colour picture (format 0x33), neutral grey 128 where it
 * leaves the lips as they are. */
SP_EXPORT MLong AFM_SetLipStickIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLipGlossIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLipSmoothIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLipStickColor(AfmEngine *pEngine, MDWord dwColor);
SP_EXPORT MLong AFM_SetLipLineColor(AfmEngine *pEngine, MDWord dwColor);
SP_EXPORT MLong AFM_SetLipLineIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLipModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_GetLipArea(AfmEngine *pEngine, MRECT *pRect);
SP_EXPORT MLong AFM_LipStick(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);
SP_EXPORT MLong AFM_SetLipTattoosIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLipTattoosModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_LipTattoos(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);

SP_EXTERN_C_END

#endif
