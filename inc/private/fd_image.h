/* Face detection's image preparation: the zoom of the input into the grey working image with
 * its candidate mask, pyramid-level resampling, integral images and the box-mean images. */
#ifndef SP_FD_IMAGE_H
#define SP_FD_IMAGE_H

#include "af_core.h"
#include "asvloffscreen.h"

SP_EXTERN_C_BEGIN

#ifndef ASVL_PAF_I422H
#define ASVL_PAF_I422H 0x603
#endif
#ifndef ASVL_PAF_NV16
#define ASVL_PAF_NV16 0x803
#endif

/* The grey working image as mode 1 of the zoom forms it, described instead of held whole: each
 * pixel is zoomed from the input when it is read, the very byte mode 1 writes there. A search of a
 * large working image (its levels built in tiles) keeps this instead of the whole image. */
typedef struct FdGreySource {
  const MByte *plane; /* the input's luma, or its B, G, R bytes */
  MLong pitch;
  MLong stride;       /* bytes between horizontally neighbouring pixels: 1 or 2 (luma), 3 (B8G8R8) */
  MLong bgr;          /* 1: the grey is formed from B, G and R as the 24-bit colour path forms it */
  MLong inWidth, inHeight;
  MLong step;         /* input pixels per working pixel, 16.16 */
  MLong workWidth, workHeight;
} FdGreySource;

/* What the zoom reads from and writes into the detection engine's context. */
typedef struct FdZoomContext {
  ASVLOFFSCREEN input;
  double zoomFactor; /* input pixels per working pixel (mode 1) */
  MByte *grey;       /* grey working image, workWidth x workHeight */
  MLong greyPitch;
  MLong workWidth;
  MLong workHeight;
  MByte *mask; /* candidate mask, (workWidth / 2) x (workHeight / 2) */
  MLong maskPitch;
  MByte *level; /* pyramid level image (mode 0) */
  MLong levelPitch;
  MLong levelWidth;
  MLong levelHeight;
  double levelScale;
  /* Colour casts (mode 1): when correctCast is set, a mask cell whose chroma fails the skin test
   * is tested again less the part of the photo's mean chroma offset from 128 beyond castTolerance
   * (per channel), so that a photo whose whole colour leans one way keeps its skin; 0 tests the
   * chroma as it is only. */
  MBool correctCast;
  MLong castTolerance;
  /* Out (mode 1): the larger standard deviation of the two chroma channels over the mask cells,
   * in chroma levels (rounded down); 0 for the 24-bit colour path, which measures none. */
  MLong chromaSpread;
  /* Out (mode 1): the grey working image's description (whether or not grey is written). */
  FdGreySource source;
} FdZoomContext;

/* Mode 1: input -> grey working image and candidate mask (a null grey: the mask alone, the grey
 * left to be read through source); mode 0: grey image -> level image.
 * MOK, MERR_UNSUPPORTED for an input format without a zoom (nothing written), or
 * MERR_INVALID_PARAM for inconsistent sizes, pitches or planes. */
MRESULT ZoomFDAndToGray_YUV422(FdZoomContext *ctx, MLong mode);

/* Bilinear 16.16 zoom of one 8-bit channel: source pixel x of row y is src[y * pitch + x * stride].
 * Destination (i, j) samples source ((i + 0.5) * factor - 0.5, (j + 0.5) * factor - 0.5). */
void fd_zoom_channel_bilinear(const MByte *src, MLong srcPitch, MLong stride, MLong srcW, MLong srcH, MByte *dst,
                              MLong dstPitch, MLong dstW, MLong dstH, double factor);
/* The dstW x dstH part of the same zoom whose top left is destination (firstCol, firstRow): the
 * same bytes the whole zoom writes there (a destination pixel depends on its own index alone). */
void fd_zoom_channel_bilinear_part(const MByte *src, MLong srcPitch, MLong stride, MLong srcW, MLong srcH, MByte *dst,
                                   MLong dstPitch, MLong firstCol, MLong firstRow, MLong dstW, MLong dstH,
                                   double factor);

/* The 24-bit colour path of mode 1 (bytes B, G, R). */
void B8G8R8ToYUV420_Bistretch(MByte *dst, MLong dstPitch, MLong workW, MLong workH, const MByte *src, MLong srcPitch,
                              MLong srcW, MLong srcH, MByte *mask, MLong maskPitch, double factor);

/* Skin test of the candidate mask: non-zero when (u, v) may be skin. */
static inline MBool fd_skin_chroma(MLong u, MLong v) { return 1816 * u - 1437 * v <= 48512 && 587 * u + 1437 * v > 258047; }

/* Zooms the part of an 8-bit plane around (cx, cy) into a dstW x dstH patch at `scale` source
 * pixels per patch pixel (10-bit fixed point). Patch pixels whose source lies outside the plane
 * take the plane's border (their position clamped to it), never what the patch held before. */
void ZoomFDYUV420Y_bilinear_rect(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong srcW, MLong srcH,
                                 MLong dstW, MLong dstH, float scale, MLong cx, MLong cy);

/* After ZoomFDYUV420Y_bilinear_rect with the same sizes, scale and centre: every patch column
 * (axis 0) or row (axis 1) whose source lies beyond the plane takes the column or row mirrored
 * about the patch's middle (column dstW - 1 - i, row dstH - 1 - j) when that one's source lies on
 * the plane; the others stay as they are. Returns the number of columns or rows so completed. */
