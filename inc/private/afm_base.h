/* Makeup image toolkit: fixed-point math, colour conversion, the image record with interior format
 * codes, masks and area masks, colouring through masks, three-point warps, B-splines, point-driven
 * deformation and the eye, brow and lip curves and masks. Every function is exported under its own
 * name; the ones that allocate take the memory-pool handle first. */
#ifndef SP_AFM_BASE_H
#define SP_AFM_BASE_H

#include "afm_makeup.h"
#include "asvloffscreen.h"
#include "mpbase.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- Interior image format codes ---------------------------------------------------------- */
enum AfmInteriorImgFormat {
  /* The four grey codes differ only in their low byte (0x11 to 0x14). Each has bit 28 set, so
     AFM_FMT_PLANAR gives 1, and AFM_FMT_FAMILY gives 1. */
  AFM_IFMT_GRAY1 = 0x10100011,
  AFM_IFMT_GRAY2 = 0x10100012,
  AFM_IFMT_GRAY3 = 0x10100013,
  AFM_IFMT_GRAY4 = 0x10100014,
  /* Family 2 and layout 0, like AFM_IFMT_YUV (0x00200013). It differs from that code only in bit
     28, which makes AFM_FMT_PLANAR give 1 here and 0 there. */
  AFM_IFMT_YUV444P = 0x10200013,
  /* Same low byte as AFM_IFMT_GRAY3 and also planar by bit 28. The field read by AFM_FMT_FAMILY is
     4 here, against 1 for GRAY3. */
  AFM_IFMT_GRAY3_ALT = 0x10400013,
  /* These three codes differ only in the family field: 2 for this one, 4 for AFM_IFMT_YUV_ALT1 and
     8 for AFM_IFMT_YUV_ALT2. Layout and the planar bit are 0 in all three. */
  AFM_IFMT_YUV = 0x00200013,
  AFM_IFMT_YUV_ALT1 = 0x00400013,
  /* RGB is family 6 and BGR family 7, both with layout 0 and the planar bit clear. */
  AFM_IFMT_RGB = 0x00600013,
  AFM_IFMT_BGR = 0x00700013,
  AFM_IFMT_YUV_ALT2 = 0x00800013,
  /* Family 6, like AFM_IFMT_RGB. Only the byte read by AFM_FMT_LAYOUT tells them apart (1 here, 0
     there). */
  AFM_IFMT_RGB16 = 0x01600013,
  /* The five packed 4:2:2 codes share family 2 and have bit 28 clear, so they are not planar.
     Their layout bytes run 0x21 (YUYV) to 0x25 (Y1VY0U); for example, (0x21200013 & 0xEF000000) >>
     24 = 0x21. */
  AFM_IFMT_YUYV = 0x21200013,
  AFM_IFMT_UYVY = 0x22200013,
  AFM_IFMT_Y8U4V4 = 0x23200013,
  AFM_IFMT_YYUV = 0x24200013,
  AFM_IFMT_Y1VY0U = 0x25200013,
  /* Bit 28 is set, so it is planar. The layout macro masks that bit out: 0x30200013 gives layout
     0x20, and AFM_IFMT_YUV422LP (0x36200013) gives 0x26. */
  AFM_IFMT_YUV422P = 0x30200013,
  AFM_IFMT_YUV422LP = 0x36200013,
  /* The three 4:2:0 codes are planar by bit 28. Their layouts are 0x40, 0x41 and 0x42 once the
     mask drops that bit; for example, 0x52200013 & 0xEF000000 = 0x42000000, giving 0x42. */
  AFM_IFMT_YUV420P = 0x50200013,
  AFM_IFMT_YUV420LP = 0x51200013,
  AFM_IFMT_YUV420VU = 0x52200013
};

/* Reads bits 20 to 23. For AFM_IFMT_YUYV, 0x21200013 >> 20 = 0x212, and & 15 leaves family 2. */
#define AFM_FMT_FAMILY(f) (((f) >> 20) & 15)
/* The mask 0xEF000000 keeps the top byte without bit 28, so the planar flag never leaks into the
   layout value. A packed code and a planar code can then be told apart only through
   AFM_FMT_PLANAR. */
#define AFM_FMT_LAYOUT(f) (((f) & 0xEF000000u) >> 24)
/* Bit 28 alone: 1 for the 0x1…, 0x3… and 0x5… codes, 0 for the 0x0… and 0x2… codes. For example,
   0x50200013 >> 28 = 5, and 5 & 1 = 1. */
