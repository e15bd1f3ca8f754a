/* The feature search of the facial-feature base: the face crop, the eye-centre engine, the nose
 * and mouth search, the eight-point refinement, the face border and the two entry paths.
 *
 * Internal points: 19 (x, y) pairs. 0 and 3 the outer and inner corner of the image-left eye,
 * 4 and 7 the inner and outer corner of the image-right eye (0 and 7 hold the eye centres until
 * the refinement), 1 2 and 5 6 above the eyes, 8 and 10 the mouth corners, 9 and 11 the top and
 * bottom of the mouth, 12 and 13 the face sides, 14 the chin, 15 the nose centre, 16 and 17 the
 * nose's ends, 18 the mouth centre. Points 9 and 11 hold the top and bottom of an open mouth's
 * opening (or 0 and 0) from the mouth search until the refinement places the lips from them. */
#ifndef SP_FB_FEATURE_H
#define SP_FB_FEATURE_H

#include "fb_eye.h"
#include "fb_haar.h"
#include "zmjb_feature.h"

SP_EXTERN_C_BEGIN

#define FB_POINTS 19

/* A packed 16-bit luma and chroma layout of the face and feature path whose two luma bytes of a
 * pixel pair are swapped: pixel j's luma at byte 2 (j + 1) for even j, 2 (j - 1) for odd j. */
#define FB_FORMAT_PACKED_SWAPPED 0x402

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
/* Blue, green and red of a pixel of the RGB formats 0x101, 0x105, 0x201 and 0x204 (the 5- and
 * 6-bit fields of the 16-bit words shifted up to 8 bits). */
void fb_bgr_pixel(const AfImage *img, MLong format, MLong x, MLong y, MLong *b, MLong *g, MLong *r);
/* Byte offset in its row of the grey value of image column x for the formats whose grey value is
 * one byte of the pixel's row (the packed 4:2:2 layouts and the 8-bit planes), or -1 for the
 * others (RGB, tiles). */
inline MLong fb_grey_offset(const AfImage *img, MLong format, MLong x) {
  switch (format) {
    case 0x201: case 0x204: case 0x101: case 0x105: case 0xC01: return -1;
    case 0x501: case 0x502: return 2 * x;
    case FB_FORMAT_PACKED_SWAPPED: return (x & 1) == 0 ? (x + 1 < img->width ? 2 * (x + 1) : 2 * x) : 2 * (x - 1);
    case 0x503: case 0x504: return 2 * x + 1;
    default: return x;
  }
}
/* Grey value of image pixel (x, y) in the given format (x, y inside the image). Inline: the crops
 * and the border buffer read it for every sample. */
inline MLong fb_grey_pixel(const AfImage *img, MLong format, MLong x, MLong y) {
  const MByte *row = img->imageData + MInt64(y) * img->widthStep;
  switch (format) {
    case 0x201: case 0x204: case 0x101: case 0x105: {
      MLong b, g, r;
      fb_bgr_pixel(img, format, x, y, &b, &g, &r);
      return (74 * b + 732 * g + 218 * r + 512) >> 10;
    }
    case 0xC01: {
      const MLong tile = (y / 16) * (img->width / 16) + x / 16;
      return img->imageData[MInt64(tile) * 512 + (y % 16) * 16 + (x % 16)];
    }
    default: return row[fb_grey_offset(img, format, x)];
  }
}

/* The border buffer's bilinear blend of four samples p00 p10 (upper row) and p01 p11 (lower row)
 * with weights fx across and fy down (16 fraction bits): across first, each step rounded down. */
inline MLong fb_lerp2(MLong p00, MLong p10, MLong p01, MLong p11, MLong fx, MLong fy) {
  const MLong top = MLong((MInt64(p00) * 65536 + MInt64(fx) * (p10 - p00)) >> 16);
  const MLong bot = MLong((MInt64(p01) * 65536 + MInt64(fx) * (p11 - p01)) >> 16);
  return MLong((MInt64(top) * 65536 + MInt64(fy) * (bot - top)) >> 16);
}

/* The rows of the border buffer that read two image rows each: out[j] = fb_lerp2 of bytes o0[j]
 * and o1[j] of an upper row r0 and a lower row r1 with weights f[j] across and fy down, for
 * j < n (offsets below rowBytes, the bytes every image row holds; weights 0 ... 65535). The plan
 * is formed once for a buffer: beside the offsets, for each block of 16 output bytes the start of
 * a 128-byte window of the row that holds all its samples (-1 where none does: the block's
 * samples lie 128 bytes or more apart, or the rows are shorter) and each sample's place in it. */
