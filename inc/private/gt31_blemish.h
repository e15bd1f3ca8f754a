/* Blemish removal internals: integer line geometry and blob filters, the 8-bit plane kernels
 * (gradient and edge maps, dilations, nearest-neighbour resizing, the mole detector), the
 * per-face blemish mask and its filling through the smart clone. Planes are uint8 with a row
 * pitch in bytes unless said otherwise. */
#ifndef SP_GT31_BLEMISH_H
#define SP_GT31_BLEMISH_H

#include "gt31_base.h"

SP_EXTERN_C_BEGIN

/* ---- Line geometry ------------------------------------------------------------------------- */
MLong GT31vDistance1L(MLong x1, MLong y1, MLong x2, MLong y2);
/* P and Q on the perpendicular through the segment's midpoint, len / 2 from the segment's line. */
void GT31vPerpendPoint(MLong x1, MLong y1, MLong x2, MLong y2, MPOINT *P, MPOINT *Q, MLong len);
void GT31vLineTo(MByte *plane, MLong pitch, MLong w, MLong h, MLong x1, MLong y1, MLong x2, MLong y2, MLong value);
/* Outline and span fill of a convex polygon (one pixel for n = 1, a line for n = 2). */
void GT31vFillMultiPolygon(MByte *plane, MLong pitch, MLong w, MLong h, const MPOINT *pts, MLong n, MLong value);
void GT31vFitLine(const MPOINT *pts, MLong n, float *k, float *b, MLong *degenerate);

/* ---- Blobs --------------------------------------------------------------------------------- */
/* Central region of a plane for a blemish orientation code (1 upright, 2 turned 90 degrees, 3 turned
 * 270 degrees, 4 upside down). */
void Size_0Degree(MRECT *r, MLong w, MLong h);
void Size_90Degree(MRECT *r, MLong w, MLong h);
void Size_180Degree(MRECT *r, MLong w, MLong h);
void Size_270Degree(MRECT *r, MLong w, MLong h);
extern const MLong GT31G_ATAN[21];

/* Relabels the 4-connected blob of value around the seed pixel to newValue (breadth first, queue
 * entries relative to the seed). count: pixels taken; box: left, top, right, bottom relative to the
 * seed, inclusive. */
void GT31ExtractBlob_4Con(MByte *seed, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong *count,
                          MLong value, MLong newValue, MRECT *box, MLong seedX, MLong seedY);
/* Long or thin blobs stay (newValue); small or compact ones become 255. */
void GT31FilterBlob8Con(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong value,
                        MLong newValue, MLong minCount, MLong limit, MLong orientation);
/* Small compact blobs stay (newValue); the others become 255. */
void GT31FilterBlob(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong value,
                    MLong newValue, MLong maxCount, MLong limit, MLong orientation);
/* Blobs of value in the region with more than percent of their pixels on refValue of the reference
 * become 255; the others newValue. */
void GT31FilterConnect2Mask(MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch,
                            MLong regionW, MLong regionH, MLong x0, MLong y0, MPOINT *queue, MLong capacity,
                            MLong refValue, MLong value, MLong newValue, MLong percent);
void GT31FilterBlob4Con(MByte *plane, MLong pitch, MLong w, MLong h, MPOINT *queue, MLong capacity, MLong minCount,
                        MLong value, MLong newValue);
/* Inclusive bounding box of the pixels equal to value; none: left = w, top = h, right = bottom = 0. */
void GT31ExtractValidRC(const MByte *plane, MLong pitch, MLong w, MLong h, MLong value, MRECT *box);
/* Erases (255) the 4-connected blob of value around a seed. 0 or -201. */
MLong GT31DeleteBlob4Con(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong x, MLong y, MLong value);
/* From every pixel of value whose reference pixel holds refValue, fills its 4-connected blob of
 * value with 127. 0 or -201. */
MLong GT31FilterEdge(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch,
                     MLong refValue, MLong value);
/* Erases the blobs of value whose mean reference level differs by at most 5 from the mean over the
 * 255 pixels of their box grown by 2; the others become newValue. */
void GT31FilterSimilar(MByte *plane, MLong pitch, MLong w, MLong h, const MByte *ref, MLong refPitch, MPOINT *queue,
                       MLong capacity, MLong value, MLong newValue);
/* The valid rect of a face's skin: the skin mask (cells of f x f image pixels) under the extended
 * face rect (image coordinates) taken at 50 and more, the background reaching each row's ends set
 * apart, holes of fewer than minBlob cells made skin; the box of that skin united with the face rect,
 * in image coordinates aligned down to multiples of 4 and in mask cells (image / f). The mask is not
 * changed. 0, -2 or -201. */
MLong GT31AdjustValidRect(MHandle mem, const GT31Mask *skin, const MRECT *extended, const MRECT *face, MLong f,
                          MLong minBlob, MRECT *imageRect, MRECT *maskRect);
/* Counts the 255 pixels of each column, smooths the counts [1 2 1] / 4 (an end column standing in for
 * its missing neighbour) and gives the span [left, right) of the columns whose smoothed count reaches
 * a quarter of the largest (rounded up); none: left = w, right = 0. 0, -2 or -201. */