#define AFM_FMT_PLANAR(f) (((f) >> 28) & 1)

/* Fill-callback: comparison cmp(pixel, value) (non-zero: belongs), value set(pixel, fill) and the
 * combine of the mask warps combine(old, sample). */
typedef MLong (*AfmFun)(MLong a, MLong b);

/* ---- Fixed-point math ----------------------------------------------------------------------- */
SP_EXPORT extern const MShort g_wSin1024[361];
/* Same length as the sine table, 361 entries, so both index 0 and index 360 are in range. */
SP_EXPORT extern const MShort g_wCOS1024[361];
/* With 256 entries, an index must stay within 0 to 255, the range of one byte. */
SP_EXPORT extern const MLong g_pi32DivTable[256];

SP_EXPORT MDWord afmLSQRT(MDWord n);
SP_EXPORT float afmFSQRT(float x);
SP_EXPORT float afmFSIN(float x);
SP_EXPORT float afmFCOS(float x);
SP_EXPORT float afmFACOS(float x);
SP_EXPORT float afmFATAN(float x);
SP_EXPORT MLong afmRANDOM(MDWord *pState);
/* Copies lRows rows of lRowBytes bytes each. Source and destination keep their own pitches, so
   either image may have rows padded past the copied width. */
SP_EXPORT void afmJImgMemCpy(MByte *pDst, MLong lDstPitch, const MByte *pSrc, MLong lSrcPitch, MLong lRowBytes,
                             MLong lRows);

/* ---- Colour conversion ---------------------------------------------------------------------- */
SP_EXPORT MDWord afmYUV2RGB(MDWord yuv);
SP_EXPORT MDWord afmRGB2YUV(MDWord rgb);
SP_EXPORT MDWord afmBGR2YUV(MDWord bgr);
SP_EXPORT MLong afmRGB2Y(MLong r, MLong g, MLong b);

/* The packed converters share one argument order: source and its pitch, destination and its pitch,
   then width and height in pixels. They differ only in the source and destination formats. */
