/* Screen copy and textures for the host's OpenGL ES preview, over raw pixel buffers. The native
 * methods lock the host's bitmaps and call these. Every call works on the calling thread's
 * current GL context. */
#ifndef SP_SCREEN_H
#define SP_SCREEN_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Smallest power of two not below n (1 .. 2^31); 0 for 0 and for n above 2^31. */
SP_EXPORT MDWord ccNextPOT(MDWord n);
/* Flips rows of width * 4 bytes, pitch bytes apart, upside down in place. */
SP_EXPORT void convertPixels(MByte *pixels, MLong width, MLong height, MLong pitch);
/* Expands RGB565 pixels to RGBA (low component bits zero, alpha 255). */
SP_EXPORT void RGB565_2_RGBA8888ex(MByte *dst, const MByte *src, MLong width, MLong height, MLong dstPitch,
                                   MLong srcPitch);

/* True when the calling thread has a current GL context (without one, GL calls do nothing). */
SP_EXPORT MBool sp_gl_context_current(void);
/* Reads the frame-buffer rectangle (x, y, width, height) into an RGBA bitmap of bw x bh pixels
 * and the given stride, top row first; the bitmap is first filled with 255, and only the part of
 * the rectangle that fits the bitmap is read. 0, or -1 for unusable arguments or without a
 * current GL context (the bitmap then untouched). */
SP_EXPORT MLong sp_copy_screen(MLong x, MLong y, MLong width, MLong height, MByte *pixels, MLong bw, MLong bh,
                               MLong stride);
/* Uploads an RGBA (format 1) or RGB565 (format 4) picture as the power-of-two texture `texture`;
 * writes the covered fractions to scale[0..1] when scale is given. 0, or -1 (also without a
 * current GL context, scale then untouched). */
SP_EXPORT MLong sp_load_texture(const MByte *pixels, MLong width, MLong height, MLong stride, MLong format,
                                MDWord texture, float *scale);

SP_EXTERN_C_END

#endif
