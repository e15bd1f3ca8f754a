/* Skin extraction: turns a 24-bit BGR photograph and a list of faces into an 8-bit skin mask of the
 * same size (0 not skin, 255 skin).
 *
 * A handle holds the memory pool from which every buffer of the extraction is taken
 * (ASE_Create). ASE_SkinExtract cuts each face out with a margin that depends on its orientation,
 * shrinks it so that the face is about 70 pixels wide, turns it upright, segments it by a colour
 * prior or the face points, two grab-cut passes and region filters, and merges the result into
 * the mask by taking the larger value per pixel. The caller's face records are read, never
 * written. */
#ifndef SP_ASE_SKIN_H
#define SP_ASE_SKIN_H

#include "asvloffscreen.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Result codes of the exported calls. */
enum ASEErrorCode {
  ASE_OK = 0,
  ASE_ERR_NO_MEMORY = -1,
  ASE_ERR_NULL = -2,       /* a null handle, image, mask, face record or rectangle list; a point count
                              outside 0..ASE_MAX_POINTS */
  ASE_ERR_SIZE = -3,       /* image and mask sizes differ, or a pitch is too small */
  ASE_ERR_FORMAT = -4,     /* image format other than ASE_IMAGE_BGR24 */
  ASE_ERR_NO_FACE = -6,    /* face count below 1 */
  ASE_ERR_ORIENTATION = -7 /* an orientation other than 0, 90, 180, 270 */
};

/* Most points a face's list may hold. */
#define ASE_MAX_POINTS 4096

/* The only image format the extraction takes: bytes B, G, R per pixel, plane 0, pitch 0. */
#define ASE_IMAGE_BGR24 16

/* Memory handle of the extraction. */
typedef struct ASEEngine *ASEHandle;

/* One face's points: 16 feature points or the 95-point contour (x, y pairs). */
typedef struct FacePointList {
  MPOINT *pPoints;
  MLong lPointNum;
} FacePointList;

/* The faces to segment. Orientations are degrees (0, 90, 180, 270), one per face, or null for 0;
 * point lists one per face, or null. A point count of 16 or 95 draws the face's first region
 * from its points, 0 from a colour prior, any other count starts from the mask as it is. */
typedef struct ASEFaceInfo {
  MRECT *prtFaces;
  MLong *plOrientations;
  FacePointList *pPointLists;
  MLong lFaceNum;
} ASEFaceInfo;

/* The output mask, one byte per pixel. */
typedef struct ASEMask {
  MByte *pData;
  MLong lPitch;
  MLong lWidth;
  MLong lHeight;
} ASEMask;

SP_EXPORT MLong ASE_Create(MHandle hMem, ASEHandle *phHandle);
SP_EXPORT void ASE_Release(ASEHandle hHandle);
SP_EXPORT MLong ASE_SkinExtract(ASEHandle hHandle, const ASVLOFFSCREEN *pImage, const ASEFaceInfo *psFaceInfo,
                                ASEMask *pMask);

/* The earlier extraction entry: one scale for all faces, upright faces only, no points, each
 * face's result written over the mask and refined at full resolution. Returns 1 after the faces
 * were segmented, 0 when image and mask sizes differ, -2 for a null argument. */
SP_EXPORT MLong ASE_SkinExtract1(ASEHandle hHandle, const ASVLOFFSCREEN *pImage, const ASEFaceInfo *psFaceInfo,
                                 ASEMask *pMask);

SP_EXTERN_C_END

#endif