SP_EXPORT void afmBGRIMG2YUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmYUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2Y(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2UYVY(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUYV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2Y1VY0U(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YYUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmUYVYIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmYUYVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmY1VY0UIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmYYUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2Y8U4V4(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmY8U4V4IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
/* The converters to or from planar layouts take an array of plane pointers with a matching array
   of pitches in place of a single buffer and pitch. */
SP_EXPORT void afmBGRIMG2YUV422LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
/* In the reverse direction the plane-pointer array is MByte *const *, so the converter cannot
   reseat the caller's plane pointers. */
SP_EXPORT void afmYUV422LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUV420LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUV420VU(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void afmYUV420LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmYUV420VUIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUV422Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void afmYUV422PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUV444Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void afmYUV444PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2YUV420Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void afmYUV420PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmBGRIMG2RGB(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmRGBIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);

/* ---- Image record --------------------------------------------------------------------------- */
SP_EXPORT MLong afmImgCreate(MHandle hMem, ASVLOFFSCREEN *pImg, MDWord fmt, MLong w, MLong h);
/* Takes the pool handle as afmImgCreate does, so the record and the handle it was made with are
   passed here together. */
SP_EXPORT void afmImgRelease(MHandle hMem, ASVLOFFSCREEN *pImg);
SP_EXPORT MLong afmImgSet(ASVLOFFSCREEN *pImg, MLong value);
SP_EXPORT MLong afmImgCpy(const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pDst);
/* Copies a w x h block from position (sx, sy) of the source to (dx, dy) of the destination.
   afmImgCpy takes no position or size. */
SP_EXPORT MLong afmImgCpyEx(const ASVLOFFSCREEN *pSrc, MLong sx, MLong sy, ASVLOFFSCREEN *pDst, MLong dx, MLong dy,
                            MLong w, MLong h);
SP_EXPORT MLong afmImgOffset(ASVLOFFSCREEN *pImg, MLong x, MLong y);
SP_EXPORT MLong afmImgOffset_YUYV(ASVLOFFSCREEN *pImg, MLong x, MLong y);
SP_EXPORT void afmImgRect(MRECT *pRect, MLong w, MLong h);
SP_EXPORT MDWord afmImgGetPixel(const ASVLOFFSCREEN *pImg, MLong x, MLong y);
/* Pixels are read and written as one MDWord, the same packed word the colour converters above take
   and return. */
SP_EXPORT void afmImgSetPixel(ASVLOFFSCREEN *pImg, MLong x, MLong y, MDWord word);
SP_EXPORT MDWord afmImgGetPixel_YUYV(const ASVLOFFSCREEN *pImg, MLong x, MLong y);
SP_EXPORT void afmImgSetPixel_YUYV(ASVLOFFSCREEN *pImg, MLong x, MLong y, MDWord word);
SP_EXPORT MLong afmImgGetY(const ASVLOFFSCREEN *pImg, MLong x, MLong y);
SP_EXPORT void afmImgGetValidRect(MRECT *pRect, const ASVLOFFSCREEN *pImg, MDWord color);
SP_EXPORT void afmDrawRectInImage(ASVLOFFSCREEN *pImg, const MRECT *pRect, MDWord color, MLong t);
SP_EXPORT void afmDrawPointInImage(ASVLOFFSCREEN *pImg, const MPOINT *pCentre, MDWord color, MLong t);
SP_EXPORT MLong afmDrawLineInImage(ASVLOFFSCREEN *pImg, const MPOINT *p1, const MPOINT *p2, MDWord color, MLong t);
SP_EXPORT void afmDrawEllipseInImage(ASVLOFFSCREEN *pImg, const MLong *pEllipse, MDWord color);
/* Source and destination each have their own pitch, width and height, so one call can scale
   between sizes. The mode argument is passed through by afmImgResize, which takes whole records. */
SP_EXPORT void afmGrayResize(const MByte *src, MLong sp, MLong sw, MLong sh, MByte *dst, MLong dp, MLong dw, MLong dh,
                             MLong mode);
SP_EXPORT void afmImgResize(const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pDst, MLong mode);

/* ---- Masks ---------------------------------------------------------------------------------- */
SP_EXPORT MLong afmfunIsLess(MLong a, MLong b);
SP_EXPORT MLong afmfunIsMore(MLong a, MLong b);
SP_EXPORT MLong afmfunIsEqual(MLong a, MLong b);
SP_EXPORT MLong afmfunSetSrc(MLong a, MLong b);
SP_EXPORT MLong afmfunSub(MLong a, MLong b);
SP_EXPORT MLong afmfunMax(MLong a, MLong b);
SP_EXPORT MLong afmfunMin(MLong a, MLong b);
SP_EXPORT MLong afmfunMinColor(MLong a, MLong b);

/* A plain mask is sized by width and height. An area mask (afmAreaMaskCreate) is sized by a
   rectangle instead, which afmAreaMask2Mask, afmAreaMaskTrim and afmAreaMaskOffset then work with. */
SP_EXPORT MLong afmMaskCreate(MHandle hMem, AfmMask *pMask, MLong w, MLong h);
SP_EXPORT void afmMaskRelease(MHandle hMem, AfmMask *pMask);
SP_EXPORT MLong afmAreaMaskCreate(MHandle hMem, AfmAreaMask *pMask, const MRECT *pRect);
SP_EXPORT void afmAreaMaskRelease(MHandle hMem, AfmAreaMask *pMask);
SP_EXPORT void afmMaskSet(AfmMask *pMask, MLong value);
SP_EXPORT void afmAreaMaskSet(AfmAreaMask *pMask, MLong value);
SP_EXPORT MLong afmMaskCpy(const AfmMask *pSrc, AfmMask *pDst);
SP_EXPORT void afmAreaMaskCpy(const AfmAreaMask *pSrc, AfmAreaMask *pDst);
SP_EXPORT void afmAreaMask2Mask(AfmMask *pMask, const AfmAreaMask *pArea);
SP_EXPORT void afmMask2Img(const AfmMask *pMask, ASVLOFFSCREEN *pImg);
SP_EXPORT void afmImg2Mask(const ASVLOFFSCREEN *pImg, AfmMask *pMask);
SP_EXPORT void afmAreaMaskTrim(AfmAreaMask *pOut, const AfmAreaMask *pIn, const MRECT *pRect);
SP_EXPORT void afmAreaMaskOffset(AfmAreaMask *pOut, const AfmAreaMask *pIn, MLong dx, MLong dy);
SP_EXPORT void afmRectSet(MRECT *pRect, MLong l, MLong t, MLong r, MLong b);
SP_EXPORT void afmRectUnion(MRECT *pOut, const MRECT *a, const MRECT *b);
SP_EXPORT void afmRectIntersect(MRECT *pOut, const MRECT *a, const MRECT *b);
SP_EXPORT void afmRectTrim(MRECT *pOut, const MRECT *pIn, MLong l, MLong t, MLong r, MLong b);
SP_EXPORT void afmMaskValid(MRECT *pRect, const AfmMask *pMask, MLong value);
SP_EXPORT void afmAreaMaskValid(MRECT *pRect, const AfmAreaMask *pMask, AfmFun cmp, MLong value);
/* Visits the mask with cmp(pixel, value) deciding which pixels belong, and set(pixel, fill) giving
   their new value, as the AfmFun comment describes. */
SP_EXPORT MLong afmMaskFill(AfmMask *pMask, MLong unused, AfmFun cmp, MLong value, AfmFun set, MLong fill);
SP_EXPORT void afmDrawLineInGray(MByte *data, MLong pitch, MLong w, MLong h, const MPOINT *p1, const MPOINT *p2,
                                 MLong value, MLong t);
/* Starts from the seed (sx, sy). pRect is the one non-const rectangle, so it is the one the call
   may write back to the caller. */
SP_EXPORT MLong afmMaskFillBySeed(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MRECT *pRect, MLong sx, MLong sy,
                                  AfmFun cmp, MLong value, AfmFun set, MLong fill);
/* The same as afmMaskFillBySeed with one more read-only mask, pLimit, passed between the rectangle
   and the seed. */
SP_EXPORT MLong afmMaskFillBySeedEx(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MRECT *pRect,
                                    const AfmMask *pLimit, MLong sx, MLong sy, AfmFun cmp, MLong value, AfmFun set,
                                    MLong fill);
SP_EXPORT void afmMaskConvex(AfmMask *pMask, AfmFun cmp, MLong value, AfmFun set, MLong fill);
SP_EXPORT MLong afmFillHollowInGray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, AfmFun cmp,
                                    MLong value, MLong fill);
SP_EXPORT MLong afmMaskErode(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MLong r);
SP_EXPORT MLong afmMaskDilate(MHandle hMem, const AfmMask *pSrc, AfmMask *pDst, MLong r);

/* ---- Hue ratio, matrix inverse, grey morphology --------------------------------------------- */
SP_EXPORT MLong afmYUV2Hue(MLong y, MLong u, MLong v);
SP_EXPORT void afmYUYVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmYUVIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmY1VY0UIMG2Hue(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void afmMatrixInverse(const float *src, float *dst, MLong n);
/* Grey erosion and dilation work in place on one buffer with its pitch and size. r is the only
   size argument, and the pool handle is there for any working memory. */
SP_EXPORT MLong Erose_Gray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, MLong r);
SP_EXPORT MLong Dilate_Gray(MHandle hMem, MByte *data, MLong pitch, MLong w, MLong h, MLong r);
SP_EXPORT void Erose_Gray_H_3_EX(const MByte *src, MByte *dst, MLong sp, MLong w, MLong h);
SP_EXPORT MLong afmIsSameFeaturePts(const MPOINT *a, const MPOINT *b, MLong n);

/* ---- Integral image and box smoothing ------------------------------------------------------- */
SP_EXPORT void afmIntegral(const MByte *src, MLong sp, MLong fmt, MWord *sum, MDWord *sqsum, MLong stride, MLong w,
                           MLong h);
/* Source and destination each carry their own pitch and format code (sfmt, dfmt), so the smoothed
   block can be written in another layout than it was read. */
SP_EXPORT MLong afmSmoothBlock(MHandle hMem, const MByte *src, MLong sp, MLong sfmt, MByte *dst, MLong dp, MLong dfmt,
                               MLong w, MLong h, MLong n);

/* ---- Colouring and smoothing through masks -------------------------------------------------- */
SP_EXPORT void afmImgColorByMask(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord color, MLong s, MLong mode);
/* Takes its colouring from a whole colour image placed at (left, top), not from an area mask as
   afmImgColorByMask does. */
SP_EXPORT void afmImgColorByMaskEx(ASVLOFFSCREEN *pImg, const ASVLOFFSCREEN *pColorImg, MLong left, MLong top,
                                   MLong s, MDWord color, MLong mode);
SP_EXPORT MLong afmImgSmoothByMask(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MLong r, MLong level);
SP_EXPORT MLong afmImgSmoothByMask_YUYV_Arm(MHandle hMem, ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MLong r,
                                            MLong level);
/* Each of these per-format colourings takes its colour as one packed yuv word, where the generic
   afmImgColorByMask takes an MDWord named color. */
SP_EXPORT void afmImgColorByMask_YUYV_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                          MLong mode);
SP_EXPORT void afmImgColorByMask_Y1VY0U_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                            MLong mode);
SP_EXPORT void afmImgColorByMask_YUV422_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                            MLong mode);
SP_EXPORT void afmImgColorByMask_YUV422LP_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                              MLong mode);
SP_EXPORT void afmImgColorByMask_YUV420_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                            MLong mode);
SP_EXPORT void afmImgColorByMask_YUV420LP_Arm(ASVLOFFSCREEN *pImg, const AfmAreaMask *pMask, MDWord yuv, MLong s,
                                              MLong mode);