MLong GT31VertProject(MHandle mem, const MByte *plane, MLong pitch, MLong w, MLong h, MLong *left, MLong *right);
/* [1 2 1] / 4 across, then down. 0 or -201. */
MLong GT31GaussSmooth(MHandle mem, const MByte *src, MLong srcPitch, MLong w, MLong h, MByte *dst, MLong dstPitch);

/* ---- Plane kernels ------------------------------------------------------------------------- */
MLong GT31SobelCannyByMask(MHandle mem, const MByte *Y, MLong yPitch, const MByte *skin, MLong skinPitch, MByte *D,
                           MLong dPitch, MByte *E, MLong ePitch, MWord *G, MLong gPitch, MLong w, MLong h);
MLong GT31Dilate(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value);
MLong GT31Dilate_KeepOthers(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh,
                            MLong value);
MLong GT31Erose(MHandle mem, MByte *plane, MLong pitch, MLong w, MLong h, MLong kw, MLong kh, MLong value);
void GT31Resize(const MByte *src, MLong srcPitch, MLong sw, MLong sh, MByte *dst, MLong dstPitch, MLong dw, MLong dh,
                MLong mode);
void GT31Reduce(const MByte *src, MLong srcPitch, MLong sw, MLong sh, MByte *dst, MLong dstPitch, MLong dw, MLong dh);
void GT31MapToOrigin(const MByte *src, MLong srcPitch, MLong sw, MLong sh, MByte *dst, MLong dstPitch, MLong dw,
                     MLong dh, MLong value);
MLong GT31ReduceImg2YCh(const GT31Image *img, MByte *dst, MLong dstPitch, MLong dw, MLong dh);
void GT31FSpecial(MByte *templ, MLong pitch, MLong side);
void GT31FastNCC(const MWord *sum, const MDWord *sqsum, MLong stride, MLong w, MLong rows, const MByte *templ,
                 MLong tw, MLong th, MByte *D, MLong dPitch, MByte *score, MLong scorePitch);
MLong GT31MoleMatch(MHandle mem, const MByte *Y, MLong yPitch, MLong w, MLong h, MByte *D, MLong dPitch, MByte *score,
                    MLong scorePitch, MLong rMin, MLong rMax, MLong step);

/* ---- Blemish mask and filling ------------------------------------------------------------- */

/* One face's blemish mask at working resolution: 0 not usable, 100 blemish, 255 clean skin. */
typedef struct GT31BlemishMask {
  MByte *pMask;     /* owned */
  MLong lMaskPitch; /* bytes */
  MWord *pGrad;     /* |gx| + |gy| of the working luminance, owned */
  MLong lGradPitch; /* samples */
  MLong lScale;     /* Q16 full-resolution pixels per working pixel; 0: the face is too small */
  MRECT rect;       /* the extended face rect in image coordinates */
} GT31BlemishMask;

/* The 16 blemish key points of a face (eyes, brows, mouth, nose, face border, chin) from its 16 or
 * 95 points. 0, or -1302 for another count. */
MLong GT31BlemishKeyPoints(const FacePointList *points, MPOINT *keys);
MRECT *GT31ExtendFaceRect(MRECT *out, const MRECT *face, MLong width, MLong height, MLong factor);
void GT31Threshold(const MByte *src, MLong srcPitch, MLong w, MLong h, MByte *dst, MLong dstPitch, MLong thr);
MLong GT31ExcludeCandidates(MHandle mem, MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong value,
                            MLong x0, MLong y0, MLong w, MLong h);
/* Grows the strongest local maxima of map (above high) into regions of fill. 0 or -201. */
MLong GT31SoftThres(MHandle mem, MByte *map, MLong pitch, MLong w, MLong h, MPOINT *stack, MLong capacity,
                    MLong high, MLong low, MLong percent, MLong fill);
/* The blemish mask of n faces (key points: one 16-point list per face) in the source image; mask is
 * the face's skin mask at the engine's reduced size. n < 1: -2 with the record untouched. */
MLong GT31CreateBlemishMask(MHandle mem, const GT31Image *src, const GT31Mask *mask, const MRECT *faces,
                            FacePointList *keys, MLong n, GT31BlemishMask *out);
void GT31ReleaseBlemishMask(MHandle mem, GT31BlemishMask *rec);
/* Fills every blemish (100) of the working mask into the view of the face area through the smart
 * clone, each from the cleanest neighbouring patch of skin. */
MLong GT31InterPolateByMask(MHandle mem, GT31Image *view, const GT31Mask *blemishes, const MWord *grad,
                            MLong gradPitch);
/* One face: its blemish mask built from src and filled into dst. src is copied into dst before the
 * first fill unless *copied says it already was (and *copied is set once it is). */
MLong GT31FaceDeBlemishInto(MHandle mem, const GT31Image *src, const MRECT *face, const GT31Mask *faceMask,
                            GT31Image *dst, FacePointList *keys, MLong n, MBool *copied);
/* One face, dst receiving src also when nothing is filled. */
MLong GT31FaceDeBlemish(MHandle mem, const GT31Image *src, const MRECT *face, const GT31Mask *faceMask, GT31Image *dst,
                        FacePointList *keys, MLong n, MLong reserved1, MLong reserved2);

SP_EXTERN_C_END

#endif
