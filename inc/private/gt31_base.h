/* Retouch toolkit: the image record with its interior format codes, masks, plane arithmetic,
 * integral images and box smoothing, tiled blocks and Laplacian block pyramids with their kernels,
 * channel access, colour conversion, the non-local filter, selection helpers and the face skin
 * mask. Every buffer comes from the memory pool handed to the allocating call; nothing here keeps
 * state between calls. Result codes are the retouch engine's (ZGT_* codes below). */
#ifndef SP_GT31_BASE_H
#define SP_GT31_BASE_H

#include "ase_skin.h"
#include "mpbase.h"
#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- Result codes (shared with the engine) -------------------------------------------------- */
enum ZGTErrorCode {
  ZGT_OK = 0,
  ZGT_ERR_NULL = -2,
  ZGT_ERR_EYE_OUTSIDE = -3,
  ZGT_ERR_NULL_DST = -100,
  ZGT_ERR_FORMAT = -101,
  ZGT_ERR_SIZE = -102,
  ZGT_ERR_NULL_CLONE = -200,
  ZGT_ERR_NO_MEMORY = -201,
  ZGT_ERR_SAMPLE = -701,
  ZGT_ERR_FLAG = -800,
  ZGT_ERR_NO_FACE = -905,
  ZGT_ERR_NOTHING = -1001,
  ZGT_ERR_NO_CENTRE_SKIN = -1003,
  ZGT_ERR_CLONE_EMPTY = -1201,
  ZGT_ERR_NO_POINTS = -1301,
  ZGT_ERR_POINT_COUNT = -1302
};

/* ---- Interior format codes ------------------------------------------------------------------ */
enum GT31ImgFormat {
  GT31_FMT_GRAY = 0x10000011,
  GT31_FMT_YUV = 0x13,            /* Y, U, V bytes */
  GT31_FMT_YUV_ALT1 = 0x200013,   /* 3-byte layouts never produced by the toolkit */
  GT31_FMT_RGB = 0x400013,        /* R, G, B bytes */
  GT31_FMT_BGR = 0x500013,        /* B, G, R bytes */
  GT31_FMT_YUV_ALT2 = 0x600013,
  GT31_FMT_RGB565 = 0x1400013,
  GT31_FMT_YUYV = 0x20000013,
  GT31_FMT_UYVY = 0x21000013,
  GT31_FMT_Y8U4V4 = 0x22000013,
  GT31_FMT_YYUV = 0x23000013,
  GT31_FMT_Y1VY0U = 0x24000013,
  GT31_FMT_YUV444P = 0x10000013,
  GT31_FMT_YUV444P_READ = 0x10200013, /* three full planes, read by the pixel getter only */
  GT31_FMT_YUV422P = 0x30000013,
  GT31_FMT_YUV422LP = 0x35000013,
  GT31_FMT_YUV420P = 0x50000013,
  GT31_FMT_YUV420LP = 0x51000013,
  GT31_FMT_YUV420VU = 0x52800013
};

/* Bytes per pixel (interleaved) or plane count (planar). */
#define GT31_FMT_NIBBLE(f) ((MLong)((f)&15))
/* Bytes per sample. */
#define GT31_FMT_SAMPLE(f) ((MLong)(((f) >> 4) & 15))
#define GT31_FMT_PLANAR(f) ((((MDWord)(f)) >> 28) & 1)
/* Chroma family of a planar code: 0 full size, 1 half width, 2 half width and height. */
#define GT31_FMT_CHROMA(f) ((((MDWord)(f)) >> 29) & 7)
/* The layout word: the code without its planar bit, masked with 0xEF000000. */
#define GT31_FMT_FAMILY(f) ((((MDWord)(f)) & ~0x10000000u) & 0xEF000000u)

/* Block sample codes: unsigned bytes, signed bytes (pyramid detail bands), 16-bit samples. */
#define GT31_SAMPLE_U8 16
#define GT31_SAMPLE_I8 272
#define GT31_SAMPLE_U16 32

/* ---- Image record --------------------------------------------------------------------------- */
/* An image: size, interior format, up to four plane pitches and planes. An image made by
 * GT31ImgCreate (and every interleaved image) has its one buffer in pBuffer and empty planes
 * (single-buffer form); GT31ImgChunky2Plannar fills the planes of a planar image from it. Records
 * are copied by value freely; only the record GT31ImgCreate filled owns its buffer. */
typedef struct GT31Image {
  MLong lWidth;
  MLong lHeight;
  MDWord dwFormat;
  MLong lPitch[4];
  MByte *ppPlane[4];
  MByte *pBuffer;
} GT31Image;

/* Packed pixel value: components 1, 2, 3 in bits 16-23, 8-15 and 0-7 (Y, U, V for YUV layouts;
 * the bytes in memory order for 3-byte layouts). */