/* ---- Three-point deformation ---------------------------------------------------------------- */
SP_EXPORT void _SetLeftMatrix(const MPOINT *P, const MPOINT *Q, float *coef);
SP_EXPORT MPOINT *afmDeformPtByThreePts(MPOINT *pOut, const MPOINT *pPt, const MPOINT *P, const MPOINT *Q);
SP_EXPORT MRECT *afmDeformRectByThreePts(MRECT *pOut, const MRECT *pRect, const MPOINT *P, const MPOINT *Q);
/* Warps pSrc into pDst by the point sets P and Q, merging each sample into what pDst holds through
   combine(old, sample). afmDeformByThreePtsWith chooses between the portable and tuned runs of
   this warp. */
SP_EXPORT void afmDeformByThreePts_Arm(const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q, AfmAreaMask *pDst,
                                       AfmFun combine);
/* The mask warp by the portable runs alone (tuned = 0) or with the tuned runs chosen at start-up
 * (where the processor and source have them); afmDeformByThreePts_Arm takes the tuned ones. */
void afmDeformByThreePtsWith(const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q, AfmAreaMask *pDst,
                             AfmFun combine, MLong tuned);
/* Non-zero when this build and processor have tuned runs of the mask warp. */
MLong afmDeformRunTunedExists(void);
/* Like afmDeformByThreePts_Arm, but it also takes the pool handle and a mode. */
SP_EXPORT MLong afmDeformMaskByThreePts(MHandle hMem, const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q,
                                        AfmAreaMask *pDst, AfmFun combine, MLong mode);