#define FB_BLEND_BLOCK 16
typedef struct FbBlendPlan {
  const MLong *o0, *o1, *f;
  MLong n;
  MLong *window; /* n / 16 window starts */
  MByte *place;  /* 32 bytes a block: its o0 then its o1 less the window's start */
} FbBlendPlan;
/* The plan's windows and places (plan->window and plan->place hold n / 16 and 2 n bytes). */
void fb_blend_plan(FbBlendPlan *plan, MLong rowBytes);
typedef void (*FbBlendRowFn)(const FbBlendPlan *plan, const MByte *r0, const MByte *r1, MLong fy, MByte *out);
void fb_blend_row_c(const FbBlendPlan *plan, const MByte *r0, const MByte *r1, MLong fy, MByte *out);
/* The AVX2 twin where the processor has it, else null. It gathers each sample as a 4-byte word:
 * up to 3 bytes past an offset must be readable (rows that have another row after them). */
FbBlendRowFn fb_blend_row_avx2(void);
/* The AVX-512 twin (byte permutations of each block's window) where the processor has it, else
 * null. It reads the windows only, inside the rows. */
FbBlendRowFn fb_blend_row_vbmi(void);

/* ---- Eye, nose and mouth search ---- */

/* The crop rectangles (inclusive) the nose and the mouth search read, from the eye centres in
 * points 0 and 7 (the nose: 0.2 to 1.1 eye distances below the eyes' midpoint, one eye distance
 * wide; the mouth: the middle 0.7 of the crop's width below the eyes). */
void fb_nose_frame(const MLong *points, const AfImage *crop, MLong *rect);
void fb_mouth_frame(const MLong *points, const AfImage *crop, MLong *rect);
/* The rectangle (inclusive) cut out of the crop and resized by nearest neighbour to `width`
 * columns (release with afReleaseImage), and the factor of crop pixels per window pixel.
 * MOK; MERR_NOT_FOUND for a rectangle that is empty or not inside the crop; MERR_NO_MEMORY. */
MRESULT fb_cut_window(MHandle hMem, const AfImage *crop, const MLong *rect, MLong width, AfImage **out, double *factor);

MLong DetectObject(MHandle hMem, const AfImage *image, const AfImage *mask, FbHaarCascade *cascade, MLong *rects,
                   MLong kind, FbProgressCallback callback, MPVoid param, MLong progress);
MLong isValidMouth(const MLong *mouthRect, MLong noseResult, const MLong *points, const AfImage *crop);
/* Dark-line map: for each row the band sum over 2 * band rows less three times the middle third,
 * over 4 columns, scaled to 0 ... 255; MOK or MERR_NO_MEMORY. */
MRESULT GetHaarEdgeMap(MHandle hMem, const AfImage *src, AfImage *dst, MLong band);
/* Keeps about the brightest tenth of the source as 255 (the rest 0). */
MRESULT BinarizationHist(const AfImage *src, AfImage *dst);
/* The mouth centre (point 18) and corners (8 and 10) from the mouth region (left, top, right,
 * bottom; clamped to the crop), the eye centres in points 0 and 7 and, when the nose search found
 * one (noseResult non-zero), the nose points 15 to 17. A corner trace stopped by an open mouth's
 * teeth short of a closed mouth's half-width crosses them to the line's end; when the teeth show
 * between two lines in the middle columns, points 9 and 11 get the opening's top and bottom
 * (else both are 0). MOK or MERR_NO_MEMORY. */
MRESULT fb_mouth_corners(MHandle hMem, const AfImage *crop, MLong *points, const MLong *mouthRegion, MLong noseResult);
MRESULT DetectEyeNoseMouth(MHandle hMem, const FbModels *models, const AfImage *crop, const AfImage *source,
                           MLong *points, MLong heightMinusWidth, FbProgressCallback callback, MPVoid param,
                           MLong percent);

/* ---- Eight-point refinement ---- */

/* Points 9 and 11 come from the corners, or, when the mouth search left an opening in them
 * (bottom below top), from the opening: the top lip above it, the bottom lip below it. */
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

/* The rectangle the border step resamples: the face rectangle (left, top, right, bottom) of an
 * orientation (1 to 4) enlarged by 100 pixels towards the chin and 50 to either side across it
 * (other codes: unchanged), then moved a pixel left when its left edge is odd. Not clamped. */
