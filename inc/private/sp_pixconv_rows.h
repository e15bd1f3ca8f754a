/* The row twins of the pixel conversions (sp_pixconv.h): pairs of 32-bit pixels of one row to
 * YUYV, as many whole groups as the twin takes; the portable conversion does the rest. */
#ifndef SP_PIXCONV_ROWS_H
#define SP_PIXCONV_ROWS_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* The byte orders of 32-bit pixels. */
#define SP_PIX_RGBA 0
#define SP_PIX_BGRA 1
#define SP_PIX_ARGB 2

/* Converts the first pairs of the row at s (8 bytes a pair) into d (4 bytes a pair), in groups of
 * four pairs; returns the pairs converted (pairs rounded down to a multiple of four). Each group is
 * read whole before it is written, so d may be s. */
typedef MLong (*YuyvPairsFn)(const MByte *s, MByte *d, MLong pairs);
/* The AVX2 twin for a byte order, or null where the build or processor has none. */
YuyvPairsFn sp_yuyv_pairs_avx2(MLong order);

SP_EXTERN_C_END

#endif