/* Unlike the Deform form, this one fills pOut, starting from fill, and takes no combine function. */
SP_EXPORT MLong afmCreateMaskByThreePts(MHandle hMem, const AfmAreaMask *pSrc, const MPOINT *P, const MPOINT *Q,
                                        AfmAreaMask *pOut, MLong mode, MLong fill);
/* Each image comes with its own left/top pair (sl, st for the source, dl, dt for the destination),
   and the warped result is merged through combine. */
SP_EXPORT MLong afmDeformImgByThreePts(MHandle hMem, const ASVLOFFSCREEN *pSrc, MLong sl, MLong st, const MPOINT *P,
                                       const MPOINT *Q, ASVLOFFSCREEN *pDst, MLong dl, MLong dt, AfmFun combine,
                                       MLong mode);
SP_EXPORT void _DeformImgByThreePts_BGR_Bilinear(const ASVLOFFSCREEN *pSrc, MLong sl, MLong st, const MPOINT *P,
                                                 const MPOINT *Q, ASVLOFFSCREEN *pDst, MLong dl, MLong dt);
/* Reads only pSrcRect of the source and hands back the image in pOut together with its rectangle
   in pOutRect. */
SP_EXPORT MLong afmCreateImgByThreePts(MHandle hMem, const ASVLOFFSCREEN *pSrc, const MRECT *pSrcRect, const MPOINT *P,
                                       const MPOINT *Q, ASVLOFFSCREEN *pOut, MRECT *pOutRect, MLong fill, MLong mode);

/* ---- B-spline curves ------------------------------------------------------------------------ */
SP_EXPORT MLong CreateBSpline(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pCurve);
/* The matrix arrives as three read-only diagonals (sub, diag, super) with n values in b. b is the
   only writable array, so the result can come back only through it. */
SP_EXPORT MLong _MatrixSolve(MHandle hMem, float *b, MLong n, const float *sub, const float *diag, const float *super);
/* The curve functions above (CreateBSpline and afmCreate…Curve) take the pool handle; an AfmCurve
   they fill is handed back here with that handle. */
SP_EXPORT void afmReleaseCurve(MHandle hMem, AfmCurve *pCurve);