MLong fd_patch_fill_symmetric(MByte *dst, MLong dstPitch, MLong srcW, MLong srcH, MLong dstW, MLong dstH, float scale,
                             MLong cx, MLong cy, MLong axis);

/* Like ZoomFDYUV420Y_bilinear_rect at k / 1024 source pixels per patch pixel, with the patch
 * turned about (cx, cy) by the angle whose cosine and sine are cos14 / 16384 and sin14 / 16384
 * (patch axes mapped onto the source: x -> (cos, sin), y -> (-sin, cos)); every patch pixel is
 * written, those beyond the plane from its border. */
void fd_zoom_turned_patch(MByte *dst, MLong dstPitch, const MByte *src, MLong srcPitch, MLong srcW, MLong srcH,
                          MLong dstW, MLong dstH, MLong k, MLong cos14, MLong sin14, MLong cx, MLong cy);

/* The grey working image read through its source (FdGreySource), for searches that do not hold it:
 * the same bytes the calls above write from the whole grey image (srcW and srcH its working sizes,
 * a stride of 1). Every one reads only the working pixels its result samples. */
/* Working pixels (cols[i], row) for i < n into out. */
void fd_grey_source_row(const FdGreySource *g, MLong row, const MLong *cols, MLong n, MByte *out);
/* fd_zoom_channel_bilinear_part of the grey working image. */
void fd_grey_source_zoom_part(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong firstCol, MLong firstRow,
                              MLong dstW, MLong dstH, double factor);
/* ZoomFDYUV420Y_bilinear_rect of the grey working image. */
void fd_grey_source_patch(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, float scale,
                          MLong cx, MLong cy);
/* fd_zoom_turned_patch of the grey working image. */
void fd_grey_source_turned_patch(const FdGreySource *g, MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, MLong k,
                                 MLong cos14, MLong sin14, MLong cx, MLong cy);

/* Nearest-neighbour resizers in 10-bit fixed point (no caller in the detector). */
void NNResize_fixZoomLevel(MByte *dst, MLong dstPitch, MLong dstW, MLong dstH, const MByte *src, MLong srcPitch,
                           MLong step);

/* Nearest neighbour of the luma of a YUYV image (luma column x is byte 2x). */
void ZoomFDYUV_YUV422(MByte *dst, const MByte *src, MLong srcPitch, MLong step, MLong dstPitch, MLong dstW,
                      MLong dstH);

/* ---- Integral images ---- */

/* 8-bit source -> 32-bit sum and optional 32-bit squared sum, (w + 1) x (h + 1) each. Returns 0. */
MLong iafIntegralImage_8u32s_C1R(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum,
                                 MLong sqStep, MLong width, MLong height);
/* The builder above (same arguments, same entries) as the portable code forms it, and its AVX2 twin
 * where the processor has AVX2 (null elsewhere); iafIntegralImage_8u32s_C1R runs the twin when there
 * is one, chosen once. */
typedef void (*Integral32Fn)(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum, MLong sqStep,
                             MLong width, MLong height);
void af_integral32_c(const MByte *src, MLong srcStep, MLong *sum, MLong sumStep, MDWord *sqsum, MLong sqStep,
                     MLong width, MLong height);
Integral32Fn af_integral32_avx2(void);
/* The builder iafIntegralImage_8u32s_C1R runs (the twin or the portable code). */
Integral32Fn af_integral32_kernel(void);
/* Sum of type 32-bit signed (8-bit source) or 64-bit float; squared sum 32-bit (optional, at least
 * one wider and higher than the source, own pitch). MOK or MERR_INVALID_PARAM (nothing written). */
MRESULT fpaf_afIntegral_smallrect(const void *src, void *sum, void *sqsum);
/* As above; a squared sum of type 64-bit signed is accumulated in 64 bits. */
MRESULT fpaf_afIntegral(const void *src, void *sum, void *sqsum);

/* Two-row builders: 8-bit source, 16-bit sums (modulo 65536), optional 32-bit squared sums. */
void iafIntegralImage_8u16u_32s_C1R_SPARSE_FT(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep,
                                              MDWord *sqsum, MLong sqStep, MLong width, MLong height);
void iafIntegralImage_8u16u_32s_C1R_FT(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep, MDWord *sqsum,
                                       MLong sqStep, MLong width, MLong height);
void iafIntegralImage_8u16u_32s_C1R_FD(const MByte *src, MLong srcStep, MWord *sum, MLong sumStep, MDWord *sqsum,
                                       MLong sqStep, MLong width, MLong height);

/* Box means of 2^k x 2^k boxes (k = 1, 2, 3) from a 16-bit integral: dst(x, y) is the mean of the
 * box whose top-left corner is (x0 + x, y0 + y); box corners past the integral are clamped to it.
 * The integral is a header of depth 16 whose width and height count its entries. */
MRESULT fpaf_ComputeimgpyramidbasedonIntegral(AfImage *dst, const AfImage *integral16, MLong width, MLong height,
                                              MLong k, MLong x0, MLong y0);
/* Fills the box-mean levels 1, 2 and 3 (2 x 2, 4 x 4, 8 x 8 means) of a level whose image is
 * levels[0], from its 16-bit integral, so that every level a sparse feature samples is built. */
MRESULT fpaf_BuildBoxMeanLevels(AfImage *const levels[4], const AfImage *integral16);

SP_EXTERN_C_END

#endif