SP_EXPORT MPVoid GT31JMemAlloc(MHandle hMem, MLong size);
SP_EXPORT void GT31JMemFree(MHandle hMem, MPVoid p);
SP_EXPORT void GT31JMemSet(MPVoid p, MLong value, MLong size);
SP_EXPORT void GT31JMemCpy(MPVoid dst, const void *src, MLong size);
SP_EXPORT void GT31JImgMemCpy(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong rowBytes,
                              MLong rows);
SP_EXPORT MLong GT31JMemLength(MLong n);
SP_EXPORT MHandle GT31JMemMgrCreate(MPVoid buffer, MLong size);
SP_EXPORT void GT31JMemMgrDestroy(MHandle hMem);
SP_EXPORT MLong GT31JGetMaxAllocMemSize(MHandle hMem);
SP_EXPORT MLong GT31JGetCurrentTime(void);

SP_EXPORT MLong GT31ImgCreate(MHandle hMem, GT31Image *img, MDWord format, MLong width, MLong height);
SP_EXPORT void GT31ImgRelease(MHandle hMem, GT31Image *img);
SP_EXPORT MLong GT31ImgCpy(const GT31Image *src, GT31Image *dst);
SP_EXPORT MLong GT31ImgOffset(GT31Image *img, MLong x, MLong y);
SP_EXPORT MDWord GT31ImgGetPixel(const GT31Image *img, MLong x, MLong y);
SP_EXPORT void GT31ImgSetPixel(GT31Image *img, MLong x, MLong y, MDWord value);
SP_EXPORT void GT31ImgChunky2Plannar(GT31Image *img);
SP_EXPORT MLong GT31ImgAlign(MDWord format, MLong x);
/* Bytes a buffer of the format needs at the given size (what GT31ImgCreate allocates); 0 for an
 * unsupported interleaved code. */
SP_EXPORT MLong GT31ImgBufferSize(MDWord format, MLong width, MLong height);

/* ---- Plane arithmetic, integral images, box smoothing ---------------------------------------- */
SP_EXPORT MLong GT31ImgThresh(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong width,
                              MLong height, MLong threshold, MLong mode);
SP_EXPORT MLong GT31ImgTune(const MByte *src, MLong srcPitch, MDWord srcCode, MByte *dst, MLong dstPitch,
                            MDWord dstCode, MLong width, MLong height, MLong offset, MLong gain);
SP_EXPORT MLong GT31ImgMulti(const MByte *src, MLong srcPitch, MDWord srcCode, MByte *dst, MLong dstPitch,
                             MDWord dstCode, MLong width, MLong height, MLong gain);
SP_EXPORT MLong GT31ImgAdd(const MByte *a, MLong aPitch, MDWord aCode, const MByte *b, MLong bPitch, MDWord bCode,
                           MByte *dst, MLong dstPitch, MDWord dstCode, MLong width, MLong height);
SP_EXPORT MLong GT31ImgSubtract(const MByte *a, MLong aPitch, MDWord aCode, const MByte *b, MLong bPitch,
                                MDWord bCode, MByte *dst, MLong dstPitch, MDWord dstCode, MLong width, MLong height);
SP_EXPORT void GT31Integral_UINT32(const MByte *src, MLong srcPitch, MDWord code, MDWord *sum, MDWord *sqsum,
                                   MLong stride, MLong width, MLong height);
SP_EXPORT void GT31Integral(const MByte *src, MLong srcPitch, MDWord code, MWord *sum, MDWord *sqsum, MLong stride,
                            MLong width, MLong height);
SP_EXPORT MLong GT31SmoothBlock(MHandle hMem, const MByte *src, MLong srcPitch, MDWord srcCode, MByte *dst,
                                MLong dstPitch, MDWord dstCode, MLong width, MLong height, MLong size);

/* ---- Masks ---------------------------------------------------------------------------------- */
/* 8-bit mask; rect (right and bottom exclusive) bounds the area of interest. The first four
 * fields have the skin extraction's mask layout. */
typedef struct GT31Mask {
  MByte *pData;
  MLong lPitch;
  MLong lWidth;
  MLong lHeight;
  MRECT rect;
} GT31Mask;

/* Test and setter callbacks of the mask fills: test(pixel, value) non-zero for a matching pixel;
 * setter(pixel, value) gives the new value. The seed fill passes the row and the column too. */
typedef MDWord (*GT31MaskFun)(MDWord pixel, MDWord value);
typedef MDWord (*GT31MaskSeedFun)(MDWord pixel, MDWord value, MByte *row, MLong x);