/* ---- Point-driven deformation --------------------------------------------------------------- */
SP_EXPORT MLong afmDeformation(MHandle hMem, const ASVLOFFSCREEN *pSrc, ASVLOFFSCREEN *pOut, MPOINT *pOutPos,
                               const MPOINT *pSrcPts, const MPOINT *pDstPts, MLong n, MLong fill, MLong mode);

/* ---- Feature curves and masks --------------------------------------------------------------- */
#define AFM_STAND_EYE_W 200
#define AFM_STAND_EYE_H 86
#define AFM_STAND_LIP_W 120
#define AFM_STAND_LIP_H 100
SP_EXPORT extern const MByte g_pStandLeftEye[AFM_STAND_EYE_W * AFM_STAND_EYE_H];
/* Four points come with the eye template, and six with the lip template (g_ppt6_StandLip). */
SP_EXPORT extern const MPOINT g_ppt4StandLeftEye[4];
SP_EXPORT extern const MByte g_pStandLip[AFM_STAND_LIP_W * AFM_STAND_LIP_H];
SP_EXPORT extern const MPOINT g_ppt6_StandLip[6];

SP_EXPORT MLong afmGetStandEye4Pts(MPOINT *pOut, MLong ignored);
SP_EXPORT MLong afmCreateEyebrowCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut);
/* *pUpperNum is what afmCreateEyeMask and afmFixEyeLineSkin take as upperNum together with this
   curve's points, so those three values travel together. */
SP_EXPORT MLong afmCreateEyeCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut, MLong *pUpperNum);
SP_EXPORT MLong afmCreateOuterLipCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut);
SP_EXPORT MLong afmCreateInnerLipCurve(MHandle hMem, const MPOINT *pPts, MLong n, AfmCurve *pOut);
SP_EXPORT MLong afmCreateLeftEyeMask(MHandle hMem, const MPOINT *pPts, AfmAreaMask *pOut);
SP_EXPORT MLong afmCreateRightEyeMask(MHandle hMem, const MPOINT *pPts, AfmAreaMask *pOut);
SP_EXPORT MLong afmCreateEyeMask(MHandle hMem, const AfmCurve *pCurve, MLong upperNum, AfmAreaMask *pOut);
/* Gives back, for each eye, its curve, upper count, area mask and kind in one call. The final kind
   argument is an input, and pLeftKind and pRightKind are outputs. */
SP_EXPORT MLong afmCreateBothEyeMask(MHandle hMem, const MPOINT *pLeftPts, const MPOINT *pRightPts,
                                     AfmCurve *pLeftCurve, MLong *pLeftUpper, AfmCurve *pRightCurve,
                                     MLong *pRightUpper, AfmAreaMask *pLeftMask, AfmAreaMask *pRightMask,
                                     MLong *pLeftKind, MLong *pRightKind, MLong kind);
/* The lip mask is built from an outer and an inner curve, as made by afmCreateOuterLipCurve and
   afmCreateInnerLipCurve. afmCreateLipMask builds one from points and a model instead. */
SP_EXPORT MLong afmCreateLipMaskByCurve(MHandle hMem, const AfmCurve *pOuter, const AfmCurve *pInner,
                                        AfmAreaMask *pOut);
SP_EXPORT MLong afmCreateLipMask(MHandle hMem, const MPOINT *pPts, AfmAreaMask *pOut, const AfmModel *pModel);
/* Per column of a lip shape (width = its rectangle's), the row halfway down the gap between the lips
 * (values below 65 between two runs of 65 and more); columns without a gap follow straight lines to
 * the corners S[0] and S[2]. */
SP_EXPORT void _MidLipLine(const AfmAreaMask *pSrc, const MPOINT *S, MLong *pRows);
SP_EXPORT void afmTrimMaskBy2Pt(AfmAreaMask *pMask, const MPOINT *a, const MPOINT *b, const MLong *pColLimits,
                                MLong flag);
SP_EXPORT MLong afmMixBGRbyMultiMask(const AfmModel *pModel, const MDWord *pColors, ASVLOFFSCREEN *pOut);
SP_EXPORT MLong afmMixEyeGlitterByMultiMask(const AfmModel *pModel, ASVLOFFSCREEN *pOut);
/* pPts is writable here, unlike in the eye-mask functions, so the eye points may come back
   changed. */
SP_EXPORT MLong afmFixEyeLineSkin(MHandle hMem, const ASVLOFFSCREEN *pImg, MPOINT *pPts, MLong upperNum);

SP_EXTERN_C_END

#endif
