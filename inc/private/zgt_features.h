/* Retouch engine internals of the three feature effects: eye brightening with its eye masks,
 * eye-pouch removal, and teeth whitening with its mouth and tooth masks. The entry points are in
 * zgt_retouch.h; these are the steps the effects are built from, shared with the tests. */
#ifndef SP_ZGT_FEATURES_H
#define SP_ZGT_FEATURES_H

#include "gt31_base.h"

SP_EXTERN_C_BEGIN

/* Result of a step that found no usable eye centre pair. */
#define ZGT_ERR_NO_EYES (-904)

/* ---- Eye brightening ------------------------------------------------------------------------ */
/* Weight the running smooth value keeps against a sample d away: 255 (1 - d / 255)^2 and ^6. */
SP_EXPORT extern const MByte *const g_LAMBDA_Table_ALPHA2;
SP_EXPORT extern const MByte *const g_LAMBDA_Table_ALPHA6;

/* 1 when the rect holds at most limit pixels, else the smallest power of two f >= 2 with
 * (width / f) x (height / f) <= limit. */
SP_EXPORT MLong GT31_GetReduceRatio(const MRECT *rect, MLong limit);
/* Turns an image record into a view of the rect (origin and size). */
SP_EXPORT MLong GT31SetRectOnImg(GT31Image *img, const MRECT *rect);
/* The two eye rectangles of an aligned face rect around the eye centres (orientation code 1..4);
 * -3 when a centre lies outside the face. */
SP_EXPORT MLong GT31SetEyeRect(MHandle hMem, const GT31Image *img, const MRECT *face, MLong orient,
                               const MPOINT *centres, MRECT *first, MRECT *second);
/* Soft masks of both eyes at the face reduced by ratio. An eye whose mask would be narrower or
 * lower than 4 pixels gets no mask (null pixels). 0, -1001 (no skin seed), -201. */
SP_EXPORT MLong GT31DoubleEyeMask(MHandle hMem, const GT31Image *src, const MRECT *face, MLong orient, MLong ratio,
                                  const MRECT *first, const MRECT *second, GT31Mask *firstMask, GT31Mask *secondMask);
/* The 4-connected blob of 255 pixels around the seed (the seed taken whatever its value); taken
 * pixels become 128. The list holds capacity (x, y) pairs; the centroid is rounded. */
SP_EXPORT void ExtractBlob_4Con(MByte *plane, MLong pitch, MLong width, MLong height, MPOINT seed, MWord *list,
                                MLong capacity, MLong *count, MPOINT *centroid);
/* The skin map's open background: to each pixel's own value (in 8 bits) are added the directions
 * (left, right, up, down) whose scan from the border counts it: a background pixel with skin
 * anywhere before it in the scan, a skin pixel right after skin. A pixel whose sum stays below 3
 * becomes 255. 0 or -201. */
SP_EXPORT MLong GT31EncloseSkin(MHandle hMem, GT31Mask *mask);
/* Clears the 4-pixel border strips the mask's content comes near; the rect is kept. */
SP_EXPORT void _TrimMask(GT31Mask *mask);
/* Raises the luma above its edge-preserving local mean inside the mask, on a 3-level pyramid of
 * the view; the mask is at the view's size divided by ratio. */
SP_EXPORT MLong GT31EyeTuningByMask(MHandle hMem, GT31Image *view, MLong level, const GT31Mask *mask, MLong ratio);
/* One face: eye rectangles, masks from src, tuning of dst. */
SP_EXPORT MLong GT31EyeShining(MHandle hMem, const GT31Image *src, const MRECT *face, MLong orient,
                               const MPOINT *centres, MLong level, GT31Image *dst);

/* ---- Eye-pouch removal ---------------------------------------------------------------------- */
/* The standard pouch of a left eye: 120 x 95 bytes (0 or 255), its four anchors. */
SP_EXPORT extern const MByte *const g_pStandLeftPouch;
SP_EXPORT extern const MPOINT g_p4Pt_StandLeftPouch[4];
/* 255 (i / 255)^g rounded, g = 0.80, 0.88, 0.92. */
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_80[256];
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_88[256];
SP_EXPORT extern const MByte g_LUMINBOOST_TABLE_92[256];

/* Both pouches of one face; eyePoints: x0, y0, x1, y1 of the first eye, then of the second. */
SP_EXPORT MLong GT31PouchWiper(MHandle hMem, GT31Image *img, const MLong *eyePoints, MLong level, MLong reserved1,
                               MLong reserved2);