SP_EXPORT MLong GT31MaskCreate(MHandle hMem, GT31Mask *mask, MLong width, MLong height);
SP_EXPORT void GT31MaskRelease(MHandle hMem, GT31Mask *mask);
SP_EXPORT void GT31MaskSet(GT31Mask *mask, MLong value);
SP_EXPORT MLong GT31MaskCpy(const GT31Mask *src, GT31Mask *dst);
SP_EXPORT void GT31Mask2Img(const GT31Mask *mask, GT31Image *img);
SP_EXPORT void GT31RectTrim(MRECT *rect, MLong left, MLong top, MLong right, MLong bottom);
SP_EXPORT void GT31RectUnion(MRECT *out, const MRECT *a, const MRECT *b);
SP_EXPORT void GT31RectIntersect(MRECT *out, const MRECT *a, const MRECT *b);
SP_EXPORT void GT31MaskRange(GT31Mask *mask);
SP_EXPORT void GT31MaskValidRect(MRECT *out, const GT31Mask *mask, MLong value);
SP_EXPORT MDWord GT31MaskLineRange(const MByte *row, MLong width, MLong threshold);
SP_EXPORT MLong GT31MaskFill(GT31Mask *mask, GT31MaskFun test, MDWord testValue, GT31MaskFun setter, MDWord setValue);
SP_EXPORT MLong GT31MaskFillBySeed(MHandle hMem, GT31Mask *mask, MLong seedX, MLong seedY, GT31MaskSeedFun test,
                                   MDWord testValue, GT31MaskSeedFun setter, MDWord setValue);
SP_EXPORT MLong GT31MaskIntersect(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst);
SP_EXPORT MLong GT31MaskUnion(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst);
SP_EXPORT MLong GT31MaskSub(const GT31Mask *a, const GT31Mask *b, GT31Mask *dst);
SP_EXPORT MLong GT31MaskErode(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size);
SP_EXPORT MLong GT31MaskDilate(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size);
SP_EXPORT void GT31MaskConvex(GT31Mask *mask, GT31MaskFun test, MDWord testValue, GT31MaskFun setter,
                              MDWord setValue);
/* Labels the 4-connected regions of matching pixels (16-bit labels from 1). The table holds
 * tableSize pairs of int16 (parent label, flags; 0x4000 marks a resolved entry). Returns the
 * number of regions, or -1 when the table ran out. */
SP_EXPORT MLong GT31MaskColor(const MByte *pixels, MLong width, MLong height, MLong pitch, GT31MaskFun test,
                              MDWord testValue, MWord *labels, MShort *table, MLong tableSize);

/* ---- Face skin mask and mask regions ---------------------------------------------------------- */
/* One face's contour for the skin mask: 95 points, then the count actually given. */
typedef struct GT31FaceOutline {
  MPOINT pts[95];
  MLong lCount;
} GT31FaceOutline;

/* Colour seeds: positions (x, y pairs), packed YUV colours, count. */
typedef struct GT31SeedList {
  MWord *pPositions;
  MDWord *pColors;
  MLong lCount;
} GT31SeedList;

SP_EXPORT MLong GT31FaceMaskFromFaceRectEx(MHandle hMem, const GT31Image *img, const MRECT *rects, MLong count,
                                           const MLong *orients, const GT31FaceOutline *outlines, MLong fx, MLong fy,
                                           GT31Mask *mask, MLong reserved);
SP_EXPORT void GT31ReduceImage(const GT31Image *src, GT31Image *dst, MLong fx, MLong fy);
/* The same reduction for the destination pixels inside area only (clipped to the destination and
 * to the whole blocks of the source); the others are left as they are. A YUYV destination is
 * reduced whole. */
SP_EXPORT void GT31ReduceImageRect(const GT31Image *src, GT31Image *dst, MLong fx, MLong fy, const MRECT *area);
SP_EXPORT MLong GT31SmoothMask(MHandle hMem, const GT31Mask *src, GT31Mask *dst, MLong size);
SP_EXPORT void GT31ClearMaskFlag(GT31Mask *mask);
SP_EXPORT MLong GT31CatchEachConnectedMask(MHandle hMem, GT31Mask *mask, GT31Mask *region, MLong *row, MLong *sum);
SP_EXPORT MLong GT31MoveFaceMask(MHandle hMem, GT31Mask *src, GT31Mask *dst, const MRECT *face);
SP_EXPORT MLong GT31GetTheRGBHisto(MHandle hMem, const GT31Image *img, const MRECT *rect, MLong *hist);
SP_EXPORT MLong GT31GenerateSeeds(const GT31Image *img, const MRECT *rect, GT31SeedList *seeds, MLong margin);
SP_EXPORT MLong GT31FilterSeeds(MHandle hMem, MDWord ref, GT31SeedList *seeds, MLong step);
SP_EXPORT MDWord GT31MidColor(MHandle hMem, const MDWord *colors, MLong count);