void fb_border_rect(const MLong *rect, MLong orientation, MLong *out);
/* The border search on a rectangle (left, top, right, bottom) of the image turned upright by the
 * orientation (1 to 4) and resampled into a buffer of the border layout: shrunk to at most about
 * 40,000 pixels when `shrink` is non-zero, else at full size. `search`, when given, bounds the
 * search in image coordinates. Writes points 12 to 14; MOK, MERR_NO_MEMORY or MERR_CANCELLED. */
MRESULT fb_border_on_region(MHandle hMem, const AfImage *img, MLong format, const MLong *region, MLong orientation,
                            MLong shrink, const MLong *search, MLong *points, FeatureDetectCallback cb, MPVoid param);

/* The buffer the border search reads: the rectangle (left, top, right, bottom; clamped to the
 * image) turned upright by the orientation and resampled as fb_border_on_region does, in the
 * border layout `format` (0x701 grey, 0x201 BGR, 0x501 packed 4:2:2), `stride` bytes a row;
 * `q` image pixels per buffer pixel (16.16). Release `data` with MMemFree. `bySample` non-zero
 * reads every sample through the pixel readers (the packed formats are otherwise filled from
 * offsets formed once a column). MOK (data null when the rectangle is too small to search) or
 * MERR_NO_MEMORY. */
typedef struct {
  MByte *data;
  MLong width, height, stride, format;
  MLong l, t, r, b, q;
} FbBorderBuffer;
MRESULT fb_border_buffer(MHandle hMem, const AfImage *img, MLong format, const MLong *region, MLong orientation,
                         MLong shrink, MLong bySample, FbBorderBuffer *out);

/* ---- Entry paths ---- */

/* The eye-centre engine on the top square of a grey crop: points 0 and 7 (the eye centres, 0 the
 * one with the smaller x). MOK or the engine's result. */
MRESULT fb_crop_eye_centres(MHandle hMem, const FbModels *models, const AfImage *crop, MLong *points);

MRESULT afDetectFeature(MHandle hMem, const FbModels *models, MByte *plane, MLong width, MLong height,
                        MLong bitsPerPixel, MLong pitch, MLong format, const MLong *faceRect, MLong orientation,
                        MLong *points, FeatureDetectCallback callback, MPVoid param, MLong percent);
/* The feature search on a grey crop: eye centres, nose and mouth, the eight-point refinement, in
 * crop coordinates. MOK or the first failure. */
MRESULT fb_crop_features(MHandle hMem, const FbModels *models, const AfImage *crop, const AfImage *source,
                         MLong heightMinusWidth, FeatureDetectCallback callback, MPVoid param, MLong percent,
                         MLong *points);
/* The 19 crop points mapped into the image: the crop's scale s, the face rectangle and its
 * orientation (1 to 4), clamped to the image. */
void fb_map_crop_points(const MLong *crop, const MLong *rect, float s, MLong orientation, MLong width, MLong height,
                        MLong *points);
/* The points of a mode (1 to 8) out of the internal set, in the mode's order. */
void fb_copy_mode_points(MLong mode, const MLong *internal, MLong *out);
/* ZMJB_FeatureDetect with the given tables (the library's call passes fb_default_models()). */
MRESULT zmjb_feature_detect_with(MHandle hMem, const FbModels *models, FeatureDetectImage *image,
                                 FeatureDetectFace *face, FeatureDetectCallback callback, MPVoid param);

MRESULT afDetectFaceAndFeature(MHandle hMem, const FbModels *models, const MByte *plane, MLong width, MLong height,
                               MLong bitsPerPixel, MLong pitch, MLong format, MLong *faceRect, MLong *points,
                               FeatureDetectCallback callback, MPVoid param, MLong percent);
/* The four points of mode 1 (F0, F7, F8, F10) and the face rectangle of the face the base finds
 * in a 16-bit (0x101) or 24-bit (0x201) RGB image with rows of (width * bits / 8 + 3) & ~3 bytes. */
SP_EXPORT MRESULT DetectFaceAndFeature(MHandle hMem, const FbModels *models, const MByte *plane, MLong width,
                                       MLong height, MLong bitsPerPixel, MLong *faceRect, MLong *points);
/* The detection image's size and shrink factor of the face search for an image of w x h. */
void fb_face_search_size(MLong w, MLong h, MLong *dw, MLong *dh, float *s);

SP_EXTERN_C_END

#endif
