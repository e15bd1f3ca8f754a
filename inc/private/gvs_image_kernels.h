/* The outline search's image kernels that have tuned twins: the similarity sampling of the grey
 * search image into a level image (ImageAffine without a mask), the sum and squared-sum
 * integral images (IntegImage), the patches' normalisation factors along a row of corners and the
 * face crop's zoom. Each has a portable version and a twin on 16-byte vectors (SSE2 on x86-64,
 * NEON on 32-bit ARM, one body for both; the zoom's on AVX-512 byte permutations), one chosen once
 * at start-up; the twin gives the same bytes and words as the portable kernel. */
#ifndef SP_GVS_IMAGE_KERNELS_H
#define SP_GVS_IMAGE_KERNELS_H

#include "gvs_outline.h"

SP_EXTERN_C_BEGIN

/* destination pixel (i, j) = Inter(source, C + A*i - B*j, D + B*i + A*j, fx, fy), the positions
 * stepped as ImageAffine steps them. */
typedef void (*GvsAffineFn)(const ImageChar *source, ImageChar *destination, MInt64 A, MInt64 B, MInt64 C, MInt64 D,
                            MLong fx, MLong fy);
SP_EXPORT void gvs_affine_c(const ImageChar *source, ImageChar *destination, MInt64 A, MInt64 B, MInt64 C, MInt64 D,
                            MLong fx, MLong fy);

/* IntegImage's work: the integral images (squareSum may be null) of image, every entry written
 * (row 0 and column 0 zero). */
typedef void (*GvsIntegFn)(const ImageChar *image, ImageInt *sum, ImageInt *squareSum);
SP_EXPORT void gvs_integ_c(const ImageChar *image, ImageInt *sum, ImageInt *squareSum);

/* The normalisation factors of the n patches w x h whose corners are (x0 + i, y), i < n, into
 * k[i]: gvs_patch_factor of each. Every patch must lie inside the integral images. */
typedef void (*GvsFactorsFn)(const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w,
                             MLong h, MLong *k);
SP_EXPORT void gvs_factors_c(const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w,
                             MLong h, MLong *k);

/* The face crop's zoom (ZoomYUV422_gvs): row r, column c (c < dstWidth rounded down to a multiple
 * of 4) of the destination, rows dstWidth & ~3 bytes apart, is the luma byte of source pixel
 * (512 + c * step) >> 10 of source row (512 + r * step) >> 10 (packed 4:2:2, rows srcPitch bytes
 * apart). Its tuned twin works on AVX-512 byte permutations (x86-64 with VBMI) only. */
typedef void (*GvsZoomFn)(MByte *dst, MLong unused0, MLong unused1, MLong srcPitch, MLong step, MLong spare,
                          const MByte *src, MLong dstWidth, MLong dstHeight);
SP_EXPORT void gvs_zoom_c(MByte *dst, MLong unused0, MLong unused1, MLong srcPitch, MLong step, MLong spare,
                          const MByte *src, MLong dstWidth, MLong dstHeight);

/* A part of the zoom: pixels (c, r), x0 <= c < x1 and y0 <= r < y1, of a destination whose rows lie
 * dstPitch bytes apart from dst, each the byte the zoom gives there; the others are left as they
 * are. The zoom is the part of columns 0 .. (dstWidth & ~3) - 1 and every row, dstPitch that
 * count. */
typedef void (*GvsZoomPartFn)(MByte *dst, MLong dstPitch, MLong srcPitch, MLong step, const MByte *src, MLong x0,
                              MLong x1, MLong y0, MLong y1);
SP_EXPORT void gvs_zoom_part_c(MByte *dst, MLong dstPitch, MLong srcPitch, MLong step, const MByte *src, MLong x0,
                               MLong x1, MLong y0, MLong y1);

/* The tuned twins, or null where this build has none; and the kernels in use. */
SP_EXPORT GvsAffineFn gvs_affine_tuned(void);
/* The sampling's twin on AVX-512 (sixteen pixels at a time, the source pixels gathered), or null
 * where this build or processor has none; in use in place of the 16-byte twin where it exists. */
SP_EXPORT GvsAffineFn gvs_affine_avx512(void);
SP_EXPORT GvsIntegFn gvs_integ_tuned(void);
SP_EXPORT GvsFactorsFn gvs_factors_tuned(void);
/* The factors' twin on AVX-512 (sixteen corners at a time, a row's last ones in a masked vector),
 * or null where this build or processor has none; in use in place of the 16-byte twin where it
 * exists. */
SP_EXPORT GvsFactorsFn gvs_factors_avx512(void);
SP_EXPORT GvsAffineFn gvs_affine_kernel(void);
SP_EXPORT GvsIntegFn gvs_integ_kernel(void);
SP_EXPORT GvsFactorsFn gvs_factors_kernel(void);
SP_EXPORT GvsZoomFn gvs_zoom_tuned(void);
SP_EXPORT GvsZoomFn gvs_zoom_kernel(void);
SP_EXPORT GvsZoomPartFn gvs_zoom_part_tuned(void);
SP_EXPORT GvsZoomPartFn gvs_zoom_part_kernel(void);

SP_EXTERN_C_END

#endif
