/* Template models handed from the host interface to the makeup engine. */
#ifndef SP_AFM_MODEL_H
#define SP_AFM_MODEL_H

#include "asvloffscreen.h"

SP_EXTERN_C_BEGIN

/* A template model: grey planes (format 0x11..0x14), key points in the caller's buffer. */
typedef struct tag_AfmModel {
  ASVLOFFSCREEN image;
  MPOINT *pKeyPoints;
  MLong lKeyPointNum;
} AfmModel;

/* Optional colours of a template model, packed red | green << 8 | blue << 16. */
typedef struct tag_AfmModelColors {
  MDWord dwColors[4];
  MLong lCount;
} AfmModelColors;

/* Iris circle: centre and radius in pixels; radius 0 means no circle. */
typedef struct tag_AfmIrisCircle {
  MLong x;
  MLong y;
  MLong r;
} AfmIrisCircle;

SP_EXTERN_C_END

#endif
