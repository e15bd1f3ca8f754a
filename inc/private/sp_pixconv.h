/* Row converters between the host's 32-bit pixels and the working YUYV 4:2:2 image,
 * and from 32-bit pixels to an 8-bit grey plane. Plain functions over raw buffers. */
#ifndef SP_PIXCONV_H
#define SP_PIXCONV_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* 32-bit pixels to YUYV. Destination rows are packed: pitch 2 * (width & ~1). May run in place. */
SP_EXPORT void RGBA8888_to_YUYV(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);
SP_EXPORT void BGRA8888_to_YUYV(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);
SP_EXPORT void ARGB8888_to_YUYV(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);
/* 24-bit pixels, bytes B, G, R, to YUYV (not in place). */
SP_EXPORT void BGR888_to_YUYV(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);

/* YUYV to 32-bit pixels (alpha 255). May run in place when dstPitch >= 2 * srcPitch. */
SP_EXPORT void YUYV_to_RGBA8888(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch,
                                MLong dstPitch);
SP_EXPORT void YUYV_to_BGRA8888(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch,
                                MLong dstPitch);
SP_EXPORT void YUYV_to_ARGB8888(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch,
                                MLong dstPitch);
/* YUYV to 24-bit pixels, bytes B, G, R (not in place). */
SP_EXPORT void YUYV_to_BGR888(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch,
                              MLong dstPitch);

/* One byte of each 32-bit pixel (red of R,G,B,A; green of A,R,G,B); destination pitch = width. */
SP_EXPORT void RGBA8888_to_Gray(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);
SP_EXPORT void ARGB8888_to_Gray(const MByte *src, MByte *dst, MLong width, MLong height, MLong srcPitch);

SP_EXTERN_C_END

#endif