/* ---- Selection ------------------------------------------------------------------------------ */
/* Value of rank count / 2 (type 16: bytes, 32: 16-bit values); -1 for another type or count < 1. */
SP_EXPORT MLong GT31FindMidian(MPVoid values, MLong count, MLong type);
SP_EXPORT MLong GT31FindMaxIndex(const MWord *values, MLong count, MLong type);
MLong Partition_U16(MWord *values, MLong low, MLong high);

/* ---- Colour conversion ---------------------------------------------------------------------- */
SP_EXPORT void GT31RGB2YUV(MDWord rgb, MDWord *yuv);
SP_EXPORT void GT31YUV2RGB(MDWord yuv, MDWord *rgb);
SP_EXPORT void GT31RGB2Y(MLong r, MLong g, MLong b, MByte *y);
SP_EXPORT void GT31YUV2Hue(MLong y, MLong u, MLong v, MByte *hue);
SP_EXPORT void GT31YUVIMG2Hue(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong width,
                              MLong height);
SP_EXPORT void GT31YUYVIMG2Hue(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong width,
                               MLong height);
SP_EXPORT void GT31Y1VY0UIMG2Hue(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong width,
                                 MLong height);
/* Whole images, (source, source pitch, destination, destination pitch, width, height): luma per
 * pixel; chroma from BGR per pixel, the rounded mean of a pair's clamped values (YUYV, UYVY, YYUV,
 * Y1VY0U, both 4:2:2 planar layouts), ((du0 + du1 + 32768) >> 16) + 128 of the unrounded Q15 values
 * (Y8U4V4 pairs), the rounded mean of a 2 x 2 block's clamped values (4:2:0 planar) or
 * ((sum of four + 65536) >> 17) + 128 unrounded (4:2:0 two-plane); to BGR every pixel takes its
 * group's chroma. Pairs, groups of 8 and row pairs only: odd last columns and rows are left. A planar
 * side is given as the record's plane pointers and pitches (Y, U, V, or Y and the chroma pairs). */
