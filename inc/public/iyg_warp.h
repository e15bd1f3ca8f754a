/* Face warp engine: eye enlargement, slender face, smile, cheek lift and nose highlight.
 *
 * One engine reshapes the faces of a YUV image in fixed point. The caller creates it on a memory
 * pool (IYG_Init), sets an intensity (IYG_SetIntensity), runs IYG_Transform on an image with a face
 * list and releases it (IYG_UnInit). Every buffer comes from the pool given to IYG_Init. */
#ifndef SP_IYG_WARP_H
#define SP_IYG_WARP_H

#include "asvloffscreen.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Pixel layouts the warp accepts besides those of asvloffscreen.h. */
#ifndef ASVL_PAF_YVYU
#define ASVL_PAF_YVYU 0x506 /* 4:2:2 interleaved, the two lumas of each pair swapped */
#endif
#ifndef ASVL_PAF_I422H
#define ASVL_PAF_I422H 0x603 /* three planes, chroma halved in width only */
#endif
#ifndef ASVL_PAF_YV12
#define ASVL_PAF_YV12 0x605 /* three planes, chroma halved in width and height */
#endif
#ifndef ASVL_PAF_LPI422H
#define ASVL_PAF_LPI422H 0x803 /* two planes, interleaved chroma of full height */
#endif

/* What IYG_Transform does (the mode word of IYG_Init). */
typedef enum {
  IYG_MODE_EYE_AND_SLIM = 0, /* eye enlargement on both eyes, then slender face */
  IYG_MODE_SLENDER_FACE = 1,
  IYG_MODE_EYE_ENLARGE = 2,
  IYG_MODE_SMILE = 3,
  IYG_MODE_CHEEK_UP = 4,
  IYG_MODE_NOSE_HIGHLIGHT = 5
} IygMode;

/* Result codes: MOK, MERR_INVALID_PARAM (2), MERR_UNSUPPORTED (3), MERR_NO_MEMORY (4). */

/* Face orientation codes of IygFaceInfo (others make the engine skip the face). */
#define IYG_ORIENT_UP 1
#define IYG_ORIENT_90 2
#define IYG_ORIENT_270 3
/* Upside down: the expression and nose modes (3, 4, 5) turn their boxes back point by point; the
 * radial modes (0, 1, 2) turn each rectangle they walk upright in place, walk it, and turn it back. */
#define IYG_ORIENT_180 4

/* The faces handed to IYG_Transform, owned by the caller. */
typedef struct {
  MRECT *pFaceRect;  /* one per face; must be present */
  MDWord *pOrient;   /* one orientation code per face; must not be null */
  MLong lFaceNum;    /* number of faces */
  MPOINT *pPoints;   /* contour points of all faces, one block after the other */
  MLong lPointNum;   /* total point count; per face total / count: 95, 16 or 4 */
} IygFaceInfo;


typedef struct IygHandleRec *IygHandle;

SP_EXPORT MRESULT IYG_Init(MHandle hMem, MDWord mode, IygHandle *phHandle);
SP_EXPORT MRESULT IYG_InitTransform(MHandle hMem, IygHandle *phHandle);
SP_EXPORT MRESULT IYG_SetIntensity(IygHandle hHandle, MLong lIntensity);
SP_EXPORT MRESULT IYG_Transform(IygHandle hHandle, const ASVLOFFSCREEN *pSrc, const IygFaceInfo *pFaces,
                                const ASVLOFFSCREEN *pDst);
SP_EXPORT MRESULT IYG_UnInit(IygHandle hHandle);
SP_EXPORT MRESULT IYG_UninitTransform(IygHandle *phHandle);
SP_EXPORT void IYG_GetVersion(LibraryVersion *pVersion);

/* Fixed-point primitives (Q15: 32768 is one). */
SP_EXPORT MLong IYG_Inverse(MLong x);
SP_EXPORT MLong IYG_Divide(MLong a, MLong b);
SP_EXPORT MDWord IYG_SQRT(MDWord hi, MDWord lo);
SP_EXPORT MLong IYG_LENTH(MLong x, MLong y);

SP_EXTERN_C_END

#endif
