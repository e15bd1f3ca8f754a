/* Makeup engine: iris detection, iris colour and contact lenses.
 *
 * The engine finds both irises in its input image (AFM_IrisDetect) inside an eye frame: the image
 * turned by the roll of the line between the eyes and shrunk so that an eye patch holds at most
 * 8,192 pixels. Each iris becomes a circle (image coordinates) and a soft 8-bit mask (eye-frame
 * coordinates). A caller may hand in eye rectangles, circles or masks instead. AFM_IrisColor
 * recolours both irises toward a colour textured by a grey template; AFM_ContactLen lays a 24-bit
 * colour lens template over them. */
#ifndef SP_AFM_IRIS_H
#define SP_AFM_IRIS_H

#include "afm_makeup.h"

SP_EXTERN_C_BEGIN

/* Result codes of iris detection. */
enum AfmIrisError {
  AFM_ERR_IRIS_SEARCH = -1405,  /* no credible iris in an eye patch */
  AFM_ERR_EYE_CONTRAST = -1406, /* an eye patch without contrast */
  AFM_ERR_EYE_PATCH = -1408     /* an eye rectangle that is empty or leaves the image */
};

/* Soft iris mask: flag 1 when built from colourfulness (a light iris), 0 from darkness; data rows
 * (right - left + 3) & ~3 bytes apart; the rectangle in eye-frame coordinates. */
typedef struct tag_AfmIrisMask {
  MLong lFlag;
  MByte *pData;
  MLong lLeft;
  MLong lTop;
  MLong lRight;
  MLong lBottom;
} AfmIrisMask;

#if UINTPTR_MAX == 0xFFFFFFFF
AFM_STATIC_ASSERT(sizeof(AfmIrisMask) == 24, "AfmIrisMask keeps its 24-byte layout");
#endif

SP_EXPORT MLong AFM_SetInputEyeRect(AfmEngine *pEngine, const MRECT *pLeft, const MRECT *pRight, MLong lUnused);
SP_EXPORT MLong AFM_SetInputIrisMask(AfmEngine *pEngine, const AfmIrisMask *pLeft, const AfmIrisMask *pRight);
SP_EXPORT MLong AFM_SetInputIrisCircle(AfmEngine *pEngine, const AfmIrisCircle *pLeft, const AfmIrisCircle *pRight);
SP_EXPORT MLong AFM_IrisDetect(AfmEngine *pEngine, AfmIrisCircle *pLeft, AfmIrisCircle *pRight);
SP_EXPORT MLong AFM_IrisMaskDetect(AfmEngine *pEngine, AfmIrisMask *pLeft, AfmIrisMask *pRight);

SP_EXPORT MLong AFM_SetIrisColor(AfmEngine *pEngine, MDWord dwColor);
SP_EXPORT MLong AFM_SetIrisIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetIrisModel(AfmEngine *pEngine, const AfmModel *pModel);
SP_EXPORT MLong AFM_IrisColor(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);

SP_EXPORT MLong AFM_SetContactLenIntensity(AfmEngine *pEngine, MLong lIntensity);
SP_EXPORT MLong AFM_SetLenModel(AfmEngine *pEngine, const AfmModel *pModel, MLong lFlag);
SP_EXPORT MLong AFM_ContactLen(AfmEngine *pEngine, const ASVLOFFSCREEN *pImg);

SP_EXTERN_C_END

#endif
