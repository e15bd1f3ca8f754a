/* The feature search of the facial-feature base: the face crop, the eye-centre engine, the nose
 * and mouth search, the eight-point refinement, the face border and the two entry paths.
 *
 * Internal points: 19 (x, y) pairs. 0 and 3 the outer and inner corner of the image-left eye,
 * 4 and 7 the inner and outer corner of the image-right eye (0 and 7 hold the eye centres until
 * the refinement), 1 2 and 5 6 above the eyes, 8 and 10 the mouth corners, 9 and 11 the top and
 * bottom of the mouth, 12 and 13 the face sides, 14 the chin, 15 the nose centre, 16 and 17 the
 * nose's ends, 18 the mouth centre. */
#ifndef SP_FB_FEATURE_H
#define SP_FB_FEATURE_H

#include "fb_eye.h"
#include "fb_haar.h"
#include "zmjb_feature.h"

SP_EXTERN_C_BEGIN

#define FB_POINTS 19

/* The model record: the face, nose and mouth stump tables with their lengths (a null face table
 * where no face search runs), the slot that is never read, and the open-eye table used by the
 * eye-centre engine. */
typedef struct FbModels {
  const MByte *face;
  MLong faceBytes;
  const void *unused;
  const MByte *nose;
  MLong noseBytes;
  const MByte *mouth;
  MLong mouthBytes;
  const MByte *eye;
  MLong eyeBytes;
} FbModels;

/* The compiled-in tables (null entries for tables that are not linked in). */
const FbModels *fb_default_models(void);

/* ---- Face crop ---- */

/* The four members crop the face (rect = left, top, right, bottom) out of the image header's
 * plane, turn it upright, shrink it when its area reaches 160,000 pixels and convert it to grey.
 * They return the grey crop (release with afReleaseImage on hMem) or null when it cannot be
 * allocated; *heightMinusWidth and *scale describe it. */
AfImage *CropToGray(MHandle hMem, const AfImage *img, const MLong *rect, MLong orientation, MLong format,
                    MLong *heightMinusWidth, float *scale);
AfImage *CropToGray_90(MHandle hMem, const AfImage *img, const MLong *rect, MLong orientation, MLong format,
                       MLong *heightMinusWidth, float *scale);
AfImage *CropToGray_180(MHandle hMem, const AfImage *img, const MLong *rect, MLong orientation, MLong format,
                        MLong *heightMinusWidth, float *scale);
AfImage *CropToGray_270(MHandle hMem, const AfImage *img, const MLong *rect, MLong orientation, MLong format,
                        MLong *heightMinusWidth, float *scale);
/* Grey value of image pixel (x, y) in the given format (x, y inside the image). */
MLong fb_grey_pixel(const AfImage *img, MLong format, MLong x, MLong y);

/* ---- Eye, nose and mouth search ---- */

MLong DetectObject(MHandle hMem, const AfImage *image, const AfImage *mask, FbHaarCascade *cascade, MLong *rects,
                   MLong kind, FbProgressCallback callback, MPVoid param, MLong progress);
MLong isValidMouth(const MLong *mouthRect, MLong noseResult, const MLong *points, const AfImage *crop);
/* Dark-line map: for each row the band sum over 2 * band rows less three times the middle third,
 * over 4 columns, scaled to 0 ... 255; MOK or MERR_NO_MEMORY. */
MRESULT GetHaarEdgeMap(MHandle hMem, const AfImage *src, AfImage *dst, MLong band);
/* Keeps about the brightest tenth of the source as 255 (the rest 0). */
MRESULT BinarizationHist(const AfImage *src, AfImage *dst);
MRESULT DetectEyeNoseMouth(MHandle hMem, const FbModels *models, const AfImage *crop, const AfImage *source,
                           MLong *points, MLong heightMinusWidth, FbProgressCallback callback, MPVoid param,
                           MLong percent);

/* ---- Eight-point refinement ---- */

void Add8Point(MHandle hMem, MLong *points, const AfImage *crop);
/* Weighted centre of the strong response of a float map inside rect (left, top, right, bottom,
 * inclusive), relative to the rectangle's left and top. */
void EstimateCorners(const AfImage *map, const MLong *rect, MLong *x, MLong *y);
/* Largest and smallest value of a one-channel float image (or of an inclusive rectangle of it)
 * and the position of the largest; the first occurrence wins. */
void afLocMaxMin(const AfImage *img, const MLong *rect, double *maxValue, double *minValue, MPOINT *maxPos);
extern const MLong afLogTab[256];

/* ---- Face border ---- */

MRESULT afLocateFaceBorderGradientFast(MHandle hMem, const MByte *buffer, MLong width, MLong height,
                                       MLong bitsPerPixel, MLong format, const MLong *searchRect, MLong *points,
                                       FbProgressCallback callback, MPVoid param, MLong percent);
/* Central differences of a 16-bit plane for pixels at least b from its edge; outputs are
 * (width - 2b) x (height - 2b). */
void afComputeGradientMap(const MShort *plane, MShort *gx, MShort *gy, MLong width, MLong height, MLong b);
/* Radial response toward (cx, cy); returns its largest value. */
MLong CalculateScaleGradientWithoutDiret(MLong width, MLong height, MLong cx, MLong cy, const MShort *gx,
                                         const MShort *gy, MLong *out);

/* ---- Entry paths ---- */

MRESULT afDetectFeature(MHandle hMem, const FbModels *models, MByte *plane, MLong width, MLong height,
                        MLong bitsPerPixel, MLong pitch, MLong format, const MLong *faceRect, MLong orientation,
                        MLong *points, FeatureDetectCallback callback, MPVoid param, MLong percent);
/* ZMJB_FeatureDetect with the given tables (the library's call passes fb_default_models()). */
MRESULT zmjb_feature_detect_with(MHandle hMem, const FbModels *models, FeatureDetectImage *image,
                                 FeatureDetectFace *face, FeatureDetectCallback callback, MPVoid param);

SP_EXTERN_C_END

#endif