SP_EXPORT void GT31BGRIMG2YUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2Y(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2RGB(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31RGBIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2RGB565(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31RGB565IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31RGBIMG2RGB565(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUYV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUYVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2UYVY(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31UYVYIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YYUV(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YYUVIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2Y1VY0U(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31Y1VY0UIMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2Y8U4V4(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31Y8U4V4IMG2BGR(const MByte *src, MLong sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV444Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV422Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV422LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV420Planar(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV420LP(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31BGRIMG2YUV420VU(const MByte *src, MLong sp, MByte **dst, const MLong *dp, MLong w, MLong h);
SP_EXPORT void GT31YUV444PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUV422PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUV422LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUV420PlanarIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUV420LPIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
SP_EXPORT void GT31YUV420VUIMG2BGR(MByte *const *src, const MLong *sp, MByte *dst, MLong dp, MLong w, MLong h);
/* Converts src's pixels into dst's buffer and format (one side BGR, RGB to RGB565, or equal
 * formats). 0; -101 for another pair; -102 when dst is smaller than src. */
SP_EXPORT MLong GT31ImgFmtTrans(const GT31Image *src, GT31Image *dst);

/* ---- Channel access ------------------------------------------------------------------------- */
SP_EXPORT MLong GT31AccessChannel(MByte *img, MLong imgPitch, MByte *block, MLong blockPitch, MLong width,
                                  MLong height, MLong step, MLong offset, MDWord format, MLong read);
SP_EXPORT void GT31AccessChannel_YC1C2(MByte *img, MLong imgPitch, MDWord imgCode, MByte *y, MLong yPitch,
                                       MByte *c1, MLong c1Pitch, MByte *c2, MLong c2Pitch, MDWord blockFormat,
                                       MLong width, MLong height, MLong read);
SP_EXPORT void GT31AccessChannel_YC1YC2(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MByte *c1,
                                        MLong c1Pitch, MByte *c2, MLong c2Pitch, MLong width, MLong height,
                                        MLong read);
SP_EXPORT void GT31AccessChannel_C1YC2Y(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MByte *c1,
                                        MLong c1Pitch, MByte *c2, MLong c2Pitch, MLong width, MLong height,
                                        MLong read);
SP_EXPORT void GT31AccessChannel_Y1VY0U(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MByte *c1,
                                        MLong c1Pitch, MByte *c2, MLong c2Pitch, MLong width, MLong height,
                                        MLong read);
SP_EXPORT void GT31AccessChannel_Y8C44(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MByte *c1,
                                       MLong c1Pitch, MByte *c2, MLong c2Pitch, MLong width, MLong height,
                                       MLong read);
SP_EXPORT void GT31AccessChannel_C1C2(MByte *chroma, MLong pitch, MByte *c1, MLong c1Pitch, MByte *c2,
                                      MLong c2Pitch, MLong pairs, MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_Y8C44(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                            MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_Y1VY0U(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                             MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_Y2C11(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                            MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_RGB888(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                             MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_BGR888(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                             MLong height, MLong read);
SP_EXPORT void GT31AccessLuminChannel_RGB565(MByte *img, MLong imgPitch, MByte *y, MLong yPitch, MLong width,
                                             MLong height, MLong read);

/* ---- Blocks --------------------------------------------------------------------------------- */
/* A single-plane working buffer: sample (x, y) at pData + (x + y * lPitch) * bytes per sample;
 * the pitch counts samples. */
struct GT31Block {
  MByte *pData;
  MDWord dwFormat;
  MLong lWidth;
  MLong lHeight;
  MLong lPitch;
};
/* A block with border margins; lWidth and lHeight hold the whole allocated size, the inner part
 * starts at (lLeft, lTop). */
struct GT31BlockEx : GT31Block {
  MLong lLeft;
  MLong lTop;
  MLong lRight;
  MLong lBottom;
};
/* An extended block that knows its window (lX, lY) in an image of lImgWidth x lImgHeight: image
 * sample (X, Y) is block sample (X - lX + lLeft, Y - lY + lTop). */
struct GT31CBlock : GT31BlockEx {
  MLong lX;
  MLong lY;
  MLong lImgWidth;
  MLong lImgHeight;
};

SP_EXPORT MLong GT31B_Create(MHandle hMem, GT31Block *b, MDWord format, MLong width, MLong height);
SP_EXPORT MLong GT31B_Init_Ex(MHandle hMem, GT31Block *b, MDWord format, MLong width, MLong height);
SP_EXPORT MLong GT31BE_Init_Ex(MHandle hMem, GT31BlockEx *b, MDWord format, const MRECT *margins, MLong width,
                               MLong height);
SP_EXPORT MLong GT31BE_Init(GT31BlockEx *b, MDWord format, const MRECT *margins, MLong width, MLong height);
SP_EXPORT MLong GT31CB_Init_Ex(MHandle hMem, GT31CBlock *b, MDWord format, const MRECT *margins, MLong width,
                               MLong height, MLong imgWidth, MLong imgHeight);
SP_EXPORT void GT31B_Release(MHandle hMem, GT31Block *b);
SP_EXPORT void GT31BE_Release(MHandle hMem, GT31BlockEx *b);
SP_EXPORT void GT31CB_Release(MHandle hMem, GT31CBlock *b);
SP_EXPORT void GT31SetRectExt(MRECT *rect, MLong v);
SP_EXPORT void GT31BE_ValidBlock(GT31Block *out, const GT31BlockEx *b);
SP_EXPORT void GT31CB_OffSetValidRect(GT31CBlock *b, MLong x, MLong y);
SP_EXPORT MLong GT31CB_UpdateValid(GT31CBlock *b, MLong read, MByte *imgData, MLong imgPitch, MDWord imgFormat,
                                   MLong step, MLong offset);
SP_EXPORT MLong GT31B_UpdateBlock(GT31Block *view, MByte *imgData, MLong imgPitch, MDWord imgFormat, MLong step,
                                  MLong offset, MLong x, MLong y, MLong read);
SP_EXPORT void GT31CB_AutoMirrorFill(GT31CBlock *b, MLong extraRight, MLong extraBottom);
SP_EXPORT void GT31MirrorFill(MByte *plane, MLong width, MLong height, MLong pitch, MDWord format, const MRECT *rect);
SP_EXPORT MLong GT31ReduceYBlock(MHandle hMem, GT31CBlock *b, const GT31Image *img);
SP_EXPORT MLong GT31ExpandYBlock(GT31Image *img, const GT31CBlock *b, MLong cellWidth, MLong cellHeight,
                                 const GT31Mask *mask);

/* ---- Pyramid kernels ------------------------------------------------------------------------ */
SP_EXPORT MLong GT31ReduceBlock(MHandle hMem, const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                MLong x0, MLong x1, MLong y0, MLong y1, MByte *dst, MLong dstPitch, MDWord format);
SP_EXPORT MLong GT31ReduceRect(MHandle hMem, const MByte *src, const MRECT *srcRect, MLong srcPitch,
                               const MRECT *rect, MByte *dst, const MRECT *dstRect, MLong dstPitch, MDWord format);
SP_EXPORT MLong GT31ReduceYBlock_YUYV(const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight, MLong x0,
                                      MLong x1, MLong y0, MLong y1, MByte *dst, MLong dstPitch);
SP_EXPORT MLong GT31ReduceYBlock_Y1VY0U(const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                        MLong x0, MLong x1, MLong y0, MLong y1, MByte *dst, MLong dstPitch);
SP_EXPORT MLong GT31ExpandBlock(MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0, MLong y1,
                                const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight, MDWord format);
SP_EXPORT MLong GT31ExpandRect(MByte *dst, const MRECT *dstRect, MLong dstPitch, const MRECT *rect,
                               const MByte *src, const MRECT *srcRect, MLong srcPitch, MDWord format);
/* Expansion into an image's luminance blended by a coarse mask (one byte per cw x ch cell of the
 * target); the destination base addresses target (0, 0), the mask base the cell of (0, 0), and
 * the mask is mw x mh cells (cells beyond it are never read). x0..x1, y0..y1 are the target
 * range. */
SP_EXPORT MLong GT31ExpandBlockByMask(MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0, MLong y1,
                                      const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                      const MByte *mask, MLong maskPitch, MLong mw, MLong mh,
                                      MLong cw, MLong ch);
SP_EXPORT MLong GT31ExpandYBlock_YUYV(MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0, MLong y1,
                                      const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                      const MByte *mask, MLong maskPitch, MLong mw, MLong mh,
                                      MLong cw, MLong ch);
SP_EXPORT MLong GT31ExpandYBlock_Y1VY0U(MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0, MLong y1,
                                        const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                        const MByte *mask, MLong maskPitch, MLong mw, MLong mh,
                                      MLong cw, MLong ch);
SP_EXPORT MLong GT31AnalysisBlock(MHandle hMem, MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0, MLong y1,
                                  const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight, MDWord format);
/* The analysis with the detail times a gain of 16 bits (-32768..32767; else ZGT_ERR_SAMPLE), each
 * difference rounded and clamped as GT31ImgMulti does it: the same samples as GT31AnalysisBlock
 * followed by GT31ImgMulti over the block, in one pass. */
SP_EXPORT MLong GT31AnalysisBlockGain(MHandle hMem, MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0,
                                      MLong y1, const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                      MDWord format, MLong gain);
SP_EXPORT MLong GT31SynthesisBlock(MHandle hMem, MByte *dst, MLong dstPitch, MLong x0, MLong x1, MLong y0,
                                   MLong y1, const MByte *src, MLong srcPitch, MLong srcWidth, MLong srcHeight,
                                   MDWord format);

/* ---- Block pyramids ------------------------------------------------------------------------- */
/* Laplacian pyramid of one plane window: n Gaussian levels (0 finest) and n - 1 detail bands
 * (signed samples), all in one owned record array (details right after the Gaussian levels). */
typedef struct GT31BlockPyramid {
  MLong lLevels;
  GT31CBlock *pGauss;
  GT31CBlock *pDetail;
} GT31BlockPyramid;

/* One plane pyramid per plane of an interior format (luminance first). */
typedef struct GT31ImgBlockPyramid {
  MLong lPlanes;
  GT31BlockPyramid *pPyramids;
} GT31ImgBlockPyramid;

SP_EXPORT MLong GT31PB_CreateFrame(MHandle hMem, GT31BlockPyramid *p, MLong levels);
SP_EXPORT void GT31PB_ReleaseFrame(MHandle hMem, GT31BlockPyramid *p);
SP_EXPORT MLong GT31PB_Create(MHandle hMem, GT31BlockPyramid *p, MDWord format, MLong width, MLong height,
                              const MSIZE *block, const MRECT *gaussMargins, const MRECT *detailMargins,
                              MLong levels, MLong share);
SP_EXPORT void GT31PB_Release(MHandle hMem, GT31BlockPyramid *p);
SP_EXPORT MLong GT31IPB_CreateFrame(MHandle hMem, GT31ImgBlockPyramid *p, MLong planes, MLong lumaLevels,
                                    MLong chromaLevels);
SP_EXPORT MLong GT31IPB_Create(MHandle hMem, GT31ImgBlockPyramid *p, MDWord format, MLong width, MLong height,
                               const MSIZE *block, const MRECT *gaussMargins, const MRECT *detailMargins,
                               MLong lumaLevels, MLong chromaLevels, MLong share);
SP_EXPORT void GT31IPB_ReleaseFrame(MHandle hMem, GT31ImgBlockPyramid *p);
SP_EXPORT void GT31IPB_Release(MHandle hMem, GT31ImgBlockPyramid *p);
SP_EXPORT void GT31PB_SetPos(GT31BlockPyramid *p, MLong x, MLong y);
SP_EXPORT void GT31PB_SetPosEx(GT31BlockPyramid *p, MLong x, MLong y, MLong bw, MLong bh, MLong width,
                               MLong height);
SP_EXPORT void GT31IPB_SetPos(GT31ImgBlockPyramid *p, MLong x, MLong y);
SP_EXPORT MLong GT31IPB_SetPosEx(GT31ImgBlockPyramid *p, MLong x, MLong y, MLong bw, MLong bh, MLong width,
                                 MLong height);
SP_EXPORT MLong GT31IPB_UpdateBlock(GT31ImgBlockPyramid *p, const GT31Image *img, MLong read);
SP_EXPORT MLong GT31PB_Analysis(MHandle hMem, GT31BlockPyramid *p, GT31BlockEx *save);
SP_EXPORT MLong GT31IPB_Analysis(MHandle hMem, GT31ImgBlockPyramid *p);
/* GT31IPB_Analysis with each detail level i of the luminance times lumaGains[i] and of the other
 * planes times chromaGains[i] (each sample as GT31ImgMulti over the whole detail record leaves it). */
SP_EXPORT MLong GT31IPB_AnalysisScaled(MHandle hMem, GT31ImgBlockPyramid *p, const MLong *lumaGains,
                                       const MLong *chromaGains);
SP_EXPORT MLong GT31PB_Synthesis(MHandle hMem, GT31BlockPyramid *p);
SP_EXPORT MLong GT31CB_Synthesis(MHandle hMem, GT31CBlock *target, const GT31CBlock *detail,
                                 const GT31CBlock *coarser);
SP_EXPORT MLong GT31CB_Reduce(MHandle hMem, const GT31CBlock *src, GT31CBlock *dst);
SP_EXPORT MLong GT31CB_Expand(MHandle hMem, const GT31CBlock *src, GT31CBlock *dst);

/* ---- Non-local denoising -------------------------------------------------------------------- */
/* Filter request: strength (share of the input kept, in 1/256), plane (0 luminance), pyramid
 * level, level count, flags (0x10 required; 0x01 pre-filter, 0x02 small search, 0x04 extended
 * search, 0x08 no ring), guide (the next coarser Gaussian level, or null). */
typedef struct GT31FltParam {
  MLong lStrength;
  MLong lPlane;
  MLong lLevel;
  MLong lLevels;
  MDWord dwFlags;
  const GT31CBlock *pGuide;
} GT31FltParam;

typedef struct GT31NLParam {
  MLong lStrength;
  MLong lH;
  MLong lTile;
  MLong lPreFactor;
  MLong lR1;
  MLong lR2;
  const GT31CBlock *pGuide;
} GT31NLParam;

/* Coarse noise levels, one byte per cell of lCellWidth x lCellHeight filtered samples, with four
 * border widths (left, top, right, bottom). */
typedef struct GT31NoiseMap {
  MByte *pData;
  MLong lWidth;
  MLong lHeight;
  MLong lPitch;
  MLong lBorder[4];
  MLong lCellWidth;
  MLong lCellHeight;
} GT31NoiseMap;

typedef struct GT31NLTable {
  MByte *pData;
  MLong lSize;
} GT31NLTable;

SP_EXPORT MLong GT31Flt_Block(MHandle hMem, GT31CBlock *block, const GT31NoiseMap *map, const GT31FltParam *req,
                              GT31CBlock *out);
SP_EXPORT MLong GT31FLT_NL(MHandle hMem, GT31CBlock *src, const GT31NoiseMap *map, const GT31NLParam *p,
                           GT31CBlock *dst);
SP_EXPORT MLong GT31PreFilter(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong t,
                              const MByte *guide, MLong guidePitch, MLong strength, MDWord format, MLong threshold);
SP_EXPORT void GT31NL_OneBlock(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MDWord format, MLong t,
                               MLong r2, MLong r1, MLong strength, MLong noise, MLong h, const GT31NLTable *table,
                               MByte *work, MLong workSize);
SP_EXPORT MLong GT31CreateNLTable(MHandle hMem, GT31NLTable *table);
SP_EXPORT void GT31ReleaseNLTable(MHandle hMem, GT31NLTable *table);
SP_EXPORT MDWord GT31DiffAbsSum(const MByte *a, MLong aPitch, const MByte *b, MLong bPitch, MDWord format);
SP_EXPORT MDWord GT31DiffAbsSum_U8_C(const MByte *a, MLong aPitch, const MByte *b, MLong bPitch);
SP_EXPORT MDWord GT31DiffAbsSum_I8_C(const MByte *a, MLong aPitch, const MByte *b, MLong bPitch);

/* Non-local filter kernels. Patches are 8 x 8 samples, tiles t x t (t 4 or 8), pitches in bytes;
 * accumulators one entry per tile sample, row after row (t per row). The _I8 forms read signed
 * samples. Distances of a patch to itself moved by two opposite unit offsets, sharing their inner
 * differences: H (-1, 0) and (+1, 0), V (0, -1) and (0, +1) as (sum)^2 >> 6; DL (-1, -1) and
 * (+1, +1), DR (+1, -1) and (-1, +1) as the plain sums. The patch is read one sample around. */
SP_EXPORT void GT31DiffAbsSum_H8_U8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_H8_I8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_V8_U8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_V8_I8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_DL8_U8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_DL8_I8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_DR8_U8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
SP_EXPORT void GT31DiffAbsSum_DR8_I8_Arm(const MByte *patch, MLong pitch, MDWord *out1, MDWord *out2);
/* acc += weight x tile on 16- or 32-bit accumulators (wrapping at their width). */
SP_EXPORT void GT31OneWeightSum_U8_U16(MWord *acc, const MByte *tile, MLong pitch, MLong weight, MLong t);
SP_EXPORT void GT31OneWeightSum_U8_U32(MDWord *acc, const MByte *tile, MLong pitch, MLong weight, MLong t);
SP_EXPORT void GT31OneWeightSum_I8_I16(MShort *acc, const MByte *tile, MLong pitch, MLong weight, MLong t);
SP_EXPORT void GT31OneWeightSum_I8_I32(MLong *acc, const MByte *tile, MLong pitch, MLong weight, MLong t);
SP_EXPORT void GT31TwoWeightSum_U8_U16(MWord *acc, const MByte *tile1, MLong weight1, const MByte *tile2,
                                       MLong weight2, MLong pitch, MLong t);
/* Widens count 16-bit accumulators to 32 bits in place (zero- or sign-extending). */
SP_EXPORT void _UpBitsU16_32(MPVoid acc, MLong count);
SP_EXPORT void _UpBitsI16_32(MPVoid acc, MLong count);
/* The output tile from the sums of weight total W: mean m rounded to nearest (unsigned, 16-bit:
 * ((A + W / 2) x floor(65535 / W)) >> 16; 32-bit: floor((A + W / 2) / W); signed: floor((A + W / 2) / W)),
 * then ((m << 8) + 128 + s (d - m)) >> 8 per input sample d, clamped to the sample range. W below 1
 * leaves the input as it is. */
SP_EXPORT void GT31ImgFromSum_U8_U16(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MWord *acc);
SP_EXPORT void GT31ImgFromSum_U8_U32(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MDWord *acc);
SP_EXPORT void GT31ImgFromSum_I8_I16(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MShort *acc);
SP_EXPORT void GT31ImgFromSum_I8_I32(const MByte *in, MLong pitch, MLong W, MLong s, MLong t, MByte *out,
                                     MLong outPitch, const MLong *acc);
/* Signed 8 x 8 forms: 32-bit accumulation, and the word-wise 16-bit pair that accumulates samples
 * biased by +128 (two lanes a 32-bit word) and removes W x 128 before the mean. */
SP_EXPORT void GT31OneWeightSum_B8_I8_Arm_32(MLong *acc, const MByte *tile, MLong pitch, MLong weight);
SP_EXPORT void GT31OneWeightSum_B8_I8_Arm_16(MWord *acc, const MByte *tile, MLong pitch, MLong weight);
SP_EXPORT void GT31ImgFromSum_B8_I8_I16_Arm(const MByte *in, MLong pitch, MLong W, MLong s, MByte *out,
                                            MLong outPitch, const MWord *acc);
/* Pre-filter: sum and 64 x sum of squares less sum^2 of an 8 x 8 patch; the guided pull of an 8 x 8
 * tile in place from its half-size guide (read one sample beyond the half size). */
SP_EXPORT void GT31GetMeanAndVar_B8_U8_Arm(const MByte *patch, MLong pitch, MLong *sum, MLong *var);
SP_EXPORT void GT31Expand_88_U8_Arm(const MByte *guide, MLong guidePitch, MByte *tile, MLong tilePitch,
                                    MLong strength);
/* out = a + ((k (b - a) + 65536) >> 17) per sample of an 8 x 8 tile, k = (num << 17) / den (a when den
 * is not positive), held to the sample range. */
SP_EXPORT void GT31MMSE_B8_U8_Arm(const MByte *a, MLong aPitch, const MByte *b, MLong bPitch, MByte *out,
                                  MLong outPitch, MLong den, MLong num);
SP_EXPORT void GT31MMSE_B8_I8_Arm(const MByte *a, MLong aPitch, const MByte *b, MLong bPitch, MByte *out,
                                  MLong outPitch, MLong den, MLong num);
/* Copies floor(width / 4) 32-bit words of each row. */
SP_EXPORT void GT31CpyBlk_U8_to_U8_Arm(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong width,
                                       MLong height);

SP_EXTERN_C_END

#endif