/* Bounding rectangle of a pouch quad, grown by margin, aligned outward to 16 and clipped. */
SP_EXPORT void _Feature4PtToRect(MRECT *rect, const MPOINT *quad, MLong width, MLong height, MLong margin);
/* Places src into dst by the affine map taking the three dst anchors to the three src anchors
 * (bilinear reads, maximum with what dst holds). Collinear dst anchors place nothing. */
SP_EXPORT void _SetMaskByThreePts_Arm(const GT31Mask *src, const MPOINT *srcPts, const MPOINT *dstPts, GT31Mask *dst);
/* Grows and softens a mask with an r x r box (its core at 210). */
SP_EXPORT MLong _NewSmoothMask(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong r);
/* Coarsest level: masked pixels pulled towards their smoothed (and, with boost, lifted) value. */
SP_EXPORT MLong _RegionFill_U8(MHandle hMem, GT31Block *view, MLong level, const GT31Mask *mask, MLong boost);
/* Marks the 8-connected groups of 255 pixels in the rect with 128 and clears those of at most 4. */
SP_EXPORT MLong _FltBlob(MHandle hMem, GT31Mask *mask);
/* Scales the signed band values of the surviving groups by (256 - mask) / 256, mixed by level. */
SP_EXPORT void _Pixel_Infilling_I8(MByte *band, MLong pitch, MLong level, const GT31Mask *mask,
                                   const GT31Mask *blobMask);

/* ---- Teeth whitening ------------------------------------------------------------------------ */
/* The tooth mask of one face at the skin mask's scale (created when it has no pixels). points: 2 or 4
 * mouth points, or 12: the four mouth points, then the inner lip line (points 87 to 94 of the
 * contour), which bounds the mouth's opening. */
SP_EXPORT MLong GT31TW_ToothMask(MHandle hMem, const GT31Image *img, MRECT *face, MLong orient, const GT31Mask *skin,
                                 const MPOINT *points, MLong pointCount, GT31Mask *toothMask);
/* The enclosed non-skin hole of the face region nearest the points (or the largest). */
SP_EXPORT MLong GT31TW_GetMouthMask(MHandle hMem, const GT31Image *hue, const GT31Mask *skin, MLong orient,
                                    const MPOINT *points, MLong pointCount, GT31Mask *mouthMask);
/* Keeps the tooth components (labelled into labelMask, 1 to 254) of which at least half lies inside
 * the 8-point inner lip polygon (when given), or whose mean chroma in the 3-byte YUV image is at most
 * 3/4 of that of the other mouth pixels; clears the others from toothMask. list holds cap (x, y)
 * pairs of work space. 0 when the components cannot all be labelled (nothing is cleared then). */
SP_EXPORT MBool GT31TW_KeepOpenMouthTeeth(GT31Mask *toothMask, GT31Mask *labelMask, const GT31Mask *mouthMask,
                                          const GT31Image *yuvImage, const MPOINT *inner, MWord *list, MLong cap);
/* Whitens one face of img through its tooth mask. */
SP_EXPORT MLong GT31TW_ToothWhite(GT31Image *img, MRECT *face, const GT31Mask *toothMask, MLong level);
/* The same, held to the mouth's opening: the closed polygon of the contour's inner lip line (8 points,
 * image coordinates), the weight falling to 0 over `ramp` pixels outside it. */
SP_EXPORT MLong GT31TW_ToothWhiteInOpening(GT31Image *img, MRECT *face, const GT31Mask *toothMask, MLong level,
                                           const MPOINT *opening, MLong ramp);
/* 1 when (x, y) lies inside the closed polygon p[0..n-1] (even-odd rule) or on one of its edges. */
SP_EXPORT MLong GT31TW_InPolygon(const MPOINT *p, MLong n, MLong x, MLong y);
/* Integer k-means over n samples of three int32; labels one byte each, counts k int32. */
SP_EXPORT MLong _cvkmeans2_Opti(MHandle hMem, const MLong *samples, MLong n, MLong dims, MLong k, MByte *labels,
                                MLong maxIter, MLong epsilon, MLong *counts);
/* Minimal-standard generator (48271, 2^31 - 1) by Schrage's method. */
SP_EXPORT MLong _Random(MLong seed);
/* Cuts a private record to the rect (left aligned to the layout's grouping, the rest made even). */
SP_EXPORT MLong _SetImageROI(GT31Image *img, MRECT *rect);

SP_EXTERN_C_END

#endif
